#include "libutil/Exceptions.h"
#include "libutil/FileHandling.h"
#include "libutil/UrlAccess.h"
#include "tests/support/HttpServers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using testsupport::TempFolder;

namespace {
struct PathCase {
  const char* function;
  const char* first;
  const char* second; // the name for joinPath, unused otherwise
  const char* expected;
};

std::string apply(const PathCase& c) {
  const std::string function = c.function;
  if (function == "joinPath")
    return joinPath(c.first, c.second);
  if (function == "fileName")
    return fileName(c.first);
  if (function == "folderName")
    return folderName(c.first);
  if (function == "isAbsolutePath")
    return isAbsolutePath(c.first) ? "true" : "false";
  if (function == "isHttpUrl")
    return isHttpUrl(c.first) ? "true" : "false";
  return "unknown function";
}

const PathCase pathCases[] = {
    // joinPath: "/" when joining, none when either side brings one or is empty.
    {"joinPath", "/data/temp/", "a.exr", "/data/temp/a.exr"},
    {"joinPath", "/data/temp", "a.exr", "/data/temp/a.exr"},
    {"joinPath", "D:\\temp\\", "a.exr", "D:\\temp\\a.exr"},
    {"joinPath", "", "a.exr", "a.exr"},
    {"joinPath", "/data", "", "/data"},
    {"joinPath", "/data", "/a.exr", "/data/a.exr"},
    {"joinPath", "/data", "\\a.exr", "/data\\a.exr"},
    {"joinPath", "http://host/tiles", "0_0_00_00.exr", "http://host/tiles/0_0_00_00.exr"},
    // fileName: "/" is looked for first, then "\".
    {"fileName", "/data/x/y.exr", "", "y.exr"},
    {"fileName", "D:\\data\\x\\y.exr", "", "y.exr"},
    {"fileName", "D:\\data/x\\y.exr", "", "x\\y.exr"},
    {"fileName", "y.exr", "", "y.exr"},
    {"fileName", "/data/x/", "", ""},
    {"fileName", "", "", ""},
    // folderName
    {"folderName", "/data/x/y.exr", "", "/data/x"},
    {"folderName", "D:\\data\\x\\y.exr", "", "D:\\data\\x"},
    {"folderName", "D:\\data/x\\y.exr", "", "D:\\data"},
    {"folderName", "y.exr", "", ""},
    {"folderName", "/y.exr", "", ""},
    // isAbsolutePath: begins with "/".
    {"isAbsolutePath", "/data/y.exr", "", "true"},
    {"isAbsolutePath", "/", "", "true"},
    {"isAbsolutePath", "data/y.exr", "", "false"},
    {"isAbsolutePath", "x", "", "false"},
    {"isAbsolutePath", "", "", "false"},
    {"isAbsolutePath", "\\data", "", "false"},
    {"isAbsolutePath", "D:x", "", "false"},
    // isHttpUrl: "http:" in any case.
    {"isHttpUrl", "http://127.0.0.1/x/", "", "true"},
    {"isHttpUrl", "HTTP://HOST/X/", "", "true"},
    {"isHttpUrl", "Http:", "", "true"},
    {"isHttpUrl", "http", "", "false"},
    {"isHttpUrl", "https://host/x/", "", "false"},
    {"isHttpUrl", "file:///tmp/x", "", "false"},
    {"isHttpUrl", "/tmp/http:x", "", "false"},
    {"isHttpUrl", "", "", "false"},
};

class PathHelpers : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathHelpers, GiveTheExpectedResult) {
  const PathCase& c = GetParam();
  EXPECT_EQ(apply(c), c.expected) << c.function << "(\"" << c.first << "\""
                                  << (std::string(c.function) == "joinPath"
                                          ? ", \"" + std::string(c.second) + "\""
                                          : "")
                                  << ")";
}

INSTANTIATE_TEST_SUITE_P(Table, PathHelpers, ::testing::ValuesIn(pathCases));

