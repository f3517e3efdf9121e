#include "platform/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Error.h"

namespace kova {
namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::optional<FileLock> FileLock::TryLock(const std::string& path) {
  // A few rounds at most: each one lost means another holder removed the
  // file between our open and our lock.
  for (int round = 0; round < 16; ++round) {
    // O_NONBLOCK: opening a FIFO put in the file's place must not hang.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd.Valid()) throw SystemError("Cannot open the lock file", path, errno);
    struct stat opened {};
    if (::fstat(fd.Get(), &opened) != 0) throw SystemError("Cannot read the lock file", path, errno);
    if (!S_ISREG(opened.st_mode)) throw Error("Lock file", path, "not a regular file");
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return std::nullopt;
      throw SystemError("Cannot lock", path, errno);
    }
    struct stat named {};
    if (::lstat(path.c_str(), &named) == 0 && SameFile(named, opened)) return FileLock(std::move(fd), path);
  }
  throw Error("Cannot lock", path, "the lock file keeps being replaced");
}

FileLock::~FileLock() { Release(); }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = std::move(other.fd_);
    path_ = std::move(other.path_);
  }
  return *this;
}

void FileLock::Release() noexcept {
  if (!fd_.Valid()) return;
  // Only our own file goes: whatever else now has its name stays.
  struct stat held {};
  struct stat named {};
  if (::fstat(fd_.Get(), &held) == 0 && ::lstat(path_.c_str(), &named) == 0 && SameFile(held, named))
    ::unlink(path_.c_str());
  fd_.Reset();
}

}  // namespace kova
