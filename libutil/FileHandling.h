#pragma once
// File names and well-known folders. Paths are byte strings; "/" and "\" are both
// accepted when a path is taken apart, "/" is used when one is joined.

#include <string>

// folder + "/" + name, without the separator when either is empty, when the folder
// already ends with a separator or when the name begins with one.
std::string joinPath(const std::string& folder, const std::string& name);
// The part after the last "/" (else after the last "\"); the whole path when neither.
std::string fileName(const std::string& path);
// The part before the last "/" (else before the last "\"); empty when neither.
std::string folderName(const std::string& path);
// True for a path that begins with "/".
bool isAbsolutePath(const std::string& path);
// Whether the text names a resource by URL rather than a local file: a scheme
// followed by "://" (http://, file://, pq://, odbc://), or "http:".
bool isUrl(const std::string& text);
// A relative local path made absolute against the current folder, so that it
// names the same file however the folder changes later. Absolute paths, URLs and
// the empty text come back unchanged, as does everything when the current folder
// cannot be found (it was deleted): opening the path then reports what is wrong.
std::string absolutePath(const std::string& pathOrUrl);

// This process's private temporary folder (made with mode 0700 on first use under
// $TMPDIR or /tmp, removed with its contents at exit), with a trailing "/".
std::string find_tempPath();
std::string tempFile(const std::string& name);
// A new, empty file in the private temporary folder whose name ends with `suffix`;
// never the same path twice, so concurrent downloads cannot overwrite each other.
std::string uniqueTempFile(const std::string& suffix);

// The folder of the running program file (from /proc/self/exe).
std::string programFolder();
std::string programFile(const std::string& name);
// The path itself when absolute, else programFile(path).
std::string resolveProgramPath(const std::string& path);

// Whether the file can be opened for reading.
bool canOpenFile(const std::string& path);
// Deletes the file; EIosFailure "Io stream failure: file '<path>' does not exist."
// when canOpenFile fails, "Io stream failure: can not remove file '<path>'." when
// the system refuses (a folder is never removed).
void removeFile(const std::string& path);

// Writes `bytes` as the whole content of the file, all or nothing: they go to a
// new file in the same folder, which is flushed to the disk and then renamed over
// the old one (and the folder flushed too). Whatever fails on the way (the disk
// or the user's quota full, a file-size limit, a folder that cannot be written)
// is EIosFailure "Error writing file '<path>': <system text>"; the old file is
// then as it was and the new one is gone. A crash in the middle leaves the old
// file whole, and at worst a hidden "." + name + ".*.tmp" beside it.
// An existing file keeps its permissions (and, where the system allows, its owner
// and group); a new one gets 0666 less the umask. A symbolic link stays a link:
// the file it points to is replaced. What is not a regular file (a device such as
// /dev/null, a pipe) is written in place, as nothing can be renamed over it.
void writeFile(const std::string& path, const std::string& bytes);
// Writes `bytes` as a new file, which must not exist yet, without flushing it to
// the disk: for the many parts of something that is made whole by other means (a
// folder renamed into place). A failure is EIosFailure "Error writing file
// '<path>': <system text>", and removes what was written.
void writeNewFile(const std::string& path, const std::string& bytes);
[[noreturn]] void throwFileWriteFailure(const std::string& path, int code);
