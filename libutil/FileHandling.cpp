#include "libutil/FileHandling.h"

#include "libutil/Exceptions.h"
#include "libutil/Translate.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <ftw.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Where the last separator of `path` is: the last "/", else the last "\".
std::string::size_type lastSeparator(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash != std::string::npos ? slash : path.rfind('\\');
}

// `what` is translated already; the system's reason follows it.
[[noreturn]] void throwSystemFailure(const std::string& what, int code) {
  const std::string reason = systemErrorText(code);
  throw EIosFailure(prefixDetail,
                    std::ostringstream()
                        << (reason.empty() ? what : translate("%1: %2", {what, reason})));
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
    throwSystemFailure(translate("can not create the temporary folder '%1'", {pattern}), errno);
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
      throwSystemFailure(translate("can not find the program file in '/proc/self/exe'"), errno);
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

bool isUrl(const std::string& text) {
  if (::strncasecmp(text.c_str(), "http:", 5) == 0)
    return true;
  // RFC 3986: a letter, then letters, digits, "+", "-" or ".".
  const auto isSchemeCharacter = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  };
  const std::size_t end = text.find("://");
  if (end == std::string::npos || end == 0 || !std::isalpha(static_cast<unsigned char>(text[0])))
    return false;
  return std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end),
                     isSchemeCharacter);
}

std::string absolutePath(const std::string& pathOrUrl) {
  if (pathOrUrl.empty() || isAbsolutePath(pathOrUrl) || isUrl(pathOrUrl))
    return pathOrUrl;
  std::vector<char> buffer(PATH_MAX);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE)
      return pathOrUrl;
    buffer.resize(buffer.size() * 2);
  }
  std::string relative = pathOrUrl;
  while (relative.size() > 2 && relative.compare(0, 2, "./") == 0)
    relative.erase(0, 2);
  return joinPath(buffer.data(), relative);
}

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
    throwSystemFailure(translate("can not create a temporary file '%1'", {pattern}), errno);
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
    throw EIosFailure(prefixDetail, std::ostringstream()
                                        << translate("file '%1' does not exist", {path}));
  // unlink, not remove: a folder is not a file, and is never deleted here.
  if (::unlink(path.c_str()) != 0)
    throw EIosFailure(prefixDetail, std::ostringstream()
                                        << translate("can not remove file '%1'", {path}));
}

void throwFileWriteFailure(const std::string& path, int code) {
  const std::string reason = systemErrorText(code);
  throw EIosFailure(std::ostringstream()
                    << (reason.empty() ? translate("Error writing file '%1'", {path})
                                       : translate("Error writing file '%1': %2", {path, reason})));
}

namespace {
// Writes all of `bytes` to the open file; false with errno set when the system
// refuses (a write that takes nothing counts as a full disk).
bool writeAll(int fd, const std::string& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      if (n == 0)
        errno = ENOSPC;
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  return true;
}

} // namespace

void writeNewFile(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0)
    throwFileWriteFailure(path, errno);
  const bool ok = writeAll(fd, bytes);
  int code = errno;
  const bool closed = ::close(fd) == 0;
  if (ok && !closed)
    code = errno;
  if (!ok || !closed) {
    ::unlink(path.c_str());
    throwFileWriteFailure(path, code);
  }
}

namespace {
// A device or a pipe: there is no old content to keep, and nothing may be renamed
// over it. Opened without blocking, so that a pipe nobody reads is a failure
// instead of a wait without end.
void writeInPlace(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    throwFileWriteFailure(path, errno);
  const int flags = ::fcntl(fd, F_GETFL);
  const bool ok =
      flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 && writeAll(fd, bytes);
  const int code = errno;
  if (::close(fd) != 0 && ok)
    throwFileWriteFailure(path, errno);
  if (!ok)
    throwFileWriteFailure(path, code);
}

// The new content's file until it takes the old one's place: closed and removed
// by the destructor unless it was put in place.
class ReplacementFile {
public:
  // Made beside `target` (in its folder), readable only by its owner until
  // `keepModeOf` or the umask decide.
  ReplacementFile(const std::string& target, bool replacesAFile) {
    const std::string::size_type slash = target.rfind('/');
    folder_ = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    // Room for the additions within the system's 255 bytes of a name.
    const std::string name =
        (slash == std::string::npos ? target : target.substr(slash + 1)).substr(0, 200);
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string suffix(8, ' ');
      for (char& c : suffix)
        c = letters[pick(random)];
      path_ = joinPath(folder_, "." + name + "." + suffix + ".tmp");
      // A new file gets 0666 less the umask from the system; a replacement gets
      // the old file's mode afterwards.
      fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                   replacesAFile ? 0600 : 0666);
      if (fd_ >= 0 || errno != EEXIST)
        break;
    }
    if (fd_ < 0)
      path_.clear();
  }
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ~ReplacementFile() {
    if (fd_ >= 0)
      ::close(fd_);
    if (!path_.empty())
      ::unlink(path_.c_str());
  }

  bool isOpen() const { return fd_ >= 0; }
  int descriptor() const { return fd_; }
  const std::string& folder() const { return folder_; }

  // Owner and group where the system allows (a user may not give a file away),
  // then the permissions, which a change of owner may have cut.
  bool keepModeOf(const struct stat& old) {
    if (::fchown(fd_, old.st_uid, old.st_gid) != 0)
      (void)::fchown(fd_, static_cast<uid_t>(-1), old.st_gid);
    return ::fchmod(fd_, old.st_mode & 07777) == 0;
  }

  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

  bool putInPlaceOf(const std::string& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0)
      return false;
    path_.clear();
    return true;
  }

private:
  std::string folder_;
  std::string path_;
  int fd_ = -1;
};

// The renamed entry lasts only once the folder itself is on the disk. A folder
// that cannot be opened for reading (mode 0300) cannot be flushed, nor can some
// file systems flush one (EINVAL): the file is in place, as far as can be known.
bool syncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return true;
  const bool ok = ::fsync(fd) == 0 || errno == EINVAL;
  const int code = errno;
  ::close(fd);
  errno = code;
  return ok;
}
} // namespace

void writeFile(const std::string& path, const std::string& bytes) {
  std::string target = path;
  struct stat old {};
  const bool exists = ::stat(path.c_str(), &old) == 0;
  if (!exists && errno != ENOENT)
    throwFileWriteFailure(path, errno);
  if (exists && S_ISDIR(old.st_mode))
    throwFileWriteFailure(path, EISDIR);
  if (exists && !S_ISREG(old.st_mode))
    return writeInPlace(path, bytes);
  struct stat link {};
  if (exists && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real)
      throwFileWriteFailure(path, errno);
    target = real.get();
  }

  ReplacementFile file(target, exists);
  if (!file.isOpen())
    throwFileWriteFailure(path, errno);
  // Each step must succeed before the old file is given up; fsync reports a disk
  // full of delayed allocations, or a server gone, that write did not.
  const bool ok = (!exists || file.keepModeOf(old)) && writeAll(file.descriptor(), bytes) &&
                  (::fsync(file.descriptor()) == 0 || errno == EINVAL) && file.close() &&
                  file.putInPlaceOf(target);
  if (!ok)
    throwFileWriteFailure(path, errno);
  if (!syncFolder(file.folder()))
    throwFileWriteFailure(path, errno);
}
