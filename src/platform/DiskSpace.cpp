/*
 * Turns one statvfs call into a byte count, or its errno into an exception.
 */
#include "platform/DiskSpace.h"

#include <sys/statvfs.h>

#include <cerrno>

#include "platform/Error.h"

namespace kova {

long long FreeDiskBytes(const std::string& folder) {
  struct statvfs fs {};
  if (::statvfs(folder.c_str(), &fs) != 0) throw SystemError("statvfs", folder, errno);
  // f_bavail counts units of f_frsize, not f_bsize; both are widened before multiplying.
  return static_cast<long long>(fs.f_bavail) * static_cast<long long>(fs.f_frsize);
}

}  // namespace kova
