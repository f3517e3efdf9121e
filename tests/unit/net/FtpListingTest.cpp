// Listings of the FTP servers the stores' deposits meet, parsed into names
// and kinds.
#include "net/FtpListing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kova {
namespace {

// Feeds listing text in several server dialects to ParseFtpListing and compares the entries it
// returns. The parameterised cases check names and kinds in listing order; a separate table checks
// sizes, one line at a time. Lines that fit no known format must give no entry at all, rather than
// one with a guessed kind.
constexpr auto kDir = FtpEntryKind::kDirectory;
constexpr auto kFile = FtpEntryKind::kFile;
constexpr auto kLink = FtpEntryKind::kLink;
constexpr auto kOther = FtpEntryKind::kOther;

struct Expected {
  std::string name;
  FtpEntryKind kind;
};

// The label becomes part of the test's name, so it must be unique and hold only letters, digits or
// underscores.
struct ListingCase {
  const char* label;
  std::string listing;
  std::vector<Expected> entries;
};

class FtpListingTest : public ::testing::TestWithParam<ListingCase> {};

TEST_P(FtpListingTest, Parses) {
  auto entries = ParseFtpListing(GetParam().listing);
  // The counts must match before the loop, which indexes both lists with the same i.
  ASSERT_EQ(entries.size(), GetParam().entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].name, GetParam().entries[i].name) << i;
    EXPECT_EQ(entries[i].kind, GetParam().entries[i].kind) << i;
  }
}

// The cases aim at ambiguous columns. With owner "jan" and group "12", the text "jan 12 4096"
// could pass for a date, yet the real one follows the size. A date inside a name belongs to the
// name, and repeated spaces in it are kept. A link's name ends before " -> ". The "total" line,
// and a folder line whose name is empty, give no entry.
INSTANTIATE_TEST_SUITE_P(
    Dialects, FtpListingTest,
    ::testing::Values(
        ListingCase{"ProFTPD",
                    "total 12\r\n"
                    "drwxr-xr-x   2 ftp      ftp          4096 Jan 15 10:20 dossier\r\n"
                    "-rw-r--r--   1 ftp      ftp       1048576 Dec 31  2023 MAG01_20231231_235959.split\r\n"
                    "drwxr-xr-x   2 ftp      ftp          4096 Mar  3 09:05 mon dossier  deux\r\n",
                    {{"dossier", kDir}, {"MAG01_20231231_235959.split", kFile}, {"mon dossier  deux", kDir}}},
        ListingCase{"VsftpdNumericOwners",
                    "drwxrwxr-x    3 1001     1001         4096 Feb 29 23:59 dossier\n"
                    "-rw-------    1 1001     1001            0 Feb 01 00:00 dossier.txt\n",
                    {{"dossier", kDir}, {"dossier.txt", kFile}}},
        ListingCase{"NoGroupColumn",
                    "drwxr-xr-x   1 owner        4096 Dec 16 07:44 dossier\r\n"
                    "-rwxr-xr-x   1 owner           2 Dec 16 07:44 file with space\r\n",
                    {{"dossier", kDir}, {"file with space", kFile}}},
        ListingCase{
            "OwnerNamedLikeAMonth", "drwxr-xr-x 2 jan 12 4096 Jan 01 12:00 dossier\r\n", {{"dossier", kDir}}},
        ListingCase{"NameLookingLikeADate",
                    "-rw-r--r-- 1 ftp ftp 10 Jan 01 12:00 Jan 01 2020 rapport\r\n",
                    {{"Jan 01 2020 rapport", kFile}}},
        ListingCase{"AclMarksAndLinks",
                    "drwxr-xr-x+  4 root root 4096 Jun  1 12:00 dossier\r\n"
                    "lrwxrwxrwx   1 root root    7 Jun  1 12:00 lien -> dossier\r\n"
                    "srwxrwxrwx   1 root root    0 Jun  1 12:00 socket\r\n",
                    {{"dossier", kDir}, {"lien", kLink}, {"socket", kOther}}},
        ListingCase{
            "LongIsoDates", "drwxr-xr-x 2 user group 4096 2024-01-15 10:20 dossier\n", {{"dossier", kDir}}},
        ListingCase{"IisDos",
                    "02-05-13  02:41PM       <DIR>          aspnet_client\r\n"
                    "01-16-2024  10:20AM                  689 iisstart.htm\r\n"
                    "01-16-24  10:20AM       <DIR>          dossier avec blancs\r\n",
                    {{"aspnet_client", kDir}, {"iisstart.htm", kFile}, {"dossier avec blancs", kDir}}},
        ListingCase{"Eplf",
                    "+i8388621.29609,m824255902,/,\tdossier\r\n"
                    "+i8388621.44468,m839956783,r,s10376,\tRFCEPLF\r\n",
                    {{"dossier", kDir}, {"RFCEPLF", kFile}}},
        // Nothing unknown may pass for a folder.
        ListingCase{"UnknownLinesSkipped",
                    "\r\n"
                    "garbage line\r\n"
                    "drwxr-xr-x dossier\r\n"
                    "dossier\r\n"
                    "drwxr-xr-x   2 ftp ftp 4096 Jan 15 10:20 \r\n"
                    "-rw-r--r--   1 ftp ftp   12 Jan 15 10:20 vrai\r\n",
                    {{"vrai", kFile}}},
        ListingCase{"Empty", "", {}}),
    [](const auto& info) { return std::string(info.param.label); });

// The size a line gives, where the deposit checks an upload against it.
TEST(FtpListingSizeTest, SizeColumnIsReadWhereTheLineHasOne) {
  // A size of -1 means that the line gives none that can be used: a DOS folder, an EPLF line
  // without an s fact, or a number too large for int64_t. 5368709120 is above the 32-bit range and
  // must come through whole.
  const struct {
    const char* line;
    int64_t size;
  } cases[] = {
      {"-rw-r--r--   1 ftp      ftp       1048576 Dec 31  2023 .MAG01.split.part", 1048576},
      {"-rwxr-xr-x   1 owner     5368709120 Dec 16 07:44 big file", 5368709120},
      {"-rw-r--r-- 1 ftp ftp 0 Jan 01 12:00 empty", 0},
      {"01-16-2024  10:20AM                  689 iisstart.htm", 689},
      {"02-05-13  02:41PM       <DIR>          aspnet_client", -1},
      {"+i8388621.44468,m839956783,r,s10376,\tRFCEPLF", 10376},
      {"+r,\tno size", -1},
      {"-rw-r--r-- 1 ftp ftp 99999999999999999999 Jan 01 12:00 too large", -1},
  };
  for (const auto& c : cases) {
    auto entries = ParseFtpListing(c.line);
    // An unusable size does not cost the entry: the line still yields its name and kind, with size
    // -1. The lines here also have no line ending, so the last line of a listing may lack one.
    ASSERT_EQ(entries.size(), 1u) << c.line;
    EXPECT_EQ(entries[0].size, c.size) << c.line;
  }
}

}  // namespace
}  // namespace kova
