#include "archive/BlockCompressor.h"

#include <sched.h>

#include "platform/SevenZipCheck.h"

namespace kova::archive {

unsigned UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return 1;
}

BlockCompressor::BlockCompressor(const SevenZipChecker& checker, unsigned workers) : checker_(checker) {
  encoders_.resize(workers == 0 ? UsableProcessors() : workers);
}

BlockCompressor::~BlockCompressor() = default;

void BlockCompressor::Compress(unsigned worker, const void* data, std::size_t size, Bytes& packed) {
  auto& encoder = encoders_.at(worker);
  if (!encoder) encoder = std::make_unique<Lzma2Encoder>();
  encoder->Encode(data, size, packed);
  checker_.CheckLzma2Block(packed.data(), packed.size(), Lzma2DictionaryProperty(size), data, size);
}

}  // namespace kova::archive
