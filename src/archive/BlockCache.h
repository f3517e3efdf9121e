// The working copy of a complete split compressed once, block by block, so
// that each store's archive reuses the blocks its database shares with it.
//
// The cache file lies beside the working copy ("<working copy>.blocks"; the
// run journal's recovery knows the name). It is written under a temporary
// name and renamed once whole; it holds a header (block size, the working
// copy's size and modification time), the compressed blocks one after the
// other, and an index: per block its offset, compressed size, size, CRC32 of
// its data, SHA-256 of its compressed bytes and SHA-256 of its data. Only the
// index stays in memory; the compressed blocks are read back, through the
// descriptor that wrote them (never the file's name again, which another
// file may have taken meanwhile), when an archive needs them, and each is
// checked against its SHA-256 first.
//
// Each block of B bytes (the last one shorter) is an independent LZMA2
// stream compressed on all cores and checked by 7-Zip's decoder
// (BlockCompressor). A stale cache is never used, and what makes that hold
// is the per-block hashes: every store archive compares the SHA-256 of each
// of its blocks with the cached block's before it takes the compressed
// bytes (BlockPacker), so a block that differs from its cached one, for
// whatever reason, is compressed anew. The tie to the working copy's size
// and modification time (SourceUnchanged, and a change during compression
// failing the build) only drops a cache that has become useless early; it
// proves nothing, since a rewrite that puts the time back passes it.
//
// Where the file system shares blocks (XFS, btrfs), the cache can also prove
// a store block equal without reading it. Build first clones the working
// copy into a file of its own with no name (the pin: shared blocks are never
// written in place, so the pinned blocks keep their bytes while it is open),
// notes the working copy's extents, compresses, and notes them again: a block
// whose disk blocks were the same before and after was compressed from the
// pinned bytes. A store copy made by reference from the working copy then
// holds a block's compressed bytes when it maps that block to the same disk
// blocks (SameBlocksAsCompressed), the pages its database server wrote having
// been given blocks of their own. Elsewhere no block is proven this way and
// the hashes decide.
//
// A block that a store changed is compressed anew for its archive, but its
// database server writes the same few pages in every store (the header, the
// generators, the parameters). So the first time a store changes a block,
// the cache also cuts that block of the working copy into sub-blocks of
// kSubBlockSize bytes, each compressed on its own (SubBlocksOf, kept in
// memory up to kSubBlocksBudget compressed bytes for the run); from then on
// a store's changed block takes the sub-blocks whose bytes it shares (their
// SHA-256 equal) and compresses only the others. Sub-blocks are LZMA2
// streams like the blocks: laid end to end they decode to the block.
//
// Ownership: the object owns the cache file and removes it on destruction.
// Threads: Build runs on the calling thread (plus the compressor's workers;
// the progress callback runs on the calling thread); ReadPacked and
// SubBlocksOf may be called from several threads at once. Failures:
// kova::Error; a failed build leaves no file.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "archive/Digest.h"
#include "archive/Lzma2Encoder.h"
#include "platform/Error.h"
#include "platform/FileExtents.h"
#include "platform/FileUtil.h"
#include "platform/Mutex.h"

namespace kova::archive {

class BlockCompressor;

// The cache file cannot be read back or is damaged: it must not be used any
// more.
class BlockCacheError : public Error {
 public:
  using Error::Error;
};

// The largest block size Build takes: a block's compressed size (its size
// plus LZMA2's few bytes of overhead for incompressible data) then fits the
// 32-bit CachedBlock::packedSize and the cache file's index.
inline constexpr std::uint32_t kMaxBlockSize = std::uint32_t{64} << 20;

struct CachedBlock {
  std::uint64_t offset = 0;      // of the compressed bytes in the cache file
  std::uint32_t packedSize = 0;  // at most kMaxBlockSize plus LZMA2's overhead
  std::uint32_t size = 0;
  std::uint32_t crc = 0;      // of the block's data
  Sha256Digest packedHash{};  // of the compressed bytes
  Sha256Digest hash{};        // of the block's data
};

// The size of a sub-block: the largest database page, so that no page
// straddles two sub-blocks (a block size is a multiple of it).
inline constexpr std::uint32_t kSubBlockSize = std::uint32_t{32} << 10;
// The compressed bytes of sub-blocks a cache holds at most.
inline constexpr std::uint64_t kSubBlocksBudget = std::uint64_t{8} << 20;

// A block cut into sub-blocks of kSubBlockSize bytes (the last one shorter).
struct SubBlocks {
  std::vector<Bytes> packed;       // each an independent LZMA2 stream, with its end marker
  std::vector<Sha256Digest> hash;  // of each sub-block's data
};

// The cache file of a working copy.
std::string BlockCachePath(const std::string& workingCopy);

class BlockCache final {
 public:
  // Bytes compressed so far and the total; may throw to stop the build.
  using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

