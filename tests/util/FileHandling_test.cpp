#include "libutil/Exceptions.h"
#include "libutil/FileHandling.h"
#include "libutil/UrlAccess.h"
#include "tests/support/HttpServers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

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
      // Opens fine, then every write fails: the disk is full.
      {"/dev/full", "No space left on device"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(messageOf([&] { writeFile(c.path, "P1 1.0 2.0 3.0\n"); }),
              "Error writing file '" + c.path + "': " + c.reason);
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
