#include "archive/Lzma2Encoder.h"

#include <lzma.h>

#include <algorithm>
#include <string>

#include "platform/Error.h"

namespace kova::archive {
namespace {

std::string LzmaText(lzma_ret ret) {
  switch (ret) {
    case LZMA_MEM_ERROR:
      return "out of memory";
    case LZMA_OPTIONS_ERROR:
      return "settings refused";
    case LZMA_BUF_ERROR:
      return "no progress";
    default:
      return "error " + std::to_string(static_cast<int>(ret));
  }
}

// The dictionary size that a property byte stands for (LZMA2's coding).
std::uint64_t DictionaryOf(std::uint8_t property) {
  return std::uint64_t{2 | (property & 1u)} << (property / 2 + 11);
}

}  // namespace

std::uint8_t Lzma2DictionaryProperty(std::uint64_t totalSize) {
  const std::uint64_t wanted =
      std::min<std::uint64_t>(kLzma2Dictionary, std::max<std::uint64_t>(totalSize, 4096));
  std::uint8_t property = 0;
  while (DictionaryOf(property) < wanted) ++property;
  return property;
}

struct Lzma2Encoder::Impl {
  lzma_stream stream = LZMA_STREAM_INIT;
  Bytes scratch;  // the output of one block, reused from block to block
  lzma_options_lzma options{};
  lzma_filter filters[2]{};

  Impl() {
    if (lzma_lzma_preset(&options, 3)) throw Error("Cannot set up LZMA2", "", "preset refused");
    options.dict_size = kLzma2Dictionary;
    options.lc = 3;
    options.lp = 0;
    options.pb = 2;
    options.mode = LZMA_MODE_FAST;
    options.mf = LZMA_MF_HC4;
    options.nice_len = 32;
    options.depth = 8;
    filters[0] = {LZMA_FILTER_LZMA2, &options};
    filters[1] = {LZMA_VLI_UNKNOWN, nullptr};
  }
  ~Impl() { lzma_end(&stream); }
};

Lzma2Encoder::Lzma2Encoder() : impl_(std::make_unique<Impl>()) {}

Lzma2Encoder::~Lzma2Encoder() = default;

void Lzma2Encoder::Encode(const void* data, std::size_t size, Bytes& out, std::uint32_t dictionary) {
  lzma_stream& s = impl_->stream;
  // liblzma keeps its tables while the dictionary stays, and makes them anew
  // for another.
  impl_->options.dict_size = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(dictionary, DictionaryOf(Lzma2DictionaryProperty(size))));
  lzma_ret ret = lzma_raw_encoder(&s, impl_->filters);
  if (ret != LZMA_OK) throw Error("Cannot set up LZMA2", "", LzmaText(ret));
  // Incompressible data is stored in chunks of at most 64 KiB with a 3-byte
  // header; the rest is a margin.
  Bytes& scratch = impl_->scratch;
  scratch.resize(std::max(scratch.size(), size + (size / 65536 + 1) * 3 + 64));
  s.next_in = static_cast<const std::uint8_t*>(data);
  s.avail_in = size;
  s.next_out = scratch.data();
  s.avail_out = scratch.size();
  for (;;) {
    ret = lzma_code(&s, LZMA_FINISH);
    if (ret == LZMA_STREAM_END) break;
    if (ret != LZMA_OK) throw Error("Cannot compress a block", "", LzmaText(ret));
    if (s.avail_out == 0) {
      const std::size_t done = scratch.size();
      scratch.resize(done + done / 8 + 4096);
      s.next_out = scratch.data() + done;
      s.avail_out = scratch.size() - done;
    }
  }
  // The block keeps only what it needs: a few of them wait to be written.
  out.assign(scratch.begin(), scratch.end() - static_cast<std::ptrdiff_t>(s.avail_out));
}

}  // namespace kova::archive