std::string messageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EIosFailure& e) {
    return e.what();
  }
  return "no EIosFailure";
}

bool runningAsRoot() { return ::geteuid() == 0; }
} // namespace

TEST(ProgramFolder, IsTheFolderOfTheRunningProgram) {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  ASSERT_GT(n, 0);
  const std::string program(buffer, static_cast<std::size_t>(n));
  EXPECT_EQ(programFolder(), folderName(program));
  EXPECT_EQ(programFile(fileName(program)), program);
  EXPECT_TRUE(canOpenFile(programFile(fileName(program))));
}

TEST(ProgramFolder, ResolveProgramPath) {
  EXPECT_EQ(resolveProgramPath("locale"), programFolder() + "/locale");
  EXPECT_EQ(resolveProgramPath("locale/de"), programFolder() + "/locale/de");
  EXPECT_EQ(resolveProgramPath("/usr/share/locale"), "/usr/share/locale");
}

TEST(TempFolder, IsPrivateAndEndsWithASeparator) {
  const std::string folder = find_tempPath();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
  EXPECT_TRUE(isAbsolutePath(folder));
  struct stat status {};
  ASSERT_EQ(::stat(folder.c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  EXPECT_EQ(status.st_uid, ::geteuid());
  EXPECT_EQ(find_tempPath(), folder) << "made once per process";
  EXPECT_EQ(tempFile("a.exr"), folder + "a.exr");
}

TEST(TempFolder, FirstUseFromManyThreadsMakesOneFolder) {
  // In its own process under ctest, this is the first use of the folder.
  std::vector<std::string> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] { seen[i] = find_tempPath(); });
  for (auto& thread : threads)
    thread.join();
  for (const auto& folder : seen)
    EXPECT_EQ(folder, seen.front());
}

TEST(TempFolder, IsUnderTMPDIR) {
  const char* base = std::getenv("TMPDIR");
  const std::string expected = base != nullptr && base[0] != '\0' ? base : "/tmp";
  EXPECT_EQ(folderName(find_tempPath().substr(0, find_tempPath().size() - 1)),
            expected.back() == '/' ? expected.substr(0, expected.size() - 1) : expected);
}

namespace {
// Started as the child of TempFolder.IsRemovedWhenTheProcessEnds, this program
// only makes its temporary folder and a file in it, writes the folder's path to
// the file named in the environment and exits normally, before any test runs.
[[maybe_unused]] const bool reportsTempFolder = [] {
  const char* report = std::getenv("KALVORA_TEST_REPORT_TEMP_FOLDER");
  if (report == nullptr)
    return false;
  uniqueTempFile(".exr");
  testsupport::writeFileBytes(report, find_tempPath());
  std::exit(0);
}();
} // namespace

TEST(TempFolder, IsRemovedWhenTheProcessEnds) {
  TempFolder report;
  const std::string reportFile = report.file("folder.txt");
  char program[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", program, sizeof program);
  ASSERT_GT(n, 0);
  const std::string command = "KALVORA_TEST_REPORT_TEMP_FOLDER='" + reportFile + "' '" +
                              std::string(program, static_cast<std::size_t>(n)) +
                              "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::string childFolder = testsupport::readFileBytes(reportFile);
  ASSERT_FALSE(childFolder.empty());
  EXPECT_NE(childFolder, find_tempPath()) << "each process has its own folder";
  struct stat info {};
  EXPECT_NE(::stat(childFolder.c_str(), &info), 0) << childFolder << " is left behind";
}

TEST(TempFolder, AForkedChildThatExitsLeavesTheParentsFolder) {
  const std::string folder = find_tempPath();
  const std::string file = uniqueTempFile(".exr");
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0)
    std::exit(0); // runs the exit handlers, which must spare the parent's folder
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  struct stat info {};
  EXPECT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(::stat(file.c_str(), &info), 0);
  removeFile(file);
}

