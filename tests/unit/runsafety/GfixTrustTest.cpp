// gfix and nbackup run with the database administrator's password, given in
// their environment: a tool that every account may change is not started at
// all.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>

#include "runsafety/BackupLock.h"
#include "runsafety/Gfix.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

namespace kova {
namespace {

using test::TempDir;
using test::WriteFile;

TEST(GfixTrustTest, AToolEveryAccountMayChangeIsNotStarted) {
  struct Case {
    const char* tool;
    const char* setting;  // the environment override of its path setting
    std::function<GfixResult()> run;
    std::string described;  // Describe() up to the refusal
  };
  const Case cases[] = {
      {"gfix", "KOVASPLIT_GFIXPATH", [] { return RunGfix(GfixOnlineOptions(), "/nowhere/db.ib"); },
       "gfix -online : "},
      {"nbackup", "KOVASPLIT_NBACKUPPATH", [] { return FixUpCopy("/nowhere/db.ib"); }, "nbackup -F : "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    TempDir dir;
    const std::string folder = dir / "bin";
    ::mkdir(folder.c_str(), 0755);
    const std::string tool = folder + "/" + c.tool;
    // What it got: the database account and the UTF-8 locale, none of the
    // program's own settings.
    WriteFile(tool,
              "#!/bin/sh\necho \"$ISC_USER $LC_ALL [${KOVASPLIT_GFIXPATH-}${KOVASPLIT_NBACKUPPATH-}]\" > '" +
                  (dir / "ran") + "'\n");
    ::chmod(tool.c_str(), 0755);
    test::ScopedEnv toolPath(c.setting, tool);

    const GfixResult trusted = c.run();
    EXPECT_EQ(trusted.exitCode, 0) << trusted.Describe();
    EXPECT_EQ(test::ReadFile(dir / "ran"), "SYSDBA C.UTF-8 []\n");
    std::remove((dir / "ran").c_str());

    ::chmod(folder.c_str(), 0777);
    const GfixResult refused = c.run();
    ::chmod(folder.c_str(), 0755);
    toolPath.Restore();
    EXPECT_FALSE(refused.Ok());
    EXPECT_EQ(refused.exitCode, -1);
    EXPECT_EQ(refused.Describe(), c.described + tool + " modifiable par tous les comptes (dossier " + folder +
                                      ", mode 0777) : refus\xC3\xA9");
    EXPECT_FALSE(test::FileExists(dir / "ran"));
  }
}

}  // namespace
}  // namespace kova
