// The CRC32 of a file combined from its blocks' CRCs: the CRC32 of the whole,
// also past 4 GiB.
#include "archive/Digest.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace kova::archive {
namespace {

std::uint32_t ZlibCrc(const std::string& text) {
  return static_cast<std::uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

TEST(Crc32Combine, IsTheCrcOfTheConcatenation) {
  EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u);  // the CRC-32 check value
  const std::string text =
      "ARTICLE;12345;Libelle produit 17;\nARTICLE;99;Autre libelle;\n" + std::string(300, 'x');
  for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{5}, text.size() / 2, text.size()}) {
    SCOPED_TRACE(cut);
    const std::string a = text.substr(0, cut);
    const std::string b = text.substr(cut);
    EXPECT_EQ(Crc32Combine(Crc32(a.data(), a.size()), Crc32(b.data(), b.size()), b.size()), ZlibCrc(text));
  }
  // Blocks combined one after another, as the packer does.
  std::uint32_t crc = 0;
  for (std::size_t at = 0; at < text.size(); at += 64) {
    const std::string block = text.substr(at, 64);
    const std::uint32_t blockCrc = Crc32(block.data(), block.size());
    crc = at == 0 ? blockCrc : Crc32Combine(crc, blockCrc, block.size());
  }
  EXPECT_EQ(crc, ZlibCrc(text));
  // "KovaSplit" followed by 4 GiB + 16 zero bytes (both values from zlib's
  // crc32 over the bytes themselves): the length is not cut to 32 bits.
  EXPECT_EQ(Crc32("KovaSplit", 9), 0x49034085u);
  EXPECT_EQ(Crc32Combine(0x49034085u, 0xC9EFF1BDu, (std::uint64_t{1} << 32) + 16), 0x572142EBu);
}

}  // namespace
}  // namespace kova::archive