TEST(TempFolder, UniqueTempFilesAreNewEmptyAndDistinct) {
  std::set<std::string> names;
  for (int i = 0; i < 50; ++i) {
    const std::string path = uniqueTempFile(".exr");
    EXPECT_EQ(folderName(path) + "/", find_tempPath());
    EXPECT_EQ(path.substr(path.size() - 4), ".exr");
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_size, 0);
    EXPECT_TRUE(names.insert(path).second) << path << " given twice";
  }
  for (const auto& path : names)
    removeFile(path);
}

TEST(TempFolder, UniqueTempFilesFromManyThreads) {
  std::vector<std::vector<std::string>> made(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < made.size(); ++t)
    threads.emplace_back([&made, t] {
      for (int i = 0; i < 25; ++i)
        made[t].push_back(uniqueTempFile(".tmp"));
    });
  for (auto& thread : threads)
    thread.join();
  std::set<std::string> all;
  for (const auto& list : made)
    all.insert(list.begin(), list.end());
  EXPECT_EQ(all.size(), 100u);
  for (const auto& path : all)
    removeFile(path);
}

TEST(CanOpenFile, ExistingAndMissingFiles) {
  TempFolder folder;
  EXPECT_TRUE(canOpenFile(folder.write("a.txt", "text")));
  EXPECT_FALSE(canOpenFile(folder.file("missing.txt")));
  EXPECT_FALSE(canOpenFile(""));
}

TEST(WriteFile, ReplacesTheWholeContent) {
  TempFolder folder;
  const std::string path = folder.write("m.txt", "an older and much longer content\n");
  const std::string bytes = std::string("P1 x\n") + '\0' + "\xff\n";
  writeFile(path, bytes);
  EXPECT_EQ(testsupport::readFileBytes(path), bytes);
  writeFile(path, "");
  EXPECT_TRUE(canOpenFile(path));
  EXPECT_EQ(testsupport::readFileBytes(path), "");
  EXPECT_EQ(testsupport::folderEntries(folder.path()), std::vector<std::string>{"m.txt"});
}

