// Small file helpers shared by every subsystem.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kova {

// Owns a file descriptor; closes it on destruction. Move-only.
class FileDescriptor final {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { Reset(); }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.Release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// The most ReadWholeFile takes in by default. Files that another program
// may have written (settings, the range file, the replication server's
// files, unit files) are read whole; none of them comes near this size, and
// one that does is refused rather than filling the memory.
constexpr size_t kMaxWholeFileBytes = size_t{64} << 20;

// Reads a whole file; false when it cannot be opened or read (errno tells
// why; EISDIR for a folder), or when it holds more than `maxBytes` bytes
// (errno EFBIG; `contents` is then empty).
bool ReadWholeFile(const std::string& path, std::string& contents, size_t maxBytes = kMaxWholeFileBytes);

// The first regular file named `name` that this process may execute in one
// of the colon-separated `folders` (an empty entry is the current folder);
// "" when there is none.
std::string FindExecutable(const std::string& name, const std::string& folders);

// A relative path made absolute against the current folder, so that a
// database named on the command line is the one path the engines' files
// name (an absolute or empty path is kept as given, as is one that cannot be
// resolved).
std::string AbsoluteFromCurrentFolder(const std::string& path);

// The names of a folder's entries ("." and ".." left out) in the order the
// file system lists them; none when the folder cannot be opened.
std::vector<std::string> FolderEntryNames(const std::string& folder);

// Writes all `size` bytes at the file's offset; reads exactly `size` bytes
// at `offset` (fewer only at the end of the file: returns the count). Both
// retry after a signal and throw kova::Error naming `path`.
void WriteAll(int fd, const void* data, std::size_t size, const std::string& path);
// WriteAll for a caller that may not throw (a C library's callback): 0, or
// the errno of the failed write.
int TryWriteAll(int fd, const void* data, std::size_t size) noexcept;
std::size_t ReadAt(int fd, void* data, std::size_t size, std::uint64_t offset, const std::string& path);

}  // namespace kova
