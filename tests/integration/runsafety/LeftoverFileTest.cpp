// What a run leaves on the local disk: nothing half-made when packing cannot
// even start, and none of its temporary files.
#include <filesystem>

#include "support/FaultRunFixture.h"

namespace kova::test {
namespace {

using LeftoverFileTest = FaultRunFixture;

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The 7-Zip library cannot be loaded: the error ends the store loop as
// before, and the store's database and information file go with it.
TEST_F(LeftoverFileTest, PackingThatCannotStartLeavesNoStoreFiles) {
  const std::string library = hooks_ / "absent/7z.so";
  box_.SetSetting("Archive", "SevenZipLibrary", library);
  EXPECT_EQ(Run("MAG02", "complet"), 8) << Output();
  EXPECT_NE(Output().find("Splittage Base : [ERREUR] Error loading library " + library), std::string::npos)
      << Output();
  // The working copy stays after an error in the store loop; no store file does.
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"MAG02.ib.sav.tmp"});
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
