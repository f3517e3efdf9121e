// LZMA2 compression of one block of data into an independent raw LZMA2
// stream (liblzma), with the settings of 7-Zip's level 3: a 4 MiB dictionary,
// the fast mode with the hc4 match finder and nice length 32, so that the
// ratio is the 7-Zip library's at level 3. The match finder's depth is 8, not
// 7-Zip's 16: liblzma's match finder at 16 takes about 13 % more CPU time
// than 7-Zip's encoder, at 8 about 6 % less, and the blocks come out 0.2 %
// smaller (measured on a database's pages, 4 MiB blocks, one thread each).
//
// A block that only one store's archive holds (a store's own change to the
// shared data) is compressed with a 256 KiB dictionary instead
// (kLzma2OwnDictionary): its match finder's tables then stay in the
// processor's caches, and a 4 MiB block of database pages takes about 40 %
// of the time for about 7 % more bytes, which is nothing beside an archive of
// hundreds of shared blocks, while each store's packing waits for it. The
// stream is the same LZMA2, decoded with the folder's dictionary as before.
// No dictionary is larger than the data needs (a small file gets a small
// one), and liblzma's tables follow the dictionary of each block: an encoder
// holds the memory of the last block it compressed, not of the largest.
//
// Each stream starts with a dictionary reset and ends with LZMA2's end
// marker, one 0x00 byte. Streams laid end to end, with the end marker left
// out of all but the last, form one valid LZMA2 stream that decodes to the
// blocks' data in order: this is how the block packer assembles an archive.
//
// Ownership: one encoder holds liblzma's state (about 32 MiB at the 4 MiB
// dictionary, 3 MiB at 256 KiB, reused from one block to the next).
// Threads: one thread at a time per encoder. Failures: kova::Error (liblzma
// out of memory or refusing the settings).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kova::archive {

using Bytes = std::vector<std::uint8_t>;

// The dictionary size of 7-Zip's level 3.
inline constexpr std::uint32_t kLzma2Dictionary = std::uint32_t{1} << 22;
// The dictionary of a block that one archive alone holds.
inline constexpr std::uint32_t kLzma2OwnDictionary = std::uint32_t{1} << 18;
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
  // replaced), with `dictionary` (kLzma2Dictionary or kLzma2OwnDictionary)
  // or the smallest that holds the data, whichever is smaller.
  void Encode(const void* data, std::size_t size, Bytes& out, std::uint32_t dictionary = kLzma2Dictionary);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kova::archive
