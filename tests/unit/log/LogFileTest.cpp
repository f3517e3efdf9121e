// The local log file and the clean-up of old log files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <filesystem>

#include "log/uLog.h"
#include "platform/CodePage.h"
#include "support/LogTestSupport.h"

namespace kova {
namespace {

using test::FileExists;
using test::ReadFile;
using test::TestLogger;
using test::WriteFile;

// Drives the local log file from entry to bytes on disk, then its clean-up. Entries must go
// through getNewItems before LogToFile, which writes what waits in LogItems and empties that queue
// on success. The expected file names carry the current date, worked out here in the same form as
// the logger's. The clean-up tests instead place files in the log folder and judge them by which
// remain. The growth of the delay between sendings is checked as a plain calculation.
std::string Today() { return FormatDateTime("yyyy-mm-dd", Now()); }

TEST(LogFileTest, LinesAreAppendedInTheAnsiCodePageWithCrLf) {
  SetAnsiCodePageName("WINDOWS-1252");
  TestLogger logger;
  logger.OpenWith({});
  logger->SetApp("KovaSplit");
  logger->SetFileLogFormat(LogElementBit(elKey) | LogElementBit(elValue) | LogElementBit(elData));
  // No instance is set, so its place in the name is empty and two underscores meet.
  const std::string path = logger.LogFolder() + "/log_KovaSplit__" + Today() + ".log";
  std::filesystem::create_directories(logger.LogFolder());
  // Text already in the file must survive, since LogToFile appends.
  WriteFile(path, "existing\r\n");
  logger->Log("M", "Action", "Arr\xC3\xAAt", logInfo, false, 0, ltLocal);
  logger->Log("M", "Long", std::string(300, 'x'), logInfo, false, 0, ltBoth);
  logger->Log("M", "NotLocal", "x", logInfo, false, 0, ltServer);
  logger->getNewItems();
  logger->LogToFile();
  EXPECT_TRUE(logger->LogItems().empty());
  const std::string rule(83, '-');
  // The text must not be longer than n: the subtraction is unsigned and would wrap to a huge
  // length.
  auto pad = [](std::string s, std::size_t n) { return s + std::string(n - s.size(), ' '); };
  // The accented letter is one byte in the file, so padding to 255 counts it once. The value of
  // 300 is cut in its column and then written whole between two rules. The ltServer entry leaves
  // no line.
  EXPECT_EQ(ReadFile(path), "existing\r\n" + pad("Action", 32) + " | " + pad("Arr\xEAt", 255) + " | \r\n" +
                                pad("Long", 32) + " | " + std::string(255, 'x') + " | \r\n" + rule + "\r\n" +
                                std::string(300, 'x') + "\r\n" + rule + "\r\n");
  // The entry also waiting for the server is still there.
  EXPECT_EQ(logger->SendItems().size(), 2u);
}

TEST(LogFileTest, FileNamePatternAndFolders) {
  TestLogger logger;
  logger.OpenWith({});
  logger->SetApp("App");
  logger->SetInst("I9");
  // The folders a and b do not exist yet and are created on writing. A placeholder may appear more
  // than once, and each occurrence is filled in.
  logger->SetLogFileName(logger.Dir() / "a/b/{%APP}-{%INST}-{%DATE}-{%APP}.log");
  logger->Log("M", "K", "V", logInfo, false, 0, ltLocal);
  logger->getNewItems();
  logger->LogToFile();
  EXPECT_TRUE(FileExists(logger.Dir() / ("a/b/App-I9-" + Today() + "-App.log")));

  // A pattern without placeholders names the same file every time.
  logger->SetLogFileName(logger.Dir() / "fixed.log");
  // An empty element set still ends each entry with CR LF, so the two passes leave exactly two
  // line ends and show that the second appended.
  logger->SetFileLogFormat(0);
  for (int i = 0; i < 2; ++i) {
    logger->Log("M", "K", std::to_string(i), logInfo, false, 0, ltLocal);
    logger->getNewItems();
    logger->LogToFile();
  }
  EXPECT_EQ(ReadFile(logger.Dir() / "fixed.log"), "\r\n\r\n");
}

TEST(LogFileTest, UnwritableFileKeepsTheItemsForALaterPass) {
  TestLogger logger;
  logger.OpenWith({});
  // A plain file in the folder's place makes creating the log file fail. The item then stays in
  // LogItems, and the next pass with a usable name writes it.
  WriteFile(logger.Dir() / "blocker", "a file where a folder is needed");
  logger->SetLogFileName(logger.Dir() / "blocker/log.log");
  logger->Log("M", "K", "V", logInfo, false, 0, ltLocal);
  logger->getNewItems();
  logger->LogToFile();
  EXPECT_EQ(logger->LastError().rfind("LogToFile : ", 0), 0u) << logger->LastError();
  EXPECT_EQ(logger->LogItems().size(), 1u);
  logger->SetLogFileName(logger.Dir() / "ok.log");
  logger->LogToFile();
  EXPECT_TRUE(logger->LogItems().empty());
  EXPECT_FALSE(ReadFile(logger.Dir() / "ok.log").empty());
}

// Sets access and modification time to now minus the age. The function returns void because
// ASSERT_EQ leaves it with a plain return, which does not stop the calling test.
void SetAge(const std::string& path, std::chrono::seconds age) {
  auto when = std::chrono::system_clock::now() - age;
  time_t t = std::chrono::system_clock::to_time_t(when);
  utimbuf times{t, t};
  ASSERT_EQ(utime(path.c_str(), &times), 0);
}

// Age is taken from the file's time, not from the date in its name: both KovaSplit files are named
// for 2000, yet the one aged 6 days and 23 hours stays. Another application's name or an added
// ".bak" does not match the pattern.
TEST(LogFileTest, CleanupDeletesMatchingFilesOlderThanKeepDays) {
  using std::chrono::hours;
  TestLogger logger;
  logger->SetApp("KovaSplit");
  const std::string folder = logger.LogFolder();
  std::filesystem::create_directories(folder + "/log_KovaSplit__2000-01-01.log.d");
  const std::string old = folder + "/log_KovaSplit__2000-01-01.log";
  const std::string recent = folder + "/log_KovaSplit__2000-01-02.log";
  const std::string otherApp = folder + "/log_Other__2000-01-01.log";
  const std::string otherName = folder + "/log_KovaSplit__2000-01-01.log.bak";
  for (const auto& f : {old, recent, otherApp, otherName}) {
    WriteFile(f, "x");
    SetAge(f, hours(7 * 24 + 1));
  }
  SetAge(recent, hours(6 * 24 + 23));

  // Zero turns the clean-up off; it does not mean that every file is too old.
  logger->SetLogKeepDays(0);
  logger->cleanupLogFiles();
  EXPECT_TRUE(FileExists(old));

  logger->SetLogKeepDays(7);
  logger->cleanupLogFiles();
  EXPECT_FALSE(FileExists(old));
  EXPECT_TRUE(FileExists(recent));
  EXPECT_TRUE(FileExists(otherApp));
  EXPECT_TRUE(FileExists(otherName));
  EXPECT_EQ(logger->LastError(), "Ok");
}

// Each result is fed back as the next delay. Failures double it from 1000 up to 64000, where it
// stays; a success returns it to 1000, so the following failure gives 2000 again.
TEST(LogFileTest, SendDelayDoublesUpToItsBoundAndResetsOnSuccess) {
  LogTimings t;
  std::vector<int> delays;
  int d = t.sendDelayMs;
  for (bool ok : {false, false, false, false, false, false, false, true, false}) {
    d = NextSendDelay(d, ok, t);
    delays.push_back(d);
  }
  EXPECT_EQ(delays, (std::vector<int>{2000, 4000, 8000, 16000, 32000, 64000, 64000, 1000, 2000}));
}

}  // namespace
}  // namespace kova

