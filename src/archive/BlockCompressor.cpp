/*
 * Gives each worker an encoder and a checker of its own, and lets Compress return only after the
 * checker has taken the encoder's output.
 */
#include "archive/BlockCompressor.h"

#include <sched.h>

namespace kova::archive {

unsigned UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Counts the affinity mask, so a process confined to 4 of 16 processors gets 4.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return 1;
}

BlockCompressor::BlockCompressor(const SevenZipChecker& checker, unsigned workers) : checker_(checker) {
  workers_.resize(workers == 0 ? UsableProcessors() : workers);
}

BlockCompressor::~BlockCompressor() = default;

void BlockCompressor::Compress(unsigned worker, const void* data, std::size_t size, Bytes& packed,
                               BlockUse use) {
  Worker& w = workers_.at(worker);
  // Created without a lock, which holds only while no two threads use the same worker number.
  if (!w.encoder) w.encoder = std::make_unique<Lzma2Encoder>();
  if (!w.checker) w.checker = checker_.NewBlockChecker();
  w.encoder->Encode(data, size, packed, use == BlockUse::kShared ? kLzma2Dictionary : kLzma2OwnDictionary);
  w.checker->Check(packed.data(), packed.size(), Lzma2DictionaryProperty(size), data, size);
}

}  // namespace kova::archive
