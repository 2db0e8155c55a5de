/*
 * Turns message streams into the finished strings that exceptions carry, and builds the texts
 * around them: internal error reports, log lines and system error descriptions. The prefixing
 * constructor joins a translated prefix to the streamed detail and closes it as a sentence, while
 * the plain constructors store their text as given. what() points into the exception's own string,
 * so the pointer must not outlive that object.
 */
#include "libutil/Exceptions.h"

#include "libutil/Translate.h"
#include "libutil/time_strings.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <sstream>

std::string streamText(const std::ostream& stream) {
  // The buffer's dynamic type decides: a null buffer or one of another kind fails the cast and
  // gives an empty text.
  if (auto* buffer = dynamic_cast<std::stringbuf*>(stream.rdbuf()))
    return buffer->str();
  return std::string();
}

std::string fullStop(const std::string& text) {
  // Only the last character counts, so empty text becomes "." and a trailing space still gets a
  // full stop after it.
  if (!text.empty() && (text.back() == '.' || text.back() == '!' || text.back() == '?'))
    return text;
  return text + ".";
}

StringifiedException::StringifiedException(const std::ostream& message)
    : message(streamText(message)) {}

StringifiedException::StringifiedException(const char* message) : message(message ? message : "") {}

StringifiedException::StringifiedException(const char* prefix, const std::ostream& detail)
    // TRANSLATORS: %1 names the kind of error ("Invalid parameter"), %2 says what went wrong
    : message(fullStop(translate("%1: %2", {translate(prefix), streamText(detail)}))) {}

StringifiedException::~StringifiedException() = default;

const char* StringifiedException::what() const noexcept { return message.c_str(); }

// The prefixing constructor passes these through translate() each time an exception is built.
const char* const EInternalError::prefix = translatable("Internal error");
const char* const EInvalidParameter::prefix = translatable("Invalid parameter");
const char* const EIosFailure::prefix = translatable("Io stream failure");
const char* const ESynchronization::prefix = translatable("Synchonization error");
const char* const ETerminated::text = "Task has been terminated.";

EInternalError::~EInternalError() = default;
EInvalidParameter::~EInvalidParameter() = default;
EIosFailure::~EIosFailure() = default;
ESynchronization::~ESynchronization() = default;
ETimeout::~ETimeout() = default;
EStringConversionError::~EStringConversionError() = default;
Eyae::~Eyae() = default;
ETerminated::~ETerminated() = default;

const char* ETerminated::what() const noexcept { return text; }

std::string internalErrorText(const char* function, const char* file, long line) {
  return translate("Internal error in function '%1'\nin file '%2' at line '%3'.\nPlease contact "
                   "Kalvorant support.",
                   {function, file, std::to_string(line)});
}

const char* logLevelName(LogLevel level) {
  switch (level) {
  case LOG_DEBUG: return "DEBUG";
  case LOG_INFO: return "INFO";
  case LOG_WARNING: return "WARNING";
  case LOG_ERROR: return "ERROR";
  }
  // Reached only by a value outside the enumerators, such as a cast integer.
  return "UNKNOWN";
}

void logMessage(LogLevel level, const std::string& text) {
  // One write per line keeps lines from two threads from interleaving.
  std::string line = nowText("%Y-%m-%d %H:%M:%S %Z");
  line += ' ';
  line += logLevelName(level);
  line += ": ";
  line += text;
  line += '\n';
  std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
  std::cout.flush();
}

std::string systemErrorText(int code) {
  // glibc invents "Unknown error N" for codes it does not know; that is not a
  // text of the system's, so ask first whether a description exists at all.
  if (strerrordesc_np(code) == nullptr)
    return std::string();
  char buffer[256];
  // The returned pointer may refer to a static string and leave `buffer` unused, so the result is
  // copied from `text`.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return text ? std::string(text) : std::string();
}

// Call this directly after the failing call, since any library call in between may change errno.
std::string lastSystemErrorText() { return systemErrorText(errno); }

std::string moduleVersionText() { return KALVORA_VERSION_TEXT; }
