// The LZMA2 dictionary byte of the block packer's folder: the property byte
// p stands for (2 | p & 1) << (p / 2 + 11) bytes; 7-Zip writes the smallest
// that holds the data, at least 4 KiB, at most level 3's 4 MiB.
#include <gtest/gtest.h>

#include "archive/Lzma2Encoder.h"

namespace kova::archive {
namespace {

TEST(Lzma2DictionaryProperty, SmallestDictionaryThatHoldsTheData) {
  const struct {
    std::uint64_t size;
    std::uint8_t property;
  } cases[] = {
      {0, 0},                        // 4 KiB, the least
      {4096, 0},                     //
      {4097, 1},                     // 6 KiB
      {6144, 1},                     //
      {6145, 2},                     // 8 KiB
      {1 << 20, 16},                 // 1 MiB
      {(3 << 20) - 1, 19},           // 3 MiB
      {(3 << 20) + 1, 20},           // 4 MiB
      {kLzma2Dictionary, 20},        // "LZMA2:22" in 7-Zip's listing
      {std::uint64_t{5} << 30, 20},  // never more than level 3's
  };
  for (const auto& c : cases) EXPECT_EQ(Lzma2DictionaryProperty(c.size), c.property) << c.size;
}

}  // namespace
}  // namespace kova::archive
