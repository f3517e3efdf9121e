// Compression of blocks on every core for the block packer: one LZMA2
// encoder and one 7-Zip LZMA2 decoder per worker thread, made when the
// worker first needs them and kept for the run (their memory is reused from
// block to block); each block is decoded by 7-Zip's own decoder and compared
// with its data before it is used, so that no block 7-Zip would read differently ever reaches an
// archive.
//
// Ownership: the compressor owns the encoders; the checker must outlive it.
// Threads: Compress may run on several threads at once, each with its own
// worker number below Workers(). Failures: kova::Error.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "archive/Lzma2Encoder.h"
#include "archive/SevenZipChecker.h"

namespace kova::archive {

// Which archives will hold a block: every store's (the shared data, at the
// ratio of 7-Zip's level 3), or one archive alone (compressed faster, see
// kLzma2OwnDictionary).
enum class BlockUse { kShared, kOneArchive };

class BlockCompressor final {
 public:
  // `workers` 0: one per processor this process may run on.
  BlockCompressor(const SevenZipChecker& checker, unsigned workers = 0);
  ~BlockCompressor();
  BlockCompressor(const BlockCompressor&) = delete;
  BlockCompressor& operator=(const BlockCompressor&) = delete;

  unsigned Workers() const { return static_cast<unsigned>(workers_.size()); }

  // Compresses `size` bytes (at least one) on worker `worker` into `packed`:
  // an independent LZMA2 stream ending with its end marker, checked.
  void Compress(unsigned worker, const void* data, std::size_t size, Bytes& packed,
                BlockUse use = BlockUse::kShared);

 private:
  struct Worker {
    std::unique_ptr<Lzma2Encoder> encoder;
    std::unique_ptr<SevenZipChecker::BlockChecker> checker;
  };
  const SevenZipChecker& checker_;
  std::vector<Worker> workers_;  // entry w: worker w's only
};

// The processors this process may run on (at least 1).
unsigned UsableProcessors();

}  // namespace kova::archive
