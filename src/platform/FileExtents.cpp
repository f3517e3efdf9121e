#include "platform/FileExtents.h"

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/Error.h"
#include "platform/FileUtil.h"

namespace kova {
namespace {

// Extents asked for per call.
constexpr unsigned kBatch = 256;

}  // namespace

std::vector<FileExtent> ReadFileExtents(const std::string& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) throw SystemError("Cannot open", path, errno);
  const std::size_t size = sizeof(struct fiemap) + kBatch * sizeof(struct fiemap_extent);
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
    if (::ioctl(fd.Get(), FS_IOC_FIEMAP, map) != 0)
      throw SystemError("Cannot list the extents of", path, errno);
    if (map->fm_mapped_extents == 0) return extents;
    bool last = false;
    for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
      const struct fiemap_extent& e = map->fm_extents[i];
      extents.push_back({e.fe_logical, e.fe_length, (e.fe_flags & FIEMAP_EXTENT_SHARED) != 0});
      last = last || (e.fe_flags & FIEMAP_EXTENT_LAST) != 0;
      start = e.fe_logical + e.fe_length;
    }
    if (last) return extents;
  }
}

}  // namespace kova