// Nothing may pass for saved when it was not: each way of failing is named.
TEST(WriteFile, FailuresAreReportedWithTheSystemsReason) {
  TempFolder folder;
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {folder.file("no-such-folder/m.txt"), "No such file or directory"},
      {folder.path(), "Is a directory"},
      {folder.write("a-file", "x") + "/m.txt", "Not a directory"},
      // A device is written in place: every write fails, the disk is full.
      {"/dev/full", "No space left on device"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(messageOf([&] { writeFile(c.path, "P1 1.0 2.0 3.0\n"); }),
              "Error writing file '" + c.path + "': " + c.reason);
  EXPECT_EQ(testsupport::folderEntries(folder.path()), std::vector<std::string>{"a-file"});
  // Devices are written, not replaced.
  writeFile("/dev/null", "P1 1.0 2.0 3.0\n");
  struct stat status {};
  ASSERT_EQ(::stat("/dev/null", &status), 0);
  EXPECT_TRUE(S_ISCHR(status.st_mode));
}

namespace {
mode_t modeOf(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// Sets the process's umask for the life of the object.
class Umask {
public:
  explicit Umask(mode_t mask) : old(::umask(mask)) {}
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;
  ~Umask() { ::umask(old); }

private:
  mode_t old;
};
} // namespace

TEST(WriteFile, AnExistingFileKeepsItsModeANewOneFollowsTheUmask) {
  TempFolder folder;
  const struct {
    mode_t umask;
    mode_t existing; // 0: no file yet
    mode_t expected;
  } cases[] = {
      {022, 0, 0644},    {077, 0, 0600},    {002, 0, 0664},
      {022, 0640, 0640}, {077, 0664, 0664}, {022, 0600, 0600},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::oct << c.umask << " " << c.existing);
    const std::string path = folder.file("m" + std::to_string(n++) + ".txt");
    if (c.existing != 0) {
      testsupport::writeFileBytes(path, "old\n");
      ASSERT_EQ(::chmod(path.c_str(), c.existing), 0);
    }
    {
      Umask mask(c.umask);
      writeFile(path, "new\n");
    }
    EXPECT_EQ(modeOf(path), c.expected);
    EXPECT_EQ(testsupport::readFileBytes(path), "new\n");
  }
}

TEST(WriteFile, ALinkStaysALinkToTheReplacedFile) {
  TempFolder folder;
  ASSERT_EQ(::mkdir(folder.file("real").c_str(), 0755), 0);
  const std::string target = folder.write("real/m.txt", "old\n");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  const std::string link = folder.file("link.txt");
  ASSERT_EQ(::symlink("real/m.txt", link.c_str()), 0);
  writeFile(link, "new\n");
  struct stat status {};
  ASSERT_EQ(::lstat(link.c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  EXPECT_EQ(testsupport::readFileBytes(target), "new\n");
  EXPECT_EQ(modeOf(target), 0640u);
  EXPECT_EQ(testsupport::folderEntries(folder.file("real")), std::vector<std::string>{"m.txt"});
}

namespace {
// Runs `body` in a forked child, where limits and mounts can be changed without
// touching this process, and returns what it reports: empty when all was well,
// "skip: <why>" when the child could not set the scene up, else what went wrong.
std::string inChild(const std::function<std::string()>& body) {
  int pipe[2];
  if (::pipe(pipe) != 0)
    return "no pipe";
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0)
    return "no fork";
  if (child == 0) {
    ::close(pipe[0]);
    std::string report;
    try {
      report = body();
    } catch (const std::exception& e) {
      report = std::string("exception: ") + e.what();
    }
    const ssize_t ignored = ::write(pipe[1], report.data(), report.size());
    (void)ignored;
    ::_exit(0); // no exit handlers: they belong to the parent
  }
  ::close(pipe[1]);
  std::string report;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(pipe[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0)
      report.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status))
    return "the child ended by signal " + std::to_string(WTERMSIG(status)) + "; " + report;
  return report;
}

void writeProcFile(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0)
    return;
  const ssize_t ignored = ::write(fd, text.data(), text.size());
  (void)ignored;
  ::close(fd);
}

// Gives this (forked, single-threaded) process mounts of its own, so that a small
// or read-only file system can be mounted without touching the machine's: as
// root, or as any user in a user namespace where it is root. False when neither
// is allowed here.
bool privateMounts() {
  if (::unshare(CLONE_NEWNS) != 0) {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
      return false;
    writeProcFile("/proc/self/setgroups", "deny");
    writeProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    writeProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
  }
  return ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

const std::string oldRecords = "P1 \t1.2, -0.4, 2.2\nP2 \t2, 0.3, -1.2\n";
const std::string newRecords = [] {
  std::string text;
  for (int i = 1; i <= 20000; ++i)
    text += "P" + std::to_string(i) + " \t1.2, -0.4, 2.2\n";
  return text; // about 400 kB
}();

// writeFile(path, newRecords) must fail for `reason`, and leave the folder as it
// was: the old file (if any) byte for byte, and nothing else.
std::string expectRefusedWrite(const std::string& folder, const std::string& path,
                               bool oldFileExists, const std::string& reason) {
  const std::string message = messageOf([&] { writeFile(path, newRecords); });
  const std::string expected = "Error writing file '" + path + "': " + reason;
  if (message != expected)
    return "message '" + message + "', expected '" + expected + "'";
  const std::vector<std::string> entries = testsupport::folderEntries(folder);
  const std::vector<std::string> wanted =
      oldFileExists ? std::vector<std::string>{fileName(path)} : std::vector<std::string>{};
  if (entries != wanted) {
    std::string list;
    for (const auto& entry : entries)
      list += " " + entry;
    return "the folder holds:" + list;
  }
  if (oldFileExists && testsupport::readFileBytes(path) != oldRecords)
    return "the old file changed to '" + testsupport::readFileBytes(path).substr(0, 80) + "'";
  return std::string();
}

void expectChildReport(const std::string& report) {
  if (report.compare(0, 6, "skip: ") == 0)
    GTEST_SKIP() << report.substr(6);
  EXPECT_EQ(report, "");
}
} // namespace

// A file-size limit (ulimit -f): the write fails half-way with EFBIG, as it does
// for a quota. The program ignores SIGXFSZ, which would otherwise end it.
TEST(WriteFile, AFileSizeLimitLeavesTheOldFileWhole) {
  TempFolder folder;
  const std::string existing = folder.write("m.txt", oldRecords);
  expectChildReport(inChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, RLIM_INFINITY};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
      return std::string("skip: no file-size limit");
    std::string report = expectRefusedWrite(folder.path(), existing, true, "File too large");
    ::unlink(existing.c_str());
    if (report.empty())
      report = expectRefusedWrite(folder.path(), existing, false, "File too large");
    return report;
  }));
}