// A "logKeepDays" too large for the clock once made the clean-up of old log
// files delete every log file, today's included: the age limit overflowed
// and fell in the future. Such a value keeps every file.
namespace kova {
namespace {

// The file has just been written, so a correct age limit cannot reach it, whatever the date in its
// name. Counted in nanoseconds, 999999 days are about 8.64e19, more than the 9.22e18 a signed
// 64-bit number holds. The values go through readIni, so reading the key is covered too.
TEST(LogKeepDaysRegression, HugeKeepDaysKeepsEveryFile) {
  for (const char* days : {"999999", "9999999", "2147483647", "100001"}) {
    SCOPED_TRACE(days);
    test::TestLogger logger;
    test::WriteFile(logger.ConfigFile(), std::string("[Log]\r\nlogKeepDays=") + days + "\r\n");
    logger->readIni("");
    logger->SetApp("KovaSplit");
    std::filesystem::create_directories(logger.LogFolder());
    const std::string today = logger.LogFolder() + "/log_KovaSplit__2024-03-02.log";
    test::WriteFile(today, "x");

    logger->cleanupLogFiles();
    EXPECT_TRUE(test::FileExists(today));
    EXPECT_EQ(logger->LastError(), "Ok");
  }
}

}  // namespace
}  // namespace kova