  // Compresses `workingCopy` in blocks of `blockSize` bytes into the cache
  // file. Throws kova::Error when `blockSize` is 0 or above kMaxBlockSize,
  // the working copy cannot be read or changes meanwhile, or the cache
  // cannot be written (a full disk).
  static std::unique_ptr<BlockCache> Build(const std::string& workingCopy, std::uint32_t blockSize,
                                           BlockCompressor& compressor, const Progress& progress);
  ~BlockCache();
  BlockCache(const BlockCache&) = delete;
  BlockCache& operator=(const BlockCache&) = delete;

  const std::string& Path() const { return path_; }
  std::uint32_t BlockSize() const { return blockSize_; }
  std::uint64_t SourceSize() const { return sourceSize_; }
  const std::vector<CachedBlock>& Blocks() const { return blocks_; }
  // The compressed bytes of block `index`, checked against their SHA-256.
  void ReadPacked(std::size_t index, Bytes& packed) const;
  // Whether the working copy still has the size and modification time it had
  // when it was compressed. A cheap early test, not a proof (see above).
  bool SourceUnchanged() const;
  // Whether the working copy's blocks were pinned and their extents known,
  // so that SameBlocksAsCompressed can prove anything.
  bool ExtentsKnown() const { return !sourceExtents_.empty(); }
  // Whether block `index` of a file whose extents are `extents` (read after
  // the file was last written) is on the very disk blocks that were
  // compressed into block `index`.
  bool SameBlocksAsCompressed(const std::vector<FileExtent>& extents, std::size_t index) const;
  // Block `index` of the working copy in sub-blocks, compressed on `worker`
  // of `compressor` the first time it is asked for (the other callers wait
  // for it). Null when the block is no larger than a sub-block, when the
  // working copy no longer holds the bytes that were compressed into it, or
  // when the sub-blocks already held take kSubBlocksBudget. Throws
  // kova::Error when the compression fails.
  std::shared_ptr<const SubBlocks> SubBlocksOf(std::size_t index, BlockCompressor& compressor,
                                               unsigned worker) const KOVA_EXCLUDES(subMutex_);

 private:
  struct SubBlocksSlot {
    std::once_flag made;
    std::shared_ptr<const SubBlocks> subBlocks;
  };
  std::shared_ptr<const SubBlocks> MakeSubBlocks(std::size_t index, BlockCompressor& compressor,
                                                 unsigned worker) const KOVA_EXCLUDES(subMutex_);
  // The sub-blocks of block `index` and their compressed size in `bytes`;
  // null when the working copy cannot give the block's bytes as compressed.
  std::shared_ptr<SubBlocks> CutIntoSubBlocks(std::size_t index, BlockCompressor& compressor, unsigned worker,
                                              std::uint64_t& bytes) const;

  BlockCache() = default;

  std::string source_;
  std::string path_;
  FileDescriptor fd_;  // the one that wrote the cache file
  std::uint32_t blockSize_ = 0;
  std::uint64_t sourceSize_ = 0;
  std::int64_t sourceModified_ = 0;  // nanoseconds since the epoch
  std::vector<CachedBlock> blocks_;
  // The pin, the working copy's extents once pinned, and per block whether it
  // kept its disk blocks while it was compressed.
  FileDescriptor pin_;
  std::vector<FileExtent> sourceExtents_;
  std::vector<bool> stable_;
  // The blocks asked for in sub-blocks, and the compressed bytes they hold.
  mutable Mutex subMutex_;
  mutable std::map<std::size_t, std::shared_ptr<SubBlocksSlot>> subSlots_ KOVA_GUARDED_BY(subMutex_);
  mutable std::uint64_t subBytes_ KOVA_GUARDED_BY(subMutex_) = 0;
};

}  // namespace kova::archive
