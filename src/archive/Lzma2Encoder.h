// LZMA2 compression of one block of data into an independent raw LZMA2
// stream (liblzma), with the settings of 7-Zip's level 3: a 4 MiB dictionary,
// the fast mode with the hc4 match finder, nice length 32 and depth 16, so
// that ratio and CPU time are those of the 7-Zip library at level 3.
//
// Each stream starts with a dictionary reset and ends with LZMA2's end
// marker, one 0x00 byte. Streams laid end to end, with the end marker left
// out of all but the last, form one valid LZMA2 stream that decodes to the
// blocks' data in order: this is how the block packer assembles an archive.
//
// Ownership: one encoder holds liblzma's state (about 30 MiB, reused from one
// block to the next). Threads: one thread at a time per encoder.
// Failures: kova::Error (liblzma out of memory or refusing the settings).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kova::archive {

using Bytes = std::vector<std::uint8_t>;

// The dictionary size of 7-Zip's level 3.
inline constexpr std::uint32_t kLzma2Dictionary = std::uint32_t{1} << 22;
inline constexpr std::uint8_t kLzma2EndMarker = 0x00;

// The LZMA2 dictionary property byte 7-Zip writes for a folder holding
// `totalSize` bytes: the level-3 dictionary, or less for less data (the
// smallest 2^n or 3 * 2^(n-1) that holds it, at least 4 KiB).
std::uint8_t Lzma2DictionaryProperty(std::uint64_t totalSize);

class Lzma2Encoder final {
 public:
  Lzma2Encoder();
  ~Lzma2Encoder();
  Lzma2Encoder(const Lzma2Encoder&) = delete;
  Lzma2Encoder& operator=(const Lzma2Encoder&) = delete;

  // Compresses `size` bytes (at least one) into `out` (its content
  // replaced).
  void Encode(const void* data, std::size_t size, Bytes& out);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kova::archive
