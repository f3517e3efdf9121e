// Archives made by the packaging step through the 7-Zip library: which ones
// are read back, the compression settings, names with several dots. What
// every archive holds and who can read it, for both packers:
// WriterContractTest.cpp.
#include <filesystem>
#include <optional>

#include "ArchiveTestSupport.h"
#include "platform/FilePath.h"

namespace kova::test {
namespace {

using ::testing::ElementsAre;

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

}  // namespace
}  // namespace kova::test
