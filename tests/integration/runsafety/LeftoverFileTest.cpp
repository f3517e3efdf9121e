// What a run leaves on the local disk: nothing half-made when packing cannot
// even start, and none of its temporary files.
#include <filesystem>

#include "support/FaultRunFixture.h"

namespace kova::test {
namespace {

using LeftoverFileTest = FaultRunFixture;

// The 7-Zip library cannot be loaded: the run's preflight says so before
// anything is made, so no working copy, store database or information file
// is left.
TEST_F(LeftoverFileTest, PackingThatCannotStartLeavesNoStoreFiles) {
  const std::string library = hooks_ / "absent/7z.so";
  box_.SetSetting("Archive", "SevenZipLibrary", library);
  EXPECT_EQ(Run("MAG02", "complet"), 8) << Output();
  EXPECT_NE(Output().find("Contrôle de la bibliothèque 7-Zip : [ERREUR] Error loading library " + library),
            std::string::npos)
      << Output();
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{});
  EXPECT_TRUE(Online(Central()));

  EXPECT_EQ(Run("MAG02", "mini"), 8) << Output();
  for (const auto& name : FolderEntries()) EXPECT_FALSE(EndsWith(name, ".inf")) << name;
  EXPECT_TRUE(FtpFiles().empty());
}

// The script file and the range file's private folder are gone after the
// run; a "recupbase.ini" that another account made in the shared temporary
// folder (here a folder, which no download can replace) is not in the way.
TEST_F(LeftoverFileTest, TemporaryFilesAreTheRunsOwnAndGoWithIt) {
  const std::string theirs = box_.Folder() + "/recupbase.ini";
  std::filesystem::create_directory(theirs);
  WriteFile(theirs + "/keep", "theirs");
  ASSERT_EQ(Run("ALL", "complet"), 0) << Output();
  EXPECT_EQ(ReadFile(theirs + "/keep"), "theirs");
  for (const auto& entry : std::filesystem::directory_iterator(box_.Folder())) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.front() == '{' || name.rfind("kovasplit-", 0) == 0) << "left in TMPDIR: " << name;
  }
  EXPECT_EQ(FtpFiles().size(), kAllStores.size());
  ExpectCleanCentral(true);
}

}  // namespace
}  // namespace kova::test
