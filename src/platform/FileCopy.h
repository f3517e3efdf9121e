// Copy of a whole file through the kernel, for database files.
//
// Where the source and the destination are on one file system that can share
// blocks between files (XFS, btrfs), the copy is made by reference (the
// FICLONE ioctl): it takes milliseconds whatever the size, and the two files
// share their blocks until one of them is written (the file system then
// gives the written range blocks of its own). Elsewhere (ext4, tmpfs,
// another file system: EXDEV, EOPNOTSUPP, EINVAL, ENOTTY) the bytes are
// copied, and the data never pass through a user-space buffer: copy_file_range moves them
// inside the kernel (a reflink or a server-side copy where the file system can),
// and sendfile takes over when copy_file_range cannot work between the two
// file systems. The copy is written under a temporary name beside the
// destination, given the source's owner, group and mode (the database server
// runs as its own user and must be able to open the copy) and only then
// renamed over the destination. So the destination holds either its old
// content or a complete copy, never a half file. The copy is not forced to the
// disk (no fsync): the copies made by a run are working files that the next
// run makes again, while the central database is shut down for as long as its
// copy takes.
//
// Threads: any thread; no shared state.
// Failures: throws kova::Error naming the file and carrying the system's
// message: source missing or not a regular file, destination folder missing,
// disk full, owner or mode that cannot be given, a copy shorter than the
// source, a source that changed while it was copied. The temporary file is
// removed and the destination is left as it was.
#pragma once

#include <cstdint>
#include <string>

namespace kova {

enum class CopyMethod {
  kReference,  // FICLONE: the copy shares the source's blocks
  kBytes,      // copy_file_range or sendfile
};

// "par référence (reflink)" or "octet par octet", for the log.
const char* CopyMethodText(CopyMethod method);

// Copies `source` to `destination`, replacing it. Returns the bytes copied;
// `method`, when given, receives how.
std::uint64_t KernelCopyFile(const std::string& source, const std::string& destination,
                             CopyMethod* method = nullptr);

}  // namespace kova
