/*
 * Compresses a working copy block by block into a file beside it, then serves those blocks, or
 * smaller cuts of them, to later callers. Build does all the writing: header, blocks in file
 * order, index, commit; the descriptor it wrote with stays open for ReadPacked. Block list, pin
 * and extents are fixed once Build returns, while the sub-block slots and their byte count still
 * change, under subMutex_. Blocks are known by number throughout: block k starts at k times the
 * block size in the working copy.
 */
#include "archive/BlockCache.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "archive/BlockCompressor.h"
#include "archive/OrderedWork.h"
#include "platform/AtomicFile.h"
#include "platform/Error.h"
#include "platform/FilePath.h"

namespace kova::archive {
namespace {

constexpr char kMagic[8] = {'K', 'O', 'V', 'A', 'B', 'L', 'K', '2'};
constexpr char kEndMagic[8] = {'K', 'O', 'V', 'A', 'E', 'N', 'D', '1'};
constexpr std::size_t kHeaderSize = 64;

// Appends the low bytes of the value, least significant first, whatever the host's byte order:
// 0x1234 in 4 bytes becomes 34 12 00 00.
void Put(Bytes& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::int64_t ModifiedNanoseconds(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

struct BuiltBlock {
  Bytes packed;
  CachedBlock meta;
};

// A clone of the file open on `source`, with no name, in `folder`; an invalid
// descriptor where the file system cannot clone.
FileDescriptor PinnedClone(int source, const std::string& folder) {
  FileDescriptor pin(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (!pin.Valid()) return pin;
  if (::ioctl(pin.Get(), FICLONE, source) != 0) pin.Reset();
  return pin;
}

}  // namespace

std::string BlockCachePath(const std::string& workingCopy) { return workingCopy + ".blocks"; }

std::unique_ptr<BlockCache> BlockCache::Build(const std::string& workingCopy, std::uint32_t blockSize,
                                              BlockCompressor& compressor, const Progress& progress) {
  // Checked before anything else, since a size of 0 would divide by zero in the block count below.
  if (blockSize == 0 || blockSize > kMaxBlockSize)
    throw Error("Cannot compress", workingCopy,
                "block size " + std::to_string(blockSize) + " outside 1.." + std::to_string(kMaxBlockSize));
  FileDescriptor in(::open(workingCopy.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.Valid()) throw SystemError("Cannot open", workingCopy, errno);
  // Taken before the first read, so that a write during the compression shows in the comparison at
  // the end.
  struct stat before {};
  if (::fstat(in.Get(), &before) != 0) throw SystemError("Cannot read the attributes of", workingCopy, errno);
  ::posix_fadvise(in.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  // If a step below throws, the destructor runs with path_ still empty and unlinks nothing.
  std::unique_ptr<BlockCache> cache(new BlockCache);
  // Where the file system shares blocks: the pinned bytes and their place.
  std::vector<FileExtent> pinnedExtents;
  // The clone goes into the working copy's own folder because blocks can be shared only within one
  // file system. It has to exist before the extents are noted, so that the blocks they name are
  // already held.
  cache->pin_ = PinnedClone(in.Get(), FileDirOf(workingCopy));
  if (cache->pin_.Valid()) {
    try {
      pinnedExtents = ReadFileExtents(in.Get(), workingCopy);
    } catch (const Error&) {
      // Extents only save reading, so failing to get them does not fail the build; the hashes then
      // decide for every block.
      cache->pin_.Reset();
    }
  }
  cache->source_ = workingCopy;
  cache->blockSize_ = blockSize;
  cache->sourceSize_ = static_cast<std::uint64_t>(before.st_size);
  cache->sourceModified_ = ModifiedNanoseconds(before);
  const std::uint64_t total = cache->sourceSize_;
  // Rounds up for a shorter last block: 2500000 bytes in blocks of 1048576 make 3. An empty
  // working copy makes 0.
  const std::size_t count = static_cast<std::size_t>((total + blockSize - 1) / blockSize);

  AtomicFile file(BlockCachePath(workingCopy), 0600, ModeRule::kLessUmask, FileSync::kNoFlush,
                  FileAccess::kReadWrite);
  Bytes header(kMagic, kMagic + sizeof kMagic);
  Put(header, blockSize, 4);
  Put(header, 0, 4);
  Put(header, total, 8);
  Put(header, static_cast<std::uint64_t>(cache->sourceModified_), 8);
  // The fields take 8 + 4 + 4 + 8 + 8 = 32 bytes; zeros fill the rest, so that the first block
  // starts at byte 64.
  header.resize(kHeaderSize);
  WriteAll(file.Fd(), header.data(), header.size(), file.TemporaryPath());

  std::uint64_t offset = kHeaderSize;
  std::uint64_t done = 0;
  // One buffer per worker, picked by worker number, so that parallel calls do not share one and
  // its memory serves block after block.
  std::vector<Bytes> inputs(compressor.Workers());
  RunOrdered<BuiltBlock>(
      count, compressor.Workers(), 2 * compressor.Workers(),
      [&](std::size_t index, unsigned worker) {
        const std::uint64_t at = std::uint64_t{index} * blockSize;
        const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(blockSize, total - at));
        Bytes& data = inputs[worker];
        data.resize(size);
        if (ReadAt(in.Get(), data.data(), size, at, workingCopy) != size)
          throw Error("Cannot compress", workingCopy, "the file changed while it was compressed");
        BuiltBlock block;
        block.meta.size = static_cast<std::uint32_t>(size);
        block.meta.crc = Crc32(data.data(), size);
        block.meta.hash = Sha256(data.data(), size);
        compressor.Compress(worker, data.data(), size, block.packed);
        block.meta.packedSize = static_cast<std::uint32_t>(block.packed.size());
        block.meta.packedHash = Sha256(block.packed.data(), block.packed.size());
        return block;
      },
      [&](std::size_t, BuiltBlock&& block) {
        WriteAll(file.Fd(), block.packed.data(), block.packed.size(), file.TemporaryPath());
        // This callback relies on getting the blocks in index order: the position in blocks_ is
        // the block's number, and the offset is the sum of what was written before. A first block
        // packed into 1000 bytes lies at 64, the second at 1064.
        block.meta.offset = offset;
        offset += block.packed.size();
        cache->blocks_.push_back(block.meta);
        done += block.meta.size;
        if (progress) progress(done, total);
      });
  inputs.clear();

  Bytes index;
  for (const auto& b : cache->blocks_) {
    Put(index, b.offset, 8);
    Put(index, b.packedSize, 4);
    Put(index, b.size, 4);
    Put(index, b.crc, 4);
    index.insert(index.end(), b.packedHash.begin(), b.packedHash.end());
    index.insert(index.end(), b.hash.begin(), b.hash.end());
  }
  // Computed before the trailer is appended, so it covers the block entries alone. The variable
  // offset has by now reached the place where the index begins, and the trailer records it.
  const std::uint32_t indexCrc = Crc32(index.data(), index.size());
  Put(index, offset, 8);
  Put(index, cache->blocks_.size(), 8);
  Put(index, indexCrc, 4);
  index.insert(index.end(), kEndMagic, kEndMagic + sizeof kEndMagic);
  WriteAll(file.Fd(), index.data(), index.size(), file.TemporaryPath());

  struct stat after {};
  if (::fstat(in.Get(), &after) != 0) throw SystemError("Cannot read the attributes of", workingCopy, errno);
  // Both fstat calls ask the open descriptor, so this judges the file that was read, even if its
  // name has since passed to another.
  if (after.st_size != before.st_size || ModifiedNanoseconds(after) != cache->sourceModified_)
    throw Error("Cannot compress", workingCopy, "the file changed while it was compressed");

  if (cache->pin_.Valid()) {
    std::vector<FileExtent> after;
    try {
      after = ReadFileExtents(in.Get(), workingCopy);
    } catch (const Error&) {
      after.clear();
    }
    cache->stable_.assign(count, false);
    bool any = false;
    for (std::size_t k = 0; k < count; ++k) {
      const std::uint64_t at = std::uint64_t{k} * blockSize;
      const std::uint64_t size = std::min<std::uint64_t>(blockSize, total - at);
      // Compares only this block's byte range, so a block that moved loses its own proof and not
      // that of the others.
      cache->stable_[k] = SameDiskBlocks(pinnedExtents, after, at, size);
      any = any || cache->stable_[k];
    }
    if (any) {
      cache->sourceExtents_ = std::move(pinnedExtents);
    } else {
      // With no block provable, sourceExtents_ stays empty, which is what ExtentsKnown and
      // SameBlocksAsCompressed test before stable_ is looked at.
      cache->pin_.Reset();
      cache->stable_.clear();
    }
  }

  // A working file: the next run makes it again, so no flush to the disk.
  cache->fd_ = file.CommitKeepingOpen();
  // Set only after the commit, because a non-empty path_ makes the destructor remove the file of
  // that name.
  cache->path_ = file.Target();
  return cache;
}

BlockCache::~BlockCache() {
  fd_.Reset();
  if (!path_.empty()) ::unlink(path_.c_str());
}

void BlockCache::ReadPacked(std::size_t index, Bytes& packed) const {
  const CachedBlock& block = blocks_.at(index);
  packed.resize(block.packedSize);
  std::size_t read = 0;
  try {
    read = ReadAt(fd_.Get(), packed.data(), packed.size(), block.offset, path_);
  } catch (const Error& e) {
    // Read failures change type here so that a caller can tell a bad cache from trouble with its
    // own files.
    throw BlockCacheError(e.what());
  }
  if (read != packed.size() || Sha256(packed.data(), packed.size()) != block.packedHash)
    throw BlockCacheError("Cannot use the compressed blocks", path_,
                          "block " + std::to_string(index) + " is damaged");
}

// False means "not proven", not "different". Only the cached block's size is compared, so the
// caller has to make sure that its own block is equally long, as BlockPacker does.
bool BlockCache::SameBlocksAsCompressed(const std::vector<FileExtent>& extents, std::size_t index) const {
  if (sourceExtents_.empty() || index >= blocks_.size() || !stable_[index]) return false;
  const std::uint64_t at = std::uint64_t{index} * blockSize_;
  return SameDiskBlocks(extents, sourceExtents_, at, blocks_[index].size);
}

std::shared_ptr<const SubBlocks> BlockCache::SubBlocksOf(std::size_t index, BlockCompressor& compressor,
                                                         unsigned worker) const {
  if (index >= blocks_.size() || blocks_[index].size <= kSubBlockSize) return nullptr;
  std::shared_ptr<SubBlocksSlot> slot;
  {
    // The lock covers only finding or adding the slot. Compressing happens outside it, so callers
    // wanting other blocks need not wait.
    MutexLock lock(subMutex_);
    std::shared_ptr<SubBlocksSlot>& held = subSlots_[index];
    if (!held) held = std::make_shared<SubBlocksSlot>();
    slot = held;
  }
  // A null result counts as made and is handed to every later caller of this block. An exception
  // leaves the flag unset, so the next caller tries again.
  std::call_once(slot->made, [&] { slot->subBlocks = MakeSubBlocks(index, compressor, worker); });
  return slot->subBlocks;
}

std::shared_ptr<const SubBlocks> BlockCache::MakeSubBlocks(std::size_t index, BlockCompressor& compressor,
                                                           unsigned worker) const {
  const CachedBlock& block = blocks_[index];
  // Room for the sub-blocks, taken before compressing them: about the
  // block's compressed size, a little more for the sub-blocks' own starts.
  const std::uint64_t room = block.packedSize + block.packedSize / 4;
  {
    MutexLock lock(subMutex_);
    // Room is reserved under the same lock as the test, or two threads could both pass on the last
    // free bytes. A block of 400000 packed bytes reserves 500000; if its sub-blocks then take
    // 430000, settle leaves 430000 counted.
    if (subBytes_ + room > kSubBlocksBudget) return nullptr;
    subBytes_ += room;
  }
  std::uint64_t bytes = 0;
  // What is held in the end: the sub-blocks' bytes, or nothing.
  const auto settle = [&](bool kept) {
    MutexLock lock(subMutex_);
    subBytes_ = subBytes_ - room + (kept ? bytes : 0);
  };
  std::shared_ptr<SubBlocks> made;
  try {
    made = CutIntoSubBlocks(index, compressor, worker, bytes);
  } catch (...) {
    // Gives the whole reservation back; otherwise each failure would shrink the budget for the
    // rest of the run.
    settle(false);
    throw;
  }
  settle(made != nullptr);
  return made;
}

std::shared_ptr<SubBlocks> BlockCache::CutIntoSubBlocks(std::size_t index, BlockCompressor& compressor,
                                                        unsigned worker, std::uint64_t& bytes) const {
  const CachedBlock& block = blocks_[index];
  // The pinned bytes where there is a pin, else the working copy's; either
  // way only the bytes that were compressed into the block will do.
  Bytes data(block.size);
  try {
    FileDescriptor opened;
    int fd = pin_.Get();
    if (!pin_.Valid()) {
      opened.Reset(::open(source_.c_str(), O_RDONLY | O_CLOEXEC));
      if (!opened.Valid()) return nullptr;
      fd = opened.Get();
    }
    if (ReadAt(fd, data.data(), data.size(), std::uint64_t{index} * blockSize_, source_) != data.size())
      return nullptr;
  } catch (const Error&) {
    // No error for the caller, who can still compress the whole block from its own data.
    return nullptr;
  }
  // The working copy may have been rewritten since Build, or its name may lead to another file
  // when there is no pin.
  if (Sha256(data.data(), data.size()) != block.hash) return nullptr;
  auto made = std::make_shared<SubBlocks>();
  // A block of 100000 bytes gives three sub-blocks of 32768 and one of 1696. Entry k of hash and
  // of packed must describe the same sub-block, since JoinSubBlocks looks both up by k.
  for (std::size_t at = 0; at < data.size(); at += kSubBlockSize) {
    const std::size_t size = std::min<std::size_t>(kSubBlockSize, data.size() - at);
    made->hash.push_back(Sha256(data.data() + at, size));
    made->packed.emplace_back();
    compressor.Compress(worker, data.data() + at, size, made->packed.back());
    bytes += made->packed.back().size();
  }
  return made;
}

// Looks the file up by name, so a working copy that was removed or cannot be examined counts as
// changed.
bool BlockCache::SourceUnchanged() const {
  struct stat st {};
  return ::stat(source_.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) == sourceSize_ &&
         ModifiedNanoseconds(st) == sourceModified_;
}

}  // namespace kova::archive
