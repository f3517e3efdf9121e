/*
 * Writes bytes to a temporary file beside the target and gives it the target's name only once the
 * content is complete. Data passes from Write or TryWrite into the open descriptor. The three
 * commit calls share Finish, which differs only in whether the descriptor survives and whether an
 * existing target may be replaced. The committed flag tells the destructor whether the temporary
 * name is still its own to remove. MoveFileIfFree and WriteFileAtomically build on the same
 * object, the first only when a plain rename cannot cross file systems.
 */
#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "platform/Error.h"
#include "platform/FilePath.h"

namespace kova {
namespace {

constexpr std::string_view kTemporaryEnd = ".tmp";
constexpr size_t kSuffixDigits = 8;

// 0, or the errno of a rename of `from` to `to` that never replaces a file
// (EEXIST when `to` exists).
int RenameIfFree(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int error = errno;
  // Only these three errors lead to the link fallback; others, such as EEXIST and EXDEV, go back
  // unchanged because MoveFileIfFree decides by them.
  if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP) return error;
  // A file system without that rename (NFS): link(2) never replaces either.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  // When the old name cannot be removed, the new one is taken back so that the file does not keep
  // both. The errno is saved first, since the second unlink may overwrite it.
  if (::unlink(from.c_str()) != 0) {
    const int unlinkError = errno;
    ::unlink(to.c_str());
    return unlinkError;
  }
  return 0;
}

// A rename is an entry of the folder: a flushed file is only there after a
// crash once its folder is flushed too.
void FlushFolderOf(const std::string& path) {
  std::string folder = FileDirOf(path);
  if (folder.empty()) folder = ".";
  FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.Valid() || ::fsync(dir.Get()) != 0) throw SystemError("Cannot write", folder, errno);
}

}  // namespace

std::string TemporarySibling(const std::string& path) {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  static const char kHex[] = "0123456789abcdef";
  std::string suffix;
  uint64_t r = generator();
  // Takes the low 32 bits, lowest digit first: a value ending in 0x1234ABCD gives "dcba4321".
  for (size_t i = 0; i < kSuffixDigits; ++i) suffix += kHex[(r >> (i * 4)) & 0xF];
  return path + "." + suffix + std::string(kTemporaryEnd);
}

bool IsTemporarySiblingOf(std::string_view name, std::string_view base) {
  // The exact length is checked first, which keeps the indexing below in range: for the base
  // "a.txt" it is 5 + 1 + 8 + 4 = 18.
  if (name.size() != base.size() + 1 + kSuffixDigits + kTemporaryEnd.size() || !name.starts_with(base))
    return false;
  if (name[base.size()] != '.' || !name.ends_with(kTemporaryEnd)) return false;
  for (size_t i = base.size() + 1; i < base.size() + 1 + kSuffixDigits; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

AtomicFile::AtomicFile(std::string target, unsigned mode, ModeRule rule, FileSync sync, FileAccess access)
    : target_(std::move(target)), temp_(TemporarySibling(target_)), mode_(mode), rule_(rule), sync_(sync) {
  const int accessFlag = access == FileAccess::kReadWrite ? O_RDWR : O_WRONLY;
  // A name already taken makes the constructor throw; the destructor then does not run, so the
  // other file is not unlinked.
  fd_.Reset(::open(temp_.c_str(), accessFlag | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode_)));
  if (!fd_.Valid()) throw SystemError("Cannot create", temp_, errno);
}

AtomicFile::~AtomicFile() {
  fd_.Reset();
  if (!committed_) ::unlink(temp_.c_str());
}

int AtomicFile::TryWrite(std::string_view bytes) noexcept {
  if (!fd_.Valid()) return EBADF;
  return TryWriteAll(fd_.Get(), bytes.data(), bytes.size());
}

void AtomicFile::Write(std::string_view bytes) {
  if (int error = TryWrite(bytes); error != 0) throw SystemError("Cannot write", temp_, error);
}

void AtomicFile::Commit() { Finish(false, true); }

FileDescriptor AtomicFile::CommitKeepingOpen() { return Finish(true, true); }

bool AtomicFile::CommitIfFree() {
  Finish(false, false);
  return committed_;
}

FileDescriptor AtomicFile::Finish(bool keep, bool replace) {
  if (committed_ || !fd_.Valid()) throw Error("Cannot write", temp_, "already committed");
  // The mode is set before the fsync, so that the flush covers it too.
  if (rule_ == ModeRule::kExact && ::fchmod(fd_.Get(), static_cast<mode_t>(mode_)) != 0)
    throw SystemError("Cannot write", temp_, errno);
  if (sync_ == FileSync::kFlush && ::fsync(fd_.Get()) != 0) throw SystemError("Cannot write", temp_, errno);
  FileDescriptor kept;
  // Release comes before close, so the destructor cannot close the same descriptor number again.
  // It also means that a Finish which fails from here on, or finds the name taken, cannot be
  // repeated: the check at the top throws.
  if (keep)
    kept.Reset(fd_.Release());
  else if (::close(fd_.Release()) != 0)  // close reports the last write errors of some file systems (NFS)
    throw SystemError("Cannot write", temp_, errno);
  const int error =
      replace ? (::rename(temp_.c_str(), target_.c_str()) == 0 ? 0 : errno) : RenameIfFree(temp_, target_);
  if (error == EEXIST && !replace) return kept;  // not committed: the name is another file's
  if (error != 0) throw SystemError("Cannot rename " + temp_ + " to", target_, error);
  // Set before the folder is flushed, because the rename has already happened even if that flush
  // throws.
  committed_ = true;
  if (sync_ == FileSync::kFlush) FlushFolderOf(target_);
  return kept;
}

void FlushFile(const std::string& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.Valid() || ::fsync(fd.Get()) != 0) throw SystemError("Cannot write", path, errno);
}

bool MoveFileIfFree(const std::string& from, const std::string& to) {
  const int error = RenameIfFree(from, to);
  if (error == EEXIST) return false;
  if (error == 0) {
    FlushFolderOf(to);
    return true;
  }
  if (error != EXDEV) throw SystemError("Cannot move " + from + " to", to, error);
  // Another file system: the bytes are copied under a temporary name first.
  FileDescriptor in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!in.Valid() || ::fstat(in.Get(), &st) != 0) throw SystemError("Cannot move " + from + " to", to, errno);
  // The mask keeps the permission bits and drops the file type: 0100640 becomes 0640.
  AtomicFile copy(to, st.st_mode & 07777, ModeRule::kExact, FileSync::kFlush);
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = ::read(in.Get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw SystemError("Cannot move " + from + " to", to, errno);
    if (n == 0) break;
    copy.Write(std::string_view(buffer.data(), static_cast<size_t>(n)));
  }
  // On false the source is kept, and the destructor of the copy removes the temporary file.
  if (!copy.CommitIfFree()) return false;
  // What cannot be removed stays in the run's folder, which the next run empties.
  ::unlink(from.c_str());
  return true;
}

void WriteFileAtomically(const std::string& path, std::string_view contents, FileSync sync) {
  unsigned mode = 0644;
  struct stat st {};
  // When stat fails for whatever reason, the mode stays 0644.
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  AtomicFile file(path, mode, ModeRule::kExact, sync);
  file.Write(contents);
  file.Commit();
}

}  // namespace kova
