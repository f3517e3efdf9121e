// The run's own folder and the names of a store's files: a folder that starts
// empty whatever an earlier run or anyone left under its name, and a time
// stamp that never names another run's archive.
#include "split/RunWorkFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/Error.h"
#include "support/TestSupport.h"

namespace kova {
namespace {

using test::FileExists;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

TEST(RunWorkFolderTest, PreparedFolderIsNewAndPrivateWhateverHadItsName) {
  TempDir dir;
  const std::string central = dir / "DOSSIER.IB";
  WriteFile(dir / "outside", "kept");
  enum class Before { kNothing, kLeftFolder, kFile, kLinkToAFolder };
  for (Before before : {Before::kNothing, Before::kLeftFolder, Before::kFile, Before::kLinkToAFolder}) {
    SCOPED_TRACE(static_cast<int>(before));
    const std::string name = dir / "DOSSIER.IB.kovasplit-work";
    std::filesystem::create_directories(dir / "elsewhere");
    WriteFile(dir / "elsewhere/K.csv", "not the run's");
    if (before == Before::kLeftFolder) {
      std::filesystem::create_directories(name + "/sub");
      WriteFile(name + "/MAG01_20240101_120000.ib", "left by a killed run");
      WriteFile(name + "/sub/x", "x");
    }
    if (before == Before::kFile) WriteFile(name, "a file");
    if (before == Before::kLinkToAFolder) std::filesystem::create_directory_symlink(dir / "elsewhere", name);

    const std::string folder = PrepareRunWorkFolder(central);

    EXPECT_EQ(folder, name + "/");
    EXPECT_EQ(folder, RunWorkFolderOf(central));
    struct stat st {};
    ASSERT_EQ(::lstat(name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0711u);
    EXPECT_TRUE(std::filesystem::is_empty(name));
    EXPECT_EQ(ReadFile(dir / "elsewhere/K.csv"), "not the run's");
    EXPECT_EQ(ReadFile(dir / "outside"), "kept");

    WriteFile(folder + "K.csv", "extract");
    RemoveRunWorkFolder(folder);
    EXPECT_FALSE(FileExists(name));
  }
  // A folder it cannot make: a clear error naming it.
  try {
    PrepareRunWorkFolder(dir / "missing/DOSSIER.IB");
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.Operation(), "Cannot prepare the run folder");
    EXPECT_EQ(e.Object(), dir / "missing/DOSSIER.IB.kovasplit-work/");
  }
}

// The store's stamp is the run's own unless that archive name is taken in
// the final folder (by a file, a folder or a link), then the next free second.
TEST(RunWorkFolderTest, FreeArchiveTimeSkipsEveryTakenName) {
  TempDir dir;
  const std::string folder = dir.Path() + "/";
  // 2024-01-01 12:00:59.999: the next seconds cross a minute.
  const TDateTime run = EncodeDateTime({2024, 1, 1, 12, 0, 59, 999});
  EXPECT_EQ(StoreFileStem("MAG.01", run), "MAG.01_20240101_120059");
  EXPECT_EQ(StoreFileStem("MAG01", NextSecond(run)), "MAG01_20240101_120100");
  const struct {
    const char* label;
    std::vector<std::string> taken;  // archive names present before
    std::string chosen;
  } cases[] = {
      {"free", {}, "MAG01_20240101_120059"},
      {"another store's name only", {"MAG02_20240101_120059.split"}, "MAG01_20240101_120059"},
      {"taken", {"MAG01_20240101_120059.split"}, "MAG01_20240101_120100"},
      {"taken twice, one a dangling link",
       {"MAG01_20240101_120059.split", "link:MAG01_20240101_120100.split"},
       "MAG01_20240101_120101"},
      {"taken by a folder", {"dir:MAG01_20240101_120059.split"}, "MAG01_20240101_120100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(dir / "f");
    std::filesystem::create_directory(dir / "f");
    for (const std::string& name : c.taken) {
      if (name.rfind("link:", 0) == 0)
        std::filesystem::create_symlink(dir / "nowhere", dir / ("f/" + name.substr(5)));
      else if (name.rfind("dir:", 0) == 0)
        std::filesystem::create_directory(dir / ("f/" + name.substr(4)));
      else
        WriteFile(dir / ("f/" + name), "another run's archive");
    }
    EXPECT_EQ(StoreFileStem("MAG01", FreeArchiveTime(folder + "f/", "MAG01", run)), c.chosen);
  }
}

}  // namespace
}  // namespace kova
