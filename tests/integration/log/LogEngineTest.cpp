// The logger thread: cycle, retries, suspension, final phase and restart.
#include <gtest/gtest.h>
#include <utime.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "log/uLog.h"
#include "support/LogTestSupport.h"
#include "support/MonitorReceiver.h"

namespace kova {
namespace {

using namespace std::chrono_literals;
using test::FileExists;
using test::LoopbackServer;
using test::MonitorReceiver;
using test::ReadFile;
using test::TestLogger;
using test::UnusedLoopbackPort;

// Runs a real logger thread against a loopback receiver and checks what the server gets, what
// stays in the storage file and how the send delay moves. A test builds a TestLogger with timings,
// gives it its servers through OpenWith and, except in the clean-up test, queues entries through
// Entry. The thread works in parallel, so progress is polled with WaitUntil or WaitForRequests.
// The storage file is counted only after Reset or Destroy.
LogTimings Fast() {
  LogTimings t;
  t.cycleMs = 50;
  t.sleepStepMs = 10;
  t.sendDelayMs = 50;
  t.maxSendDelayMs = 400;
  t.finalSleepMs = 200;
  t.connectTimeoutMs = 1000;
  t.readTimeoutMs = 2000;
  return t;
}

// The condition is tested before the deadline, so one that already holds returns at once, and a
// slow predicate can overrun the limit by its own run time.
template <typename Predicate>
bool WaitUntil(Predicate done, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Counts 640-byte blocks and leaves the first one out: 1920 bytes give 1920 / 640 - 1 = 2. The
// size test keeps an empty or missing block from turning the unsigned 0 - 1 into a huge number.
std::size_t StoredRecords(const std::string& path) {
  std::string bytes = ReadFile(path);
  return bytes.size() < 640 ? 0 : bytes.size() / 640 - 1;
}

void Entry(TLog& log, const std::string& key, TLogType send = ltServer) {
  log.Log("KovaSplit", "", "", key, "v", logInfo, true, 0, send);
}

TEST(LogEngineTest, EntriesReachTheServerAndTheLocalFile) {
  MonitorReceiver receiver;
  TestLogger logger(true, Fast());
  logger.OpenWith({LoopbackServer(receiver.Port())});
  Entry(*logger, "Demarrage", ltBoth);
  ASSERT_TRUE(receiver.WaitForRequests(1));
  EXPECT_NE(MonitorReceiver::Body(receiver.Requests()[0]).find("\"key\":\"Demarrage\""), std::string::npos);
  // The receiver sees a request before the logger has dealt with its reply, so the queue is polled
  // instead of checked once.
  ASSERT_TRUE(WaitUntil([&] { return logger->SendItems().empty(); }));
  std::string folder = logger.LogFolder();
  ASSERT_TRUE(
      WaitUntil([&] { return std::filesystem::exists(folder) && !std::filesystem::is_empty(folder); }));
  logger.Reset();
  EXPECT_EQ(StoredRecords(logger.StorageFile()), 0u);
}

TEST(LogEngineTest, FailedPassesLengthenTheDelayUntilASuccess) {
  MonitorReceiver receiver("fail");
  TestLogger logger(true, Fast());
  logger.OpenWith({LoopbackServer(receiver.Port())});
  Entry(*logger, "K");
  // From 50 the delay goes 100, 200, 400 and stops at maxSendDelayMs, so reaching 400 takes at
  // least three failures.
  ASSERT_TRUE(WaitUntil([&] { return logger->SendDelay() == 400; }));
  const std::size_t failedPasses = receiver.Requests().size();
  EXPECT_GE(failedPasses, 3u);  // 100, 200, 400: the delay doubled after each failure
  receiver.SetMode("ok");
  ASSERT_TRUE(WaitUntil([&] { return logger->SendItems().empty(); }));
  // One success brings the delay straight back to sendDelayMs; it does not halve step by step.
  EXPECT_EQ(logger->SendDelay(), 50);
  // Every failed pass sent the same entry again.
  for (const auto& request : receiver.Requests())
    EXPECT_NE(MonitorReceiver::Body(request).find("\"key\":\"K\""), std::string::npos);
}

TEST(LogEngineTest, ReopeningWakesTheSuspendedThread) {
  MonitorReceiver receiver;
  TestLogger logger(true, Fast());
  logger.OpenWith({LoopbackServer(receiver.Port())});
  for (int round = 0; round < 5; ++round) {
    logger->Close();
    // Pauses of 0, 30, 60, 90 and 120 ms around a 50 ms cycle make the reopening meet the thread
    // at different moments.
    std::this_thread::sleep_for(std::chrono::milliseconds(round * 30));
    // Logged while closed: this entry must not turn up in a request, not even after the reopening.
    Entry(*logger, "dropped");
    logger->Open();
    Entry(*logger, "round" + std::to_string(round));
    ASSERT_TRUE(receiver.WaitForRequests(static_cast<std::size_t>(round) + 1)) << round;
  }
  for (const auto& request : receiver.Requests())
    EXPECT_EQ(MonitorReceiver::Body(request).find("dropped"), std::string::npos);
}

TEST(LogEngineTest, FinalPhaseWithAnUnreachableServerStoresTheEntries) {
  LogTimings timings = Fast();
  timings.finalSleepMs = 1000;  // the production pause between final passes
  TestLogger logger(true, timings);
  logger.OpenWith({LoopbackServer(static_cast<std::uint16_t>(UnusedLoopbackPort()))});
  logger->SetSendOnClose(true);
  // Two final passes with a 1000 ms pause explain the bounds below: at least 1900 ms, with some
  // slack for timers.
  logger->SetFinalSendDelay(2);
  Entry(*logger, "one", ltBoth);
  Entry(*logger, "two");
  logger->Close();
  // The clock starts after Close, so only the final phase inside Destroy is measured.
  const auto start = std::chrono::steady_clock::now();
  logger->Destroy();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 10s);
  EXPECT_EQ(logger->LastError(), "Terminated");
  EXPECT_EQ(StoredRecords(logger.StorageFile()), 2u);

  // After a restart the stored entries are sent, and those for the local file written.
  MonitorReceiver receiver;
  logger.Restart(true, Fast());
  logger.OpenWith({LoopbackServer(receiver.Port())});
  ASSERT_TRUE(receiver.WaitForRequests(1));
  const std::string body = MonitorReceiver::Body(receiver.Requests()[0]);
  EXPECT_NE(body.find("\"key\":\"one\""), std::string::npos);
  EXPECT_NE(body.find("\"key\":\"two\""), std::string::npos);
  // Only "one" was logged with ltBoth, so it is the entry that has to reach the local file as
  // well.
  ASSERT_TRUE(WaitUntil([&] { return logger->LogItems().empty(); }));
  bool written = false;
  for (const auto& entry : std::filesystem::directory_iterator(logger.LogFolder()))
    written = written || ReadFile(entry.path()).find("one") != std::string::npos;
  EXPECT_TRUE(written);
}

TEST(LogEngineTest, WithoutSendOnCloseTheFinalPhaseOnlyStores) {
  MonitorReceiver receiver;
  LogTimings timings = Fast();
  timings.cycleMs = 3600 * 1000;  // after its first cycle the thread waits
  TestLogger logger(true, timings);
  logger.OpenWith({LoopbackServer(receiver.Port())});
  // Lets the first cycle pass, so that the entry finds the thread in its hour-long wait.
  std::this_thread::sleep_for(200ms);
  Entry(*logger, "late");
  const auto start = std::chrono::steady_clock::now();
  logger.Reset();
  // Far below the 3600 s cycle: ending the logger has to interrupt the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(receiver.Requests().empty());
  EXPECT_EQ(StoredRecords(logger.StorageFile()), 1u);
}

TEST(LogEngineTest, EntryMadeJustBeforeCloseIsStillSent) {
  MonitorReceiver receiver;
  LogTimings timings = Fast();
  timings.cycleMs = 3600 * 1000;
  TestLogger logger(true, timings);
  logger.OpenWith({LoopbackServer(receiver.Port())});
  logger->SetSendOnClose(true);
  std::this_thread::sleep_for(200ms);
  Entry(*logger, "last words");
  // Close must follow the entry, as an entry made while closed is dropped. With SetSendOnClose the
  // pending one then leaves in exactly one request.
  logger->Close();
  logger.Reset();
  ASSERT_EQ(receiver.Requests().size(), 1u);
  EXPECT_NE(MonitorReceiver::Body(receiver.Requests()[0]).find("last words"), std::string::npos);
  EXPECT_EQ(StoredRecords(logger.StorageFile()), 0u);
}

TEST(LogEngineTest, OldLogFilesAreCleanedUpSoonAfterStart) {
  TestLogger logger(true, Fast());
  std::filesystem::create_directories(logger.LogFolder());
  const std::string old = logger.LogFolder() + "/log_" + logger->App() + "__2001-01-01.log";
  test::WriteFile(old, "x");
  // Sets access and modification time to the epoch; a file just written would otherwise carry
  // today's date whatever its name says.
  utimbuf times{0, 0};
  ASSERT_EQ(utime(old.c_str(), &times), 0);
  // An empty server list: the clean-up must not depend on having somewhere to send.
  logger.OpenWith({});
  EXPECT_TRUE(WaitUntil([&] { return !FileExists(old); }, 5s));
}

}  // namespace
}  // namespace kova
