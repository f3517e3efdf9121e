// The 7z header of the block packer's archives, byte for byte: two empty
// files, one with a modification time, one named outside ASCII. The
// expected bytes were checked by 7z itself (`7z l -slt` lists "a" with its
// time and "é" with its Unix mode from such an archive).
#include "archive/SevenZipHeader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kova::archive {
namespace {

std::vector<std::uint8_t> BytesOf(const std::string& text) { return {text.begin(), text.end()}; }

TEST(SevenZipHeaderBytes, EmptyFilesWithNamesTimesAndAttributes) {
  ArchiveEntry a = ArchiveEntry::File("/x/a");
  a.attributes = 0x20;
  a.modified = {true, 0x01DA3CB12B5C8000};
  ArchiveEntry e = ArchiveEntry::File("/x/\xC3\xA9");  // "é"
  e.attributes = 0x81A48020;                           // archive, Unix extension, mode 0100644
  const std::string header = SevenZipHeaderBytes({a, e}, SevenZipFolder{});

  const std::vector<std::uint8_t> expected = {
      0x01,                                            // header
      0x05, 0x02,                                      // files info, 2 files
      0x0E, 0x01, 0xC0,                                // empty streams: both
      0x0F, 0x01, 0xC0,                                // empty files: both
      0x11, 0x09, 0x00, 0x61, 0x00, 0x00, 0x00,        // names, not external: "a"
      0xE9, 0x00, 0x00, 0x00,                          // "é" in UTF-16LE
      0x14, 0x0B, 0x00, 0x80, 0x00,                    // modification times: the first only
      0x00, 0x80, 0x5C, 0x2B, 0xB1, 0x3C, 0xDA, 0x01,  //
      0x15, 0x0A, 0x01, 0x00,                          // attributes, all defined
      0x20, 0x00, 0x00, 0x00, 0x20, 0x80, 0xA4, 0x81,  //
      0x00,                                            // end of files info
      0x00};                                           // end of header
  EXPECT_EQ(BytesOf(header), expected);

  // The signature header points at it: offset 0 (no packed stream), its
  // size and CRC32, and the CRC32 of those 20 bytes.
  const auto signature = SevenZipSignatureHeader(0, header);
  const std::array<std::uint8_t, kSignatureHeaderSize> expectedSignature = {
      0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C, 0x00, 0x04, 0xFA, 0xD7, 0xFC, 0xE4, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x2F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF2, 0x0A, 0x0D, 0x5D};
  EXPECT_EQ(signature, expectedSignature);

  // No entries: no header at all, as 7-Zip writes an empty archive.
  EXPECT_EQ(SevenZipHeaderBytes({}, SevenZipFolder{}), "");
}

// Names and passwords reach the library as UTF-16 code units: pairs above
// U+FFFF, U+FFFD for what is not UTF-8, and back again.
TEST(LibraryString, Utf8ToUtf16AndBack) {
  const struct {
    std::string utf8;
    std::wstring units;
    std::string back;
  } cases[] = {
      {"MAG01.ib", L"MAG01.ib", "MAG01.ib"},
      {"p\xC3\xA4\xE2\x82\xAC", {L'p', 0xE4, 0x20AC}, "p\xC3\xA4\xE2\x82\xAC"},
      {"\xF0\x9F\x94\x91", {0xD83D, 0xDD11}, "\xF0\x9F\x94\x91"},
      {"p\xE9ss", {L'p', 0xFFFD, L's', L's'}, "p\xEF\xBF\xBDss"},
      {"\xC0\xAF/", {0xFFFD, L'/'}, "\xEF\xBF\xBD/"},  // an overlong "/": one U+FFFD
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    const std::wstring units = ToLibraryString(c.utf8);
    EXPECT_EQ(units, c.units);
    EXPECT_EQ(FromLibraryString(units.c_str()), c.back);
  }
  const wchar_t lone[] = {L'a', 0xD800, L'b', 0};
  EXPECT_EQ(FromLibraryString(lone),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(FromLibraryString(nullptr), "");
}

}  // namespace
}  // namespace kova::archive
