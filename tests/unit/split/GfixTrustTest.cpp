// gfix runs with the database administrator's password: a gfix that every
// account may change is not started at all.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "split/Gfix.h"
#include "support/TestSupport.h"

namespace kova {
namespace {

using test::TempDir;
using test::WriteFile;

// A small script takes the place of gfix and leaves the file "ran" as proof that it was started.
// The two runs differ only in the mode of its folder.
TEST(GfixTrustTest, AGfixEveryAccountMayChangeIsNotStarted) {
  TempDir dir;
  const std::string folder = dir / "bin";
  ::mkdir(folder.c_str(), 0755);
  const std::string gfix = folder + "/gfix";
  WriteFile(gfix, "#!/bin/sh\necho \"$ISC_USER\" > '" + (dir / "ran") + "'\n");
  ::chmod(gfix.c_str(), 0755);
  ::setenv("KOVASPLIT_GFIXPATH", gfix.c_str(), 1);

  const TGfixResult trusted = RunGfix(GfixOnlineOptions(), "/nowhere/db.ib");
  EXPECT_EQ(trusted.exitCode, 0) << trusted.Describe();
  EXPECT_EQ(test::ReadFile(dir / "ran"), "SYSDBA\n");
  // Without this removal the final check would find the trace of the first run.
  std::remove((dir / "ran").c_str());

  ::chmod(folder.c_str(), 0777);
  // The tool itself is still 0755, but in a folder open to all accounts anyone could put another
  // file in its place.
  const TGfixResult refused = RunGfix(GfixOnlineOptions(), "/nowhere/db.ib");
  ::chmod(folder.c_str(), 0755);
  ::unsetenv("KOVASPLIT_GFIXPATH");
  EXPECT_FALSE(refused.Ok());
  EXPECT_EQ(refused.exitCode, -1);
  EXPECT_EQ(refused.Describe(), "gfix -online : " + gfix + " modifiable par tous les comptes (dossier " +
                                    folder + ", mode 0777) : refus\xC3\xA9");
  EXPECT_FALSE(test::FileExists(dir / "ran"));
}

}  // namespace
}  // namespace kova
