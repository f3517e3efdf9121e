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
  std::uint64_t offset = 0;    // in the file, in bytes
  std::uint64_t physical = 0;  // on the device, in bytes
  std::uint64_t length = 0;
  bool shared = false;  // FIEMAP_EXTENT_SHARED: blocks another file uses too
  // The extent's bytes are where `physical` says, as they are: not unknown,
  // delayed, encoded, inline or packed with others' (FIEMAP flags).
  bool plain = true;
};

// The extents of `path`, in file order, after its written data have been
// given blocks (FIEMAP_FLAG_SYNC). Holes are not listed.
std::vector<FileExtent> ReadFileExtents(const std::string& path);
// The same through a descriptor open on the file (`path` names it in errors).
std::vector<FileExtent> ReadFileExtents(int fd, const std::string& path);

// Whether bytes [offset, offset + length) of two files are the same disk
// blocks: covered in both by plain extents, each byte at the same physical
// place. Shared blocks are never written in place (the file system gives a
// written range blocks of its own), so two files that map a range to the
// same blocks hold the same bytes there.
bool SameDiskBlocks(const std::vector<FileExtent>& a, const std::vector<FileExtent>& b, std::uint64_t offset,
                    std::uint64_t length);

}  // namespace kova
