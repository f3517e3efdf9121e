// Who besides us may change a program or library: the file, its folder, and
// for a link the file it leads to and that file's folder.
#include "platform/FileTrust.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/FileUtil.h"
#include "support/TestSupport.h"

namespace kova {
namespace {

using test::TempDir;
using test::WriteFile;

// One layout of a file in a folder, with the modes each is given and the verdict expected. When
// both are writable the wider access decides: folder 0775 with file 0757 is judged by the file,
// since its last digit lets everyone write.
struct TrustCase {
  const char* label;
  unsigned folderMode;
  unsigned fileMode;
  bool throughLink;  // judged through a link in a private folder
  FileTrust expected;
  // Says which path the check must report as writable; empty when the verdict is kTrusted.
  const char* writable;  // "folder", "file" or ""
};

TEST(FileTrustTest, JudgesTheFileAndItsFolder) {
  const TrustCase cases[] = {
      {"Private", 0755, 0755, false, FileTrust::kTrusted, ""},
      {"FileGroupWritable", 0755, 0775, false, FileTrust::kGroupWritable, "file"},
      {"FolderGroupWritable", 0775, 0755, false, FileTrust::kGroupWritable, "folder"},
      {"FileWorldWritable", 0755, 0777, false, FileTrust::kOthersWritable, "file"},
      {"FolderWorldWritable", 0777, 0755, false, FileTrust::kOthersWritable, "folder"},
      {"WorseWins", 0775, 0757, false, FileTrust::kOthersWritable, "file"},
      // A sticky folder (as /tmp) protects a file that root or we own.
      {"StickyFolder", 01777, 0755, false, FileTrust::kTrusted, ""},
      {"LinkToWorldWritableFolder", 0777, 0755, true, FileTrust::kOthersWritable, "folder"},
      {"LinkToPrivateFile", 0755, 0755, true, FileTrust::kTrusted, ""},
  };
  for (const TrustCase& c : cases) {
    SCOPED_TRACE(c.label);
    // A new folder for each case, so that no modes or link carry over to the next.
    TempDir dir;
    const std::string folder = dir / "bin";
    std::filesystem::create_directory(folder);
    const std::string file = folder + "/gfix";
    // The modes are set by chmod after creation, because the umask would clear bits such as group
    // write from a mode given at creation.
    WriteFile(file, "#!/bin/sh\n");
    ::chmod(file.c_str(), c.fileMode);
    ::chmod(folder.c_str(), c.folderMode);
    std::string judged = file;
    if (c.throughLink) {
      // The link sits outside "bin", so a writable folder in the verdict can only be the target's.
      judged = dir / "link";
      std::filesystem::create_symlink(file, judged);
    }
    // The result keeps the path as it was asked for, even a link, while its writable member names
    // the real file or folder behind it.
    const FileTrustCheck check = CheckFileTrust(judged);
    EXPECT_EQ(check.level, c.expected);
    EXPECT_EQ(check.file, judged);
    const std::string writable = std::string(c.writable) == "folder" ? folder
                                 : std::string(c.writable) == "file" ? file
                                                                     : "";
    EXPECT_EQ(check.writable, writable);
    // Only write access for everyone makes RefuseUntrustedFile throw; a file or folder writable by
    // its group is reported by the check but still accepted.
    if (c.expected == FileTrust::kOthersWritable)
      EXPECT_THROW(RefuseUntrustedFile(judged), UntrustedFileError);
    else
      EXPECT_NO_THROW(RefuseUntrustedFile(judged));
    ::chmod(folder.c_str(), 0755);
  }
}

TEST(FileTrustTest, DescribesWhoMayWrite) {
  TempDir dir;
  const std::string file = dir / "7z.so";
  WriteFile(file, "");
  ::chmod(file.c_str(), 0664);
  EXPECT_EQ(CheckFileTrust(file).Describe(), file + " modifiable par son groupe (mode 0664)");
  ::chmod(file.c_str(), 0644);
  ::chmod(dir.Path().c_str(), 0777);
  // The mode shown belongs to whatever is writable, here the folder's 0777 and not the file's
  // 0644.
  EXPECT_EQ(CheckFileTrust(file).Describe(),
            file + " modifiable par tous les comptes (dossier " + dir.Path() + ", mode 0777)");
  EXPECT_EQ(CheckFileTrust(file).level, FileTrust::kOthersWritable);
  ::chmod(dir.Path().c_str(), 0700);
  // With nothing writable by others, the description is the bare path.
  EXPECT_EQ(CheckFileTrust(file).Describe(), file);
}

// A name with a slash comes back unchanged; a bare name is searched for along PATH, and gives an
// empty string when not found.
TEST(FileTrustTest, ResolvesAProgramAsTheLauncherDoes) {
  EXPECT_EQ(ResolveProgram("/opt/x/gfix"), "/opt/x/gfix");
  EXPECT_EQ(ResolveProgram("sh"), FindExecutable("sh", std::getenv("PATH")));
  // Without this, the comparison above would also pass if both searches found nothing.
  EXPECT_FALSE(ResolveProgram("sh").empty());
  EXPECT_EQ(ResolveProgram("no-such-program-kova"), "");
}

}  // namespace
}  // namespace kova
