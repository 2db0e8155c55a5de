#include "tests/support/TempFolder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

namespace {
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + (errno != 0 ? std::string(": ") + std::strerror(errno) : ""));
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  ::remove(path);
  return 0;
}
} // namespace

TempFolder::TempFolder() {
  char pattern[] = "/tmp/kalvora-test-XXXXXX";
  if (::mkdtemp(pattern) == nullptr)
    fail("mkdtemp");
  path_ = pattern;
  ::chmod(path_.c_str(), 0755);
}

TempFolder::~TempFolder() { removeTree(path_); }

std::string TempFolder::file(const std::string& name) const { return path_ + "/" + name; }

std::string TempFolder::write(const std::string& name, const std::string& bytes) const {
  std::string path = file(name);
  writeFileBytes(path, bytes);
  ::chmod(path.c_str(), 0644);
  return path;
}

std::string readFileBytes(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream)
    fail("can not read '" + path + "'");
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

void writeFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!stream)
    fail("can not write '" + path + "'");
}

std::vector<std::string> folderEntries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr)
    fail("can not list '" + folder + "'");
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..")
      names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

void removeTree(const std::string& path) {
  if (!path.empty())
    ::nftw(path.c_str(), &removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

} // namespace testsupport
