#include "platform/FileUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <random>

#include "platform/Error.h"

namespace kova {

void FileDescriptor::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool ReadWholeFile(const std::string& path, std::string& contents, size_t maxBytes) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return false;
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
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
    contents.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

std::string FindExecutable(const std::string& name, const std::string& folders) {
  if (name.empty()) return {};
  size_t start = 0;
  for (;;) {
    const size_t colon = folders.find(':', start);
    std::string folder =
        folders.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (folder.empty()) folder = ".";
    const std::string candidate = folder + (folder.back() == '/' ? "" : "/") + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (colon == std::string::npos) return {};
    start = colon + 1;
  }
}

std::string TemporarySibling(const std::string& path) {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  static const char kHex[] = "0123456789abcdef";
  std::string suffix;
  uint64_t r = generator();
  for (int i = 0; i < 8; ++i) suffix += kHex[(r >> (i * 4)) & 0xF];
  return path + "." + suffix + ".tmp";
}

PendingFile::PendingFile(const std::string& finalPath, unsigned mode)
    : finalPath_(finalPath), path_(TemporarySibling(finalPath)) {
  fd_.Reset(::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode)));
  if (!fd_.Valid()) throw SystemError("Cannot create", path_, errno);
}

PendingFile::~PendingFile() {
  fd_.Reset();
  if (!committed_) ::unlink(path_.c_str());
}

void PendingFile::Commit(bool sync) {
  if (sync && ::fsync(fd_.Get()) != 0) throw SystemError("Cannot write", path_, errno);
  if (::rename(path_.c_str(), finalPath_.c_str()) != 0)
    throw SystemError("Cannot rename to", finalPath_, errno);
  committed_ = true;
}

void WriteAll(int fd, const void* data, std::size_t size, const std::string& path) {
  const auto* bytes = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw SystemError("Cannot write", path, errno);
    }
    done += static_cast<std::size_t>(n);
  }
}

std::size_t ReadAt(int fd, void* data, std::size_t size, std::uint64_t offset, const std::string& path) {
  auto* bytes = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < size) {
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

void WriteFileAtomically(const std::string& path, const std::string& contents) {
  std::string temp = TemporarySibling(path);
  mode_t mode = 0644;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  FileDescriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!fd.Valid()) throw SystemError("Cannot create", temp, errno);
  size_t done = 0;
  while (done < contents.size()) {
    ssize_t n = ::write(fd.Get(), contents.data() + done, contents.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      ::unlink(temp.c_str());
      throw SystemError("Cannot write", temp, saved);
    }
    done += static_cast<size_t>(n);
  }
  if (::fchmod(fd.Get(), mode) != 0 || ::fsync(fd.Get()) != 0) {
    int saved = errno;
    ::unlink(temp.c_str());
    throw SystemError("Cannot write", temp, saved);
  }
  fd.Reset();
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int saved = errno;
    ::unlink(temp.c_str());
    throw SystemError("Cannot rename to", path, saved);
  }
}

}  // namespace kova
