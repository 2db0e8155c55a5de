#pragma once
// A temporary folder for tests and benchmarks, and the file helpers that go with it.

#include <string>
#include <vector>

namespace testsupport {

// A folder made with mkdtemp under /tmp, mode 0755 so that nginx's workers (user
// nobody) can read it; removed with its contents by the destructor. /tmp and not
// $TMPDIR: a private $TMPDIR would hide the folder from those workers.
class TempFolder {
public:
  TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string file(const std::string& name) const;
  // Writes `bytes` to the file `name` in the folder (mode 0644) and returns its path.
  std::string write(const std::string& name, const std::string& bytes) const;

private:
  std::string path_;
};

std::string readFileBytes(const std::string& path);
void writeFileBytes(const std::string& path, const std::string& bytes);
// Names of the entries of a folder, without "." and "..".
std::vector<std::string> folderEntries(const std::string& folder);
// Removes a folder and everything below it.
void removeTree(const std::string& path);

} // namespace testsupport
