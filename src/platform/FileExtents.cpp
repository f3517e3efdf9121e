/*
 * Lists where a file's bytes lie on the device and compares two such lists. ReadFileExtents pages
 * through the ioctl, up to kBatch extents a call, and SameDiskBlocks walks a range through both
 * lists, finding its place with ExtentAt. That search is binary, so the lists must stay in file
 * order. A list is a snapshot: writes made after it was read do not show in it.
 */
#include "platform/FileExtents.h"

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/Error.h"
#include "platform/FileUtil.h"

namespace kova {
namespace {

// Extents asked for per call.
constexpr unsigned kBatch = 256;

// Flags of an extent whose bytes are not simply at its physical place.
constexpr std::uint32_t kNotPlain =
    FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DELALLOC | FIEMAP_EXTENT_ENCODED | FIEMAP_EXTENT_DATA_ENCRYPTED |
    FIEMAP_EXTENT_NOT_ALIGNED | FIEMAP_EXTENT_DATA_INLINE | FIEMAP_EXTENT_DATA_TAIL | FIEMAP_EXTENT_UNWRITTEN;

// The plain extent of `extents` (in file order) that holds byte `at`;
// nullptr when none does.
const FileExtent* ExtentAt(const std::vector<FileExtent>& extents, std::uint64_t at) {
  // Finds the first extent starting after `at`; only the one before it can hold the byte. With
  // extents at 0 and 8192, each 4096 long, byte 5000 leads back to the first, whose length rules
  // it out: a hole.
  auto it = std::upper_bound(extents.begin(), extents.end(), at,
                             [](std::uint64_t value, const FileExtent& e) { return value < e.offset; });
  if (it == extents.begin()) return nullptr;
  --it;
  if (at - it->offset >= it->length || !it->plain) return nullptr;
  return &*it;
}

}  // namespace

std::vector<FileExtent> ReadFileExtents(const std::string& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) throw SystemError("Cannot open", path, errno);
  return ReadFileExtents(fd.Get(), path);
}

// The descriptor stays the caller's and is not closed here.
std::vector<FileExtent> ReadFileExtents(int fd, const std::string& path) {
  const std::size_t size = sizeof(struct fiemap) + kBatch * sizeof(struct fiemap_extent);
  // Allocated in 64-bit units, rounded up, so that the structure and the extents behind it are
  // aligned for their 64-bit fields.
  auto buffer = std::make_unique<std::uint64_t[]>((size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
  auto* map = reinterpret_cast<struct fiemap*>(buffer.get());
  std::vector<FileExtent> extents;
  std::uint64_t start = 0;
  for (;;) {
    std::memset(map, 0, size);
    map->fm_start = start;
    map->fm_length = FIEMAP_MAX_OFFSET - start;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = kBatch;
    if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) throw SystemError("Cannot list the extents of", path, errno);
    // Nothing mapped from `start` on: an empty file, or only a hole left.
    if (map->fm_mapped_extents == 0) return extents;
    bool last = false;
    const std::uint64_t asked = start;
    for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
      const struct fiemap_extent& e = map->fm_extents[i];
      const bool plain = (e.fe_flags & kNotPlain) == 0;
      extents.push_back(
          {e.fe_logical, e.fe_physical, e.fe_length, (e.fe_flags & FIEMAP_EXTENT_SHARED) != 0, plain});
      last = last || (e.fe_flags & FIEMAP_EXTENT_LAST) != 0;
      // The next call resumes where the last extent seen ends.
      start = e.fe_logical + e.fe_length;
    }
    if (last) return extents;
    // A file system that lists no progress would be asked forever.
    if (start <= asked) throw Error("Cannot list the extents of", path, "the listing does not advance");
  }
}

// An empty range gives true; a hole in either file within the range gives false.
bool SameDiskBlocks(const std::vector<FileExtent>& a, const std::vector<FileExtent>& b, std::uint64_t offset,
                    std::uint64_t length) {
  std::uint64_t at = offset;
  const std::uint64_t end = offset + length;
  while (at < end) {
    const FileExtent* x = ExtentAt(a, at);
    const FileExtent* y = ExtentAt(b, at);
    if (!x || !y) return false;
    // Extents may be cut differently in the two files, so the place of the byte is compared, not
    // their starts: offset 0 at 100000 and offset 4096 at 104096 agree on byte 4096.
    if (x->physical + (at - x->offset) != y->physical + (at - y->offset)) return false;
    // Both map on alike up to the nearer end of the two extents.
    at = std::min(x->offset + x->length, y->offset + y->length);
  }
  return true;
}

}  // namespace kova
