#include "libutil/FileHandling.h"

#include "libutil/Exceptions.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Where the last separator of `path` is: the last "/", else the last "\".
std::string::size_type lastSeparator(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash != std::string::npos ? slash : path.rfind('\\');
}

[[noreturn]] void throwSystemFailure(const std::string& what, int code) {
  std::ostringstream text;
  text << what;
  const std::string reason = systemErrorText(code);
  if (!reason.empty())
    text << ": " << reason;
  throw EIosFailure(prefixDetail, text);
}

// The private temporary folder, kept in plain storage so that the exit handler can
// still read it after the static strings of this file have been destroyed.
char tempFolder[PATH_MAX] = {};
pid_t tempFolderOwner = 0;

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  ::remove(path);
  return 0;
}

void removeTempFolder() {
  // A forked child that exits must not take its parent's folder with it.
  if (tempFolder[0] == '\0' || ::getpid() != tempFolderOwner)
    return;
  ::nftw(tempFolder, &removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string makeTempFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = base != nullptr && base[0] != '\0' ? base : "/tmp";
  pattern = joinPath(pattern, "KalvoraViewer-XXXXXX");
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  KALVORA_CHECK(buffer.size() < sizeof tempFolder, "find_tempPath");
  // mkdtemp makes the folder with mode 0700: private to this user.
  if (::mkdtemp(buffer.data()) == nullptr)
    throwSystemFailure("can not create the temporary folder '" + pattern + "'", errno);
  std::memcpy(tempFolder, buffer.data(), buffer.size());
  tempFolderOwner = ::getpid();
  std::atexit(&removeTempFolder);
  return std::string(buffer.data()) + "/";
}

std::string findProgramFile() {
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0)
      throwSystemFailure("can not find the program file in '/proc/self/exe'", errno);
    if (static_cast<std::size_t>(n) < buffer.size())
      return std::string(buffer.data(), static_cast<std::size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
}
} // namespace

std::string joinPath(const std::string& folder, const std::string& name) {
  if (folder.empty() || name.empty() || isSeparator(name.front()) || isSeparator(folder.back()))
    return folder + name;
  return folder + "/" + name;
}

std::string fileName(const std::string& path) {
  const auto separator = lastSeparator(path);
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string folderName(const std::string& path) {
  const auto separator = lastSeparator(path);
  return separator == std::string::npos ? std::string() : path.substr(0, separator);
}

bool isAbsolutePath(const std::string& path) { return !path.empty() && path.front() == '/'; }

std::string find_tempPath() {
  // Made once, thread-safely; a failed attempt is tried again on the next call.
  static std::mutex lock;
  static std::string folder;
  std::lock_guard<std::mutex> guard(lock);
  if (folder.empty())
    folder = makeTempFolder();
  return folder;
}

std::string tempFile(const std::string& name) { return joinPath(find_tempPath(), name); }

std::string uniqueTempFile(const std::string& suffix) {
  const std::string pattern = find_tempPath() + "file-XXXXXX" + suffix;
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const int descriptor = ::mkstemps(buffer.data(), static_cast<int>(suffix.size()));
  if (descriptor < 0)
    throwSystemFailure("can not create a temporary file '" + pattern + "'", errno);
  ::close(descriptor);
  return std::string(buffer.data());
}

std::string programFolder() {
  static const std::string folder = folderName(findProgramFile());
  return folder;
}

std::string programFile(const std::string& name) { return joinPath(programFolder(), name); }

std::string resolveProgramPath(const std::string& path) {
  return isAbsolutePath(path) ? path : programFile(path);
}

bool canOpenFile(const std::string& path) {
  std::ifstream stream(path);
  return stream.is_open();
}

void removeFile(const std::string& path) {
  if (!canOpenFile(path))
    throw EIosFailure(prefixDetail, std::ostringstream() << "file '" << path << "' does not exist");
  // unlink, not remove: a folder is not a file, and is never deleted here.
  if (::unlink(path.c_str()) != 0)
    throw EIosFailure(prefixDetail, std::ostringstream() << "can not remove file '" << path << "'");
}

void throwFileWriteFailure(const std::string& path, int code) {
  std::ostringstream text;
  text << "Error writing file '" << path << "'";
  const std::string reason = systemErrorText(code);
  if (!reason.empty())
    text << ": " << reason;
  throw EIosFailure(text);
}

void writeFile(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0)
    throwFileWriteFailure(path, errno);
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      const int code = n < 0 ? errno : ENOSPC;
      ::close(fd);
      throwFileWriteFailure(path, code);
    }
    written += static_cast<std::size_t>(n);
  }
  // Some file systems only report a full disk or a lost server when the file closes.
  if (::close(fd) != 0)
    throwFileWriteFailure(path, errno);
}
