// An exclusive lock (flock) on a lock file, held for the life of the object.
//
// TryLock opens the lock file, creating it when missing, and never follows a
// symbolic link, truncates or writes it: a lock file cannot be turned into a
// way to damage another file. A holder removes its lock file when it lets go,
// so a folder keeps no trace of a run that ended; a process that opened the
// file just before its removal sees that its lock is on a removed file and
// opens the new one. The kernel drops the lock of a process that dies (the
// file then stays, and the next holder reuses it).
//
// Ownership: the object owns the descriptor; move-only. Threads: any.
// Failures: TryLock throws kova::Error when the file cannot be opened or is
// not a regular file (a symbolic link, a folder, a FIFO); it returns no lock
// when another holder has it.
#pragma once

#include <optional>
#include <string>

#include "platform/FileUtil.h"

namespace kova {

class FileLock final {
 public:
  static std::optional<FileLock> TryLock(const std::string& path);

  ~FileLock();
  FileLock(FileLock&& other) noexcept = default;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  const std::string& Path() const { return path_; }

 private:
  FileLock(FileDescriptor fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  void Release() noexcept;

  FileDescriptor fd_;
  std::string path_;
};

}  // namespace kova
