#include "platform/FileCopy.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/AtomicFile.h"
#include "platform/Error.h"
#include "platform/FileUtil.h"

namespace kova {
namespace {

// One call moves at most this much, so that a huge file is copied in a few
// calls that each end in reasonable time (and EINTR costs little).
constexpr size_t kChunk = size_t{1} << 30;
// sendfile moves at most 0x7ffff000 bytes per call anyway.
constexpr size_t kSendfileChunk = 0x7ffff000;

// The errors of a FICLONE that mean "no copy by reference here": another file
// system, one without shared blocks, or a file it cannot clone.
bool CloneUnsupported(int error) {
  return error == EXDEV || error == EOPNOTSUPP || error == EINVAL || error == ENOTTY || error == EBADF ||
         error == ENOSYS || error == EPERM || error == ETXTBSY;
}

bool CopyFileRangeUnsupported(int error) {
  return error == EXDEV || error == ENOSYS || error == EOPNOTSUPP || error == EINVAL || error == EBADF;
}

// Moves the bytes from the current offset of `in` to the end, at the current
// offset of `out`. Returns the bytes moved.
std::uint64_t MoveBytes(int in, int out, const std::string& source, const std::string& temp) {
  std::uint64_t total = 0;
  bool useSendfile = false;
  for (;;) {
    ssize_t n;
    if (!useSendfile) {
      n = ::copy_file_range(in, nullptr, out, nullptr, kChunk, 0);
      if (n < 0 && total == 0 && CopyFileRangeUnsupported(errno)) {
        useSendfile = true;
        continue;
      }
    } else {
      n = ::sendfile(out, in, nullptr, kSendfileChunk);
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      throw SystemError("Cannot copy " + source + " to", temp, saved);
    }
    if (n == 0) return total;
    total += static_cast<std::uint64_t>(n);
  }
}

}  // namespace

const char* CopyMethodText(CopyMethod method) {
  return method == CopyMethod::kReference ? "par référence (reflink)" : "octet par octet";
}

std::uint64_t KernelCopyFile(const std::string& source, const std::string& destination, CopyMethod* method) {
  FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.Valid()) throw SystemError("Cannot open", source, errno);
  struct stat before {};
  if (::fstat(in.Get(), &before) != 0) throw SystemError("Cannot read the attributes of", source, errno);
  if (!S_ISREG(before.st_mode)) throw Error("Cannot copy", source, "not a regular file");

  // The whole file is read once, front to back: a larger read-ahead helps
  // where the kernel copies through the page cache.
  ::posix_fadvise(in.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  // Owner-only while it is written; the source's mode is given at the end.
  // Not flushed: see FileCopy.h.
  AtomicFile out(destination, 0600, ModeRule::kLessUmask, FileSync::kNoFlush);
  const std::string& temp = out.TemporaryPath();

  std::uint64_t copied = 0;
  CopyMethod how = CopyMethod::kReference;
  if (::ioctl(out.Fd(), FICLONE, in.Get()) == 0) {
    copied = static_cast<std::uint64_t>(before.st_size);
  } else {
    const int saved = errno;
    if (!CloneUnsupported(saved)) throw SystemError("Cannot copy " + source + " to", temp, saved);
    how = CopyMethod::kBytes;
    copied = MoveBytes(in.Get(), out.Fd(), source, temp);
  }

  struct stat after {};
  if (::fstat(in.Get(), &after) != 0) throw SystemError("Cannot read the attributes of", source, errno);
  if (copied != static_cast<std::uint64_t>(before.st_size)) {
    throw Error("Incomplete copy of", source,
                std::to_string(copied) + " bytes copied of " + std::to_string(before.st_size));
  }
  if (after.st_size != before.st_size || after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
      after.st_mtim.tv_nsec != before.st_mtim.tv_nsec) {
    throw Error("Cannot copy", source, "the file changed while it was being copied");
  }
  if (::fchown(out.Fd(), before.st_uid, before.st_gid) != 0) {
    throw SystemError("Cannot give the owner of " + source + " to", temp, errno);
  }
  if (::fchmod(out.Fd(), before.st_mode & 07777) != 0) {
    throw SystemError("Cannot give the mode of " + source + " to", temp, errno);
  }
  out.Commit();
  if (method) *method = how;
  return copied;
}

}  // namespace kova
