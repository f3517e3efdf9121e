#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <random>

#include "platform/Error.h"
#include "platform/FilePath.h"

namespace kova {
namespace {

constexpr std::string_view kTemporaryEnd = ".tmp";
constexpr size_t kSuffixDigits = 8;

}  // namespace

std::string TemporarySibling(const std::string& path) {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  static const char kHex[] = "0123456789abcdef";
  std::string suffix;
  uint64_t r = generator();
  for (size_t i = 0; i < kSuffixDigits; ++i) suffix += kHex[(r >> (i * 4)) & 0xF];
  return path + "." + suffix + std::string(kTemporaryEnd);
}

bool IsTemporarySiblingOf(std::string_view name, std::string_view base) {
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

void AtomicFile::Commit() { Finish(false); }

FileDescriptor AtomicFile::CommitKeepingOpen() { return Finish(true); }

FileDescriptor AtomicFile::Finish(bool keep) {
  if (committed_ || !fd_.Valid()) throw Error("Cannot write", temp_, "already committed");
  if (rule_ == ModeRule::kExact && ::fchmod(fd_.Get(), static_cast<mode_t>(mode_)) != 0)
    throw SystemError("Cannot write", temp_, errno);
  if (sync_ == FileSync::kFlush && ::fsync(fd_.Get()) != 0) throw SystemError("Cannot write", temp_, errno);
  FileDescriptor kept;
  if (keep)
    kept.Reset(fd_.Release());
  else if (::close(fd_.Release()) != 0)  // close reports the last write errors of some file systems (NFS)
    throw SystemError("Cannot write", temp_, errno);
  if (::rename(temp_.c_str(), target_.c_str()) != 0)
    throw SystemError("Cannot rename " + temp_ + " to", target_, errno);
  committed_ = true;
  // The rename is an entry of the folder: a flushed file is only there after
  // a crash once its folder is flushed too.
  if (sync_ == FileSync::kFlush) {
    std::string folder = FileDirOf(target_);
    if (folder.empty()) folder = ".";
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.Valid() || ::fsync(dir.Get()) != 0) throw SystemError("Cannot write", folder, errno);
  }
  return kept;
}

void WriteFileAtomically(const std::string& path, std::string_view contents) {
  unsigned mode = 0644;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  AtomicFile file(path, mode, ModeRule::kExact, FileSync::kFlush);
  file.Write(contents);
  file.Commit();
}

}  // namespace kova
