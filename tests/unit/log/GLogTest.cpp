// The program's logger: present before main, flushed at program exit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "log/uLog.h"
#include "support/FtpServer.h"  // UnusedLoopbackPort
#include "support/TestSupport.h"

namespace kova {
namespace {

using test::ReadFile;
using test::TempDir;

TEST(GLogTest, ExistsUnopenedBeforeMain) {
  EXPECT_FALSE(GLog.Opened());
  EXPECT_EQ(GLog.LastError(), "Ok");
}

TEST(GLogTest, FinalPhaseRunsAtProgramExit) {
  // The child is forked from this process (no re-run), so it sees the same folder.
  GTEST_FLAG_SET(death_test_style, "fast");
  TempDir dir("kovaglog");
  const std::string storage = dir / "glog.log.tmp";
  const std::string logFile = dir / "logs/glog.log";
  const int port = test::UnusedLoopbackPort();
  EXPECT_EXIT(
      {
        GLog.SetConfigFileName(dir / "none.ini");
        GLog.SetStorageFileName(storage);
        GLog.SetLogFileName(logFile);
        GLog.readIni("");
        GLog.SetServers({TLogServer{"logs", "127.0.0.1", static_cast<std::uint16_t>(port)}});
        GLog.Open();
        GLog.Log("KovaSplit", "", "", "Action", "Arret", logInfo, true, 0, ltBoth);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  // The undelivered entry waits in the storage file, and its line is written.
  const std::string bytes = ReadFile(storage);
  ASSERT_EQ(bytes.size(), 2 * 640u);
  EXPECT_EQ(bytes.substr(640 + 263, 7), std::string("\x06"
                                                    "Action"));
  EXPECT_NE(ReadFile(logFile).find("Arret"), std::string::npos);
}

}  // namespace
}  // namespace kova
