/*
 * Checks service lookup from systemd unit files, shell-like deleting and copying, and running a
 * program with elevated rights. Unit files are found through a search path that each test points
 * at its own temporary folders. None of these helpers is expected to throw: GetServiceInfo reports
 * through Exist and ErrorMessage, the others return false.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "env/SymmetricDS.Commun.h"
#include "support/SymdsStandIn.h"
#include "support/TestSupport.h"

using namespace kova;
using kova::test::FileExists;
using kova::test::ReadFile;
using kova::test::ScopedUnitPath;
using kova::test::TempDir;
using kova::test::WriteFile;
namespace fs = std::filesystem;

TEST(ServiceInfoTest, ReadsTheUnitFile) {
  TempDir dir;
  fs::create_directories(dir / "etc/multi-user.target.wants");
  fs::create_directories(dir / "lib/kova.service.d");
  // Covers blanks around the equals sign, a comment line, a command continued over two lines and
  // two required units.
  WriteFile(
      dir / "lib/kova.service",
      "# replication\n[Unit]\nDescription = Database Synchronization\nRequires=network.target "
      "firebird3.0.service\n\n[Service]\nType=simple\nUser=symds\nExecStart=/opt/sym/bin/sym_service \\\n"
      "  \" init \" \"/opt/sym/conf/sym_service.conf\"\n[Install]\nWantedBy=multi-user.target\n");
  // Read on top of the unit itself, so User=kova replaces symds and ends up in ServiceStartName.
  WriteFile(dir / "lib/kova.service.d/10-user.conf", "[Service]\nUser=kova\n");
  WriteFile(dir / "lib/other.service",
            "[Unit]\nDescription=Other\n[Service]\nType=weird\nExecStart=/bin/true\n");
  // The link in the wants folder makes the service start automatically; the unit named other has
  // none and is reported as started on demand.
  fs::create_symlink(dir / "lib/kova.service", dir / "etc/multi-user.target.wants/kova.service");
  // The etc folder comes first in the search path, so this mask hides the real masked.service in
  // lib and its command line stays unread.
  fs::create_symlink("/dev/null", dir / "etc/masked.service");
  WriteFile(dir / "lib/masked.service", "[Service]\nExecStart=/bin/true\n");
  ScopedUnitPath path(dir / "etc" + ":" + dir / "lib");

  TInfoSurService info;
  GetServiceInfo("kova", info);
  EXPECT_TRUE(info.Exist);
  EXPECT_EQ(info.ErrorMessage, "");
  EXPECT_EQ(info.BinaryPathName, "/opt/sym/bin/sym_service  \" init \" \"/opt/sym/conf/sym_service.conf\"");
  EXPECT_EQ(info.DisplayName, "Database Synchronization");
  EXPECT_EQ(info.ServiceStartName, "kova");
  // Requires names two units; the field holds the first.
  EXPECT_EQ(info.Dependencies, "network.target");
  EXPECT_EQ(info.ServiceType, TServiceType::Win32OwnProcess);
  EXPECT_EQ(info.StartType, TStartType::AutoStart);
  EXPECT_EQ(info.ErrorControl, TErrorControl::eNone);

  // The same record is reused on purpose: Dependencies must come back empty, not keep
  // network.target from the lookup before.
  GetServiceInfo("other", info);
  EXPECT_TRUE(info.Exist);
  EXPECT_EQ(info.ServiceType, TServiceType::sNone);
  EXPECT_EQ(info.StartType, TStartType::DemandStart);
  EXPECT_EQ(info.Dependencies, "");

  GetServiceInfo("masked", info);
  EXPECT_TRUE(info.Exist);
  EXPECT_EQ(info.StartType, TStartType::Disabled);
  EXPECT_EQ(info.BinaryPathName, "");
}

TEST(ServiceInfoTest, FailuresGiveTheirMessages) {
  TempDir dir;
  fs::create_directories(dir / "units/broken.service");  // a folder: cannot be read as a file
  {
    ScopedUnitPath path(dir / "units");
    TInfoSurService info;
    // A failed lookup must also clear old content, so that the caller cannot mistake it for the
    // service's data.
    info.DisplayName = "stale";
    GetServiceInfo("IBS_gds_db", info);
    EXPECT_FALSE(info.Exist);
    // The apostrophe is the typographic one, U+2019; a plain one would not compare equal.
    EXPECT_EQ(info.ErrorMessage, "Le service \"IBS_gds_db\" n\u2019existe pas.");
    EXPECT_EQ(info.DisplayName, "");
    GetServiceInfo("broken", info);
    EXPECT_EQ(info.ErrorMessage,
              "Erreur lors de la récupération de la configuration du service \"broken\". Is a directory");
  }
  // When no folder of the search path exists, the message is about reaching the service manager,
  // not about an unknown service.
  ScopedUnitPath none(dir / "nowhere:" + dir / "neither");
  TInfoSurService info;
  GetServiceInfo("kova", info);
  EXPECT_FALSE(info.Exist);
  EXPECT_EQ(info.ErrorMessage, "Erreur lors de la connexion au gestionnaire de services.");
}

TEST(ShellFilesTest, DeletesTreesAndWildcards) {
  TempDir dir;
  fs::create_directories(dir / "tree/sub");
  WriteFile(dir / "tree/sub/a.ib", "a");
  WriteFile(dir / "MAG01.ib", "1");
  WriteFile(dir / "MAG01.inf", "2");
  WriteFile(dir / ".hidden.inf", "3");
  WriteFile(dir / "keep.txt", "4");
  EXPECT_TRUE(ShellDeleteFiles(dir / "tree"));
  EXPECT_FALSE(FileExists(dir / "tree"));
  EXPECT_TRUE(ShellDeleteFiles(dir / "*.inf"));
  EXPECT_FALSE(FileExists(dir / "MAG01.inf"));
  // Unlike a shell's pattern, *.inf also takes names that begin with a dot.
  EXPECT_FALSE(FileExists(dir / ".hidden.inf"));
  EXPECT_TRUE(FileExists(dir / "MAG01.ib"));
  // A pattern that matches nothing succeeds, whereas a plain name that does not exist fails.
  EXPECT_TRUE(ShellDeleteFiles(dir / "*.none"));
  EXPECT_FALSE(ShellDeleteFiles(dir / "missing.ib"));
  EXPECT_FALSE(ShellDeleteFiles(""));
  // A wildcard never reaches the parent folder.
  EXPECT_TRUE(ShellDeleteFiles(dir / ".*"));
  // With .hidden.inf already gone, the pattern could match only the . and .. entries; keep.txt
  // surviving shows that neither was followed.
  EXPECT_TRUE(FileExists(dir / "keep.txt"));
}

TEST(ShellFilesTest, CopiesFilesAndTrees) {
  TempDir dir;
  fs::create_directories(dir / "src/lib");
  WriteFile(dir / "src/lib/a.jar", "new");
  WriteFile(dir / "src/b.dll", "dll");
  fs::create_directories(dir / "dst/lib");
  WriteFile(dir / "dst/lib/a.jar", "old");
  // A folder onto an existing folder goes inside it; existing files are replaced.
  EXPECT_TRUE(ShellCopyFiles(dir / "src/lib", dir / "dst"));
  // The copy lands in dst/lib, not directly in dst, and the old content is overwritten without a
  // question.
  EXPECT_EQ(ReadFile(dir / "dst/lib/a.jar"), "new");
  // A file onto a new name, missing folders created.
  EXPECT_TRUE(ShellCopyFiles(dir / "src/b.dll", dir / "new/folder/c.dll"));
  EXPECT_EQ(ReadFile(dir / "new/folder/c.dll"), "dll");
  // A wildcard copies into the destination folder.
  EXPECT_TRUE(ShellCopyFiles(dir / "src/*", dir / "all"));
  // The pattern picks up both the folder, with its content, and the file; the destination did not
  // exist before.
  EXPECT_EQ(ReadFile(dir / "all/lib/a.jar"), "new");
  EXPECT_EQ(ReadFile(dir / "all/b.dll"), "dll");
  EXPECT_FALSE(ShellCopyFiles(dir / "src/missing.jar", dir / "dst"));
}

TEST(RunElevatedTest, RunsAndWaitsOrFailsToStart) {
  TempDir dir;
  std::string script = dir / "touch.sh";
  // The pause makes the marker appear late, so reading it right after the call proves the wait.
  // Its relative name shows that the working folder was applied, and the quoted $1 that "x y"
  // arrived as one argument.
  WriteFile(script, "#!/bin/sh\nsleep 0.2\necho \"$1\" > marker\n");
  ::chmod(script.c_str(), 0755);
  // Root needs no sudo; for others, -n makes sudo fail instead of asking for a password, which
  // would block the test run.
  if (::geteuid() != 0 && kova::test::RunProgram({"sudo", "-n", "true"}) != 0) {
    EXPECT_FALSE(RunElevatedAndWait(script, {"x y"}, dir.Path(), true));
    // GTEST_SKIP returns from the test, so the checks below run only where elevation works.
    GTEST_SKIP() << "no password-less sudo here: only the refusal is checked";
  }
  EXPECT_TRUE(RunElevatedAndWait(script, {"x y"}, dir.Path(), true));
  EXPECT_EQ(ReadFile(dir / "marker"), "x y\n");  // written before the call returned
  EXPECT_FALSE(RunElevatedAndWait(dir / "missing.sh", {}, "", true));
}
