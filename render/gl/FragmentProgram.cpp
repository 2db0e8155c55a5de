/*
 * Builds an ARB fragment program from source strings, logs what the driver says about it, and can
 * do so merely as a test.
 */
#include "render/gl/FragmentProgram.h"

#include "libutil/Exceptions.h"

// GLEW must come before any other GL header.
#include <GL/glew.h>

#include <string>
#include <type_traits>
#include <vector>

static_assert(std::is_same_v<GLhandleARB, unsigned>, "shader handles are kept as unsigned");

namespace {

// Tells whether the step succeeded and logs the driver's text, even on success. A log that
// mentions running in software turns success into failure.
bool checkStatus(GLhandleARB object, GLenum pname, const char* name) {
  GLint status = 0;
  glGetObjectParameterivARB(object, pname, &status);
  if (status == 0)
    logMessage(LOG_WARNING, std::string(name) + " failed: ");
  GLint length = 0;
  glGetObjectParameterivARB(object, GL_OBJECT_INFO_LOG_LENGTH_ARB, &length);
  // A length of 1 is only the terminating zero.
  if (length > 1) {
    std::vector<GLcharARB> log(static_cast<std::size_t>(length) + 1, '\0');
    glGetInfoLogARB(object, length, nullptr, log.data());
    const std::string text(log.data());
    logMessage(LOG_INFO, text);
    if (text.find("run in software") != std::string::npos)
      return false;
  }
  return status != 0;
}

} // namespace

// After a failure the handle stays in program, and deleting it is up to the caller, as
// fragmentProgramCompiles does.
bool createFragmentProgram(unsigned& program, const char* const* sources, int count) {
  program = glCreateProgramObjectARB();
  const GLhandleARB shader = glCreateShaderObjectARB(GL_FRAGMENT_SHADER_ARB);
  glShaderSourceARB(shader, count, const_cast<const GLcharARB**>(sources), nullptr);
  glCompileShaderARB(shader);
  if (!checkStatus(shader, GL_OBJECT_COMPILE_STATUS_ARB, "GL_OBJECT_COMPILE_STATUS_ARB"))
    return false;
  glAttachObjectARB(program, shader);
  // Attached, the shader lives as long as the program.
  glDeleteObjectARB(shader);
  glLinkProgramARB(program);
  if (!checkStatus(program, GL_OBJECT_LINK_STATUS_ARB, "GL_OBJECT_LINK_STATUS_ARB"))
    return false;
  // A uniform is set on the program in use, so this one is bound for the call. Afterwards no
  // program is bound, whatever was bound before.
  glUseProgramObjectARB(program);
  glUniform1iARB(glGetUniformLocationARB(program, "texUnit"), 0);
  glUseProgramObjectARB(0);
  return true;
}

bool fragmentProgramCompiles(const char* const* sources, int count) {
  unsigned made = 0;
  const bool compiled = createFragmentProgram(made, sources, count);
  if (made != 0)
    glDeleteObjectARB(made);
  return compiled;
}