namespace {
// Runs `body` in a child with a tmpfs of `options` mounted at a folder of its own,
// passed to it; "skip: ..." when no file system can be mounted here.
std::string onOwnFileSystem(const char* options,
                            const std::function<std::string(const std::string&)>& body) {
  TempFolder folder;
  const std::string disk = folder.file("disk");
  if (::mkdir(disk.c_str(), 0755) != 0)
    return "can not make '" + disk + "'";
  return inChild([&] {
    if (!privateMounts() || ::mount("tmpfs", disk.c_str(), "tmpfs", 0, options) != 0)
      return std::string("skip: no file system can be mounted here");
    return body(disk);
  });
}
} // namespace

TEST(WriteFile, AFullDiskLeavesTheOldFileWhole) {
  expectChildReport(onOwnFileSystem("size=64k", [](const std::string& disk) {
    const std::string path = joinPath(disk, "m.txt");
    testsupport::writeFileBytes(path, oldRecords);
    std::string report = expectRefusedWrite(disk, path, true, "No space left on device");
    // The space that was taken is free again: a small file still fits.
    if (report.empty()) {
      writeFile(path, "P1 \t0, 0, 1\n");
      if (testsupport::readFileBytes(path) != "P1 \t0, 0, 1\n")
        report = "a small file was not written after the failure";
    }
    return report;
  }));
}

