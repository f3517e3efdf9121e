/*
 * Wraps the POSIX file calls so that short transfers are continued and reads and writes
 * interrupted by a signal are retried. Descriptors and directory streams are held by objects that
 * close them on every way out, exceptions included. Failures take three forms: ReadWholeFile and
 * TryWriteAll report an errno, WriteAll and ReadAt throw, and the folder and path helpers give an
 * empty result or the path unchanged.
 */
#include "platform/FileUtil.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>

#include "platform/Error.h"

namespace kova {

namespace {

// Owns a directory stream; closes it on destruction.
class DirectoryStream final {
 public:
  explicit DirectoryStream(const std::string& folder) : dir_(::opendir(folder.c_str())) {}
  ~DirectoryStream() {
    if (dir_) ::closedir(dir_);
  }
  DirectoryStream(const DirectoryStream&) = delete;
  DirectoryStream& operator=(const DirectoryStream&) = delete;

  bool Valid() const { return dir_ != nullptr; }
  // The next entry's name; nothing at the end.
  const char* Next() {
    const dirent* entry = ::readdir(dir_);
    return entry ? entry->d_name : nullptr;
  }

 private:
  DIR* dir_;
};

}  // namespace

void FileDescriptor::Reset(int fd) {
  // A descriptor that was released or moved from holds -1, so its destructor closes nothing.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool ReadWholeFile(const std::string& path, std::string& contents, size_t maxBytes) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return false;
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return false;
  // Opening a folder read-only succeeds, so it has to be turned down here.
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  // Failures before this point leave the caller's text untouched. A read error after it leaves the
  // part read so far.
  contents.clear();
  auto tooLarge = [&contents] {
    contents.clear();
    contents.shrink_to_fit();
    errno = EFBIG;
    return false;
  };
  if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > maxBytes) return tooLarge();
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    // A file that grows while it is read, or a pipe, is bounded too.
    if (static_cast<size_t>(n) > maxBytes - contents.size()) return tooLarge();
    // The test above keeps the size within maxBytes, so its subtraction cannot wrap: with a limit
    // of 100 and 60 bytes held, a block of 50 exceeds the 40 left and is refused.
    contents.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

std::string AbsoluteFromCurrentFolder(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  // Dots are resolved in the text alone, without looking at links: "../b.ib" seen from /srv/a
  // becomes /srv/b.ib.
  return ec ? path : absolute.lexically_normal().string();
}

std::vector<std::string> FolderEntryNames(const std::string& folder) {
  std::vector<std::string> names;
  DirectoryStream dir(folder);
  if (!dir.Valid()) return names;
  while (const char* name = dir.Next()) {
    const std::string_view text(name);
    if (text != "." && text != "..") names.emplace_back(text);
  }
  return names;
}

std::string FindExecutable(const std::string& name, const std::string& folders) {
  if (name.empty()) return {};
  size_t start = 0;
  for (;;) {
    const size_t colon = folders.find(':', start);
    // With "/a:" the second round starts at the string's end, which substr allows, and yields an
    // empty entry, read as the current folder.
    std::string folder =
        folders.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (folder.empty()) folder = ".";
    const std::string candidate = folder + (folder.back() == '/' ? "" : "/") + name;
    struct stat st {};
    // Folders can carry the execute bit too, hence the test for a regular file.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (colon == std::string::npos) return {};
    start = colon + 1;
  }
}

int TryWriteAll(int fd, const void* data, std::size_t size) noexcept {
  const auto* bytes = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

void WriteAll(int fd, const void* data, std::size_t size, const std::string& path) {
  if (int error = TryWriteAll(fd, data, size); error != 0) throw SystemError("Cannot write", path, error);
}

std::size_t ReadAt(int fd, void* data, std::size_t size, std::uint64_t offset, const std::string& path) {
  auto* bytes = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < size) {
    // pread leaves the descriptor's own offset alone, so each round computes its position from
    // `done`.
    ssize_t n = ::pread(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw SystemError("Cannot read", path, errno);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace kova
