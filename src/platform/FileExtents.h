// Which parts of a file still share their blocks with another file (the
// FS_IOC_FIEMAP ioctl): after a copy by reference (FileCopy.h), a range the
// file system reports shared has not been written since, in either file.
//
// Threads: any thread; no shared state.
// Failures: throws kova::Error naming the file when the file system cannot
// list its extents (EOPNOTSUPP on file systems without FIEMAP).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kova {

struct FileExtent {
  std::uint64_t offset = 0;  // in the file, in bytes
  std::uint64_t length = 0;
  bool shared = false;  // FIEMAP_EXTENT_SHARED: blocks another file uses too
};

// The extents of `path`, in file order, after its written data have been
// given blocks (FIEMAP_FLAG_SYNC). Holes are not listed.
std::vector<FileExtent> ReadFileExtents(const std::string& path);

}  // namespace kova