TEST(WriteFile, AReadOnlyFolderLeavesTheOldFileWhole) {
  // Read-only for everyone, root included: a read-only file system.
  expectChildReport(onOwnFileSystem("size=1m", [](const std::string& disk) {
    const std::string path = joinPath(disk, "m.txt");
    testsupport::writeFileBytes(path, oldRecords);
    if (::mount("none", disk.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
      return std::string("skip: the file system cannot be made read-only");
    return expectRefusedWrite(disk, path, true, "Read-only file system");
  }));
}

TEST(WriteFile, AFolderWithoutWritePermissionLeavesTheOldFileWhole) {
  if (runningAsRoot())
    GTEST_SKIP() << "root writes into any folder; AReadOnlyFolderLeavesTheOldFileWhole covers root";
  TempFolder folder;
  const std::string disk = folder.file("locked");
  ASSERT_EQ(::mkdir(disk.c_str(), 0755), 0);
  const std::string path = joinPath(disk, "m.txt");
  testsupport::writeFileBytes(path, oldRecords);
  ASSERT_EQ(::chmod(disk.c_str(), 0555), 0);
  const std::string report = expectRefusedWrite(disk, path, true, "Permission denied");
  ::chmod(disk.c_str(), 0755);
  EXPECT_EQ(report, "");
}

TEST(AbsolutePath, RelativePathsFollowTheCurrentFolderURLsStayAsTheyAre) {
  TempFolder folder;
  char previous[PATH_MAX];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(::chdir(folder.path().c_str()), 0);
  const std::string here = folder.path();
  const struct {
    const char* given;
    std::string expected;
  } cases[] = {
      {"a.exr", here + "/a.exr"},
      {"./a.exr", here + "/a.exr"},
      {"./sub/a.exr", here + "/sub/a.exr"},
      {"../a.exr", here + "/../a.exr"},
      {"tiles", here + "/tiles"},
      {"a:b.exr", here + "/a:b.exr"}, // no "://": a file name with a colon
      {"1x://y", here + "/1x://y"},   // not a scheme
      {"/data/a.exr", "/data/a.exr"},
      {"", ""},
      {"http://127.0.0.1:8080/tiles/", "http://127.0.0.1:8080/tiles/"},
      {"HTTP://HOST/X.exr", "HTTP://HOST/X.exr"},
      {"http:tiles", "http:tiles"},
      {"file:///data/a.exr", "file:///data/a.exr"},
      {"pq://user:secret@127.0.0.1:5432/db/table", "pq://user:secret@127.0.0.1:5432/db/table"},
      {"odbc://dsn/user:secret/table", "odbc://dsn/user:secret/table"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(absolutePath(c.given), c.expected) << c.given;

  // Made absolute once, a path names the same file wherever the process goes next.
  testsupport::writeFileBytes(folder.file("a.exr"), "x");
  const std::string path = absolutePath("a.exr");
  ASSERT_EQ(::chdir("/"), 0);
  EXPECT_TRUE(canOpenFile(path));
  ASSERT_EQ(::chdir(previous), 0);
}

TEST(RemoveFile, RemovesAFile) {
  TempFolder folder;
  const std::string path = folder.write("a.exr", "data");
  removeFile(path);
  EXPECT_FALSE(canOpenFile(path));
}

TEST(RemoveFile, MissingFile) {
  TempFolder folder;
  const std::string path = folder.file("missing.exr");
  EXPECT_EQ(messageOf([&] { removeFile(path); }),
            "Io stream failure: file '" + path + "' does not exist.");
  // Twice: the second removal finds nothing.
  const std::string existing = folder.write("once.exr", "x");
  removeFile(existing);
  EXPECT_EQ(messageOf([&] { removeFile(existing); }),
            "Io stream failure: file '" + existing + "' does not exist.");
}

TEST(RemoveFile, RefusedDeletionOfAFolder) {
  // A folder can be opened but is not a file: the system refuses to unlink it,
  // also for root. It stays where it is.
  TempFolder folder;
  EXPECT_EQ(messageOf([&] { removeFile(folder.path()); }),
            "Io stream failure: can not remove file '" + folder.path() + "'.");
  struct stat status {};
  EXPECT_EQ(::stat(folder.path().c_str(), &status), 0);
}

TEST(RemoveFile, RefusedDeletionOfASystemFile) {
  // Files of /proc can be read but never deleted, not even by root.
  EXPECT_EQ(messageOf([] { removeFile("/proc/self/status"); }),
            "Io stream failure: can not remove file '/proc/self/status'.");
}

TEST(RemoveFile, RefusedDeletionInAReadOnlyFolder) {
  if (runningAsRoot())
    GTEST_SKIP() << "root may delete files in a read-only folder; RefusedDeletionOfAFolder and "
                    "RefusedDeletionOfASystemFile cover the refusal for root";
  TempFolder folder;
  const std::string path = folder.write("a.exr", "data");
  ASSERT_EQ(::chmod(folder.path().c_str(), 0555), 0);
  EXPECT_EQ(messageOf([&] { removeFile(path); }),
            "Io stream failure: can not remove file '" + path + "'.");
  ::chmod(folder.path().c_str(), 0755);
  EXPECT_TRUE(canOpenFile(path));
}
