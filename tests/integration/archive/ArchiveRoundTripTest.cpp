// Archives made by the packaging step, read back by the 7z command line and by
// py7zr: names, encryption, content, times, compression settings.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>

#include "ArchiveTestSupport.h"
#include "archive/SevenZipWriter.h"
#include "platform/FilePath.h"

namespace kova::test {
namespace {

using ::testing::ElementsAre;

std::string LocalTime(time_t t) {
  char text[32];
  struct tm parts {};
  localtime_r(&t, &parts);
  strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

TEST_F(ArchiveTest, CompleteArchiveRoundTrip) {
  const std::string db = dir_ / "MAG02_20240101_120000.ib";
  const std::string inf = dir_ / "MAG02_20240101_120000.inf";
  WriteDatabase(db, 3 << 20);
  WriteFile(inf, "[SPLIT]\r\nSENDER=MAG02\r\n");
  const time_t mtime = 1704110400;  // 2024-01-01 12:00:00 UTC
  struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, db.c_str(), times, 0), 0);

  const std::string archive = thread_.Etape_ZipFile(db, inf, 2);

  EXPECT_EQ(archive, dir_ / "MAG02_20240101_120000.split");
  EXPECT_THAT(statuses_,
              ElementsAre("Compression fichier 2/5 : [En Cours]", "Compression fichier 2/5 : [OK]"));
  EXPECT_EQ(thread_.NbError(), 0);
  // A whole store database: no access for other accounts, whatever the umask.
  struct stat st {};
  ASSERT_EQ(::stat(archive.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // The packed files stay; no temporary file is left beside the archive.
  EXPECT_THAT(FolderContent(), ElementsAre("MAG02_20240101_120000.ib", "MAG02_20240101_120000.inf",
                                           "MAG02_20240101_120000.split"));

  // Names and properties are readable without the password; contents are
  // encrypted.
  Listing listing = List7z(archive);
  ASSERT_EQ(listing.size(), 2u);
  const auto& dbEntry = listing["MAG02_20240101_120000.ib"];
  const auto& infEntry = listing["MAG02_20240101_120000.inf"];
  EXPECT_EQ(dbEntry.at("Size"), std::to_string(3 << 20));
  EXPECT_EQ(dbEntry.at("Encrypted"), "+");
  EXPECT_EQ(infEntry.at("Encrypted"), "+");
  EXPECT_NE(dbEntry.at("Method").find("7zAES"), std::string::npos);
  EXPECT_EQ(dbEntry.at("Modified").substr(0, 19), LocalTime(mtime));
  EXPECT_NE(dbEntry.at("Attributes").find("-rw-"), std::string::npos);
  struct statx stx {};
  if (::statx(AT_FDCWD, db.c_str(), 0, STATX_BTIME, &stx) == 0 && (stx.stx_mask & STATX_BTIME)) {
    EXPECT_EQ(dbEntry.at("Created").substr(0, 19), LocalTime(stx.stx_btime.tv_sec));
  }
  EXPECT_THAT(Py7zrNames(archive), ElementsAre("MAG02_20240101_120000.ib", "MAG02_20240101_120000.inf"));

  // The right password tests and extracts the same bytes; a wrong one fails.
  std::string output;
  EXPECT_EQ(Run7z({"t", std::string("-p") + kTestPassword, archive}, &output), 0) << output;
  EXPECT_NE(Run7z({"t", "-pwrong", archive}, &output), 0);
  const std::string out = dir_ / "out";
  ASSERT_EQ(Run7z({"x", std::string("-p") + kTestPassword, "-o" + out, archive}, &output), 0) << output;
  EXPECT_EQ(ReadFile(out + "/MAG02_20240101_120000.ib"), ReadFile(db));
  EXPECT_EQ(ReadFile(out + "/MAG02_20240101_120000.inf"), ReadFile(inf));

  ExpectPy7zrReads(archive, kTestPassword,
                   {{"MAG02_20240101_120000.ib", db}, {"MAG02_20240101_120000.inf", inf}}, "vu%dar4q");
}

// The library reads back the run's first archive that it packs (a failed
// packing does not count), then no other unless Archive/VerifyFull=1.
TEST_F(ArchiveTest, TheRunsFirstArchiveIsReadBack) {
  for (const std::optional<std::string>& verifyFull :
       {std::optional<std::string>(), std::optional<std::string>("1")}) {
    SCOPED_TRACE(verifyFull.value_or("unset"));
    ScopedEnv setting("KOVASPLIT_VERIFYFULL", verifyFull);
    DirectUiBridge bridge;
    TSplitThread thread(true, nullptr, nullptr, nullptr, bridge);
    thread.set_sBases("MAG01\nMAG02\nMAG03");
    EXPECT_TRUE(thread.ArchiveNeedsReadBack());
    const std::string folderDb = dir_ / "MAG01_20240101_120000.ib";
    std::filesystem::create_directory(folderDb);  // cannot be packed
    EXPECT_EQ(thread.Etape_ZipFile(folderDb, dir_ / "MAG01_20240101_120000.inf", 1), "");
    EXPECT_TRUE(thread.ArchiveNeedsReadBack());
    std::filesystem::remove(folderDb);
    for (int store = 2; store <= 3; ++store) {
      const std::string db = dir_ / ("MAG0" + std::to_string(store) + "_20240101_120000.ib");
      WriteDatabase(db, 100000);
      WriteFile(ChangeFileExt(db, ".inf"), "info");
      ASSERT_NE(thread.Etape_ZipFile(db, ChangeFileExt(db, ".inf"), store), "");
      EXPECT_EQ(thread.ArchiveNeedsReadBack(), verifyFull.has_value());
    }
    EXPECT_EQ(thread.NbError(), 1);
  }
}

// The library gets level 3 and the 7z defaults, as `7z a -mx=3` does: the
// method line (filter, dictionary size) of both archives is the same.
TEST_F(ArchiveTest, CompressionSettingsMatchTheCommandLine) {
  const std::string db = dir_ / "MAG01_20240101_120000.ib";
  WriteDatabase(db, 6 << 20);
  WriteFile(dir_ / "none.inf", "info");
  const std::string archive = thread_.Etape_ZipFile(db, dir_ / "none.inf", 1);
  ASSERT_FALSE(archive.empty());
  std::string output;
  const std::string reference = dir_ / "reference.7z";
  ASSERT_EQ(Run7z({"a", "-t7z", "-mx=3", "-mtc=on", "-pother", reference, db}, &output), 0) << output;
  EXPECT_EQ(List7z(archive).begin()->second.at("Method"), List7z(reference).begin()->second.at("Method"));
}

TEST_F(ArchiveTest, NamesWithSeveralDotsKeepAllButTheLastExtension) {
  const std::string db = dir_ / "MAG.01_20240101_120000.ib";
  const std::string inf = dir_ / "MAG.01_20240101_120000.inf";
  WriteFile(db, "database");
  WriteFile(inf, "info");
  EXPECT_EQ(thread_.Etape_ZipFile(db, inf, 1), dir_ / "MAG.01_20240101_120000.split");
  EXPECT_THAT(Py7zrNames(dir_ / "MAG.01_20240101_120000.split"),
              ElementsAre("MAG.01_20240101_120000.ib", "MAG.01_20240101_120000.inf"));
}

// Names and password outside ASCII go to the library as UTF-16, with
// surrogate pairs above U+FFFF. (py7zr cannot decode surrogate pairs in
// names, so 7z reads the name back and py7zr the content.)
TEST_F(ArchiveTest, UnicodeNamesAndPassword) {
  const std::string password = "pässwörd€\xF0\x9F\x94\x91";
  archivePassword_.Set(password);
  const std::string db = dir_ / "MAGé_20240101_120000.ib";
  const std::string inf = dir_ / "MAGé_\xF0\x9F\x98\x80.inf";
  WriteFile(db, "données");
  WriteFile(inf, "info");
  const std::string archive = thread_.Etape_ZipFile(db, inf, 1);
  ASSERT_EQ(archive, dir_ / "MAGé_20240101_120000.split");
  Listing listing = List7z(archive);
  EXPECT_EQ(listing.count("MAGé_20240101_120000.ib"), 1u);
  EXPECT_EQ(listing.count("MAGé_\xF0\x9F\x98\x80.inf"), 1u);
  std::string output;
  EXPECT_EQ(Run7z({"t", "-p" + password, archive}, &output), 0) << output;

  const std::string single = dir_ / "single.split";
  archive::SevenZipWriter writer("");
  writer.AddFile(db, "MAGé_20240101_120000.ib");
  writer.SetPassword(password);
  writer.WriteTo(single);
  ExpectPy7zrReads(single, password, {{"MAGé_20240101_120000.ib", db}}, kTestPassword);
}

}  // namespace
}  // namespace kova::test
