// Making entries: acceptance, item fields, merging, bounds and level filters.
#include <gtest/gtest.h>

#include <thread>

#include "log/uLog.h"
#include "platform/CodePage.h"
#include "platform/UiBridge.h"
#include "support/LogTestSupport.h"

namespace kova {
namespace {

using test::TestLogger;

// Feeds entries to a logger and follows them through its queues. Log puts an accepted entry in
// NewItems, where identical ones merge. getNewItems then takes the waiting entries in, shows them
// to the OnLog handler and passes them on to LogItems for the local file and SendItems for the
// server. A test that reads the last two queues therefore calls getNewItems first. The code page
// is fixed before each test because the items hold ANSI bytes.
class LogEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetAnsiCodePageName("WINDOWS-1252");
    logger_.OpenWith({});
  }
  // The fifth form, as every entry of the program is made.
  void Entry(const std::string& key, const std::string& val, TLogLevel lvl = logInfo, bool ovl = true,
             TLogType send = ltBoth) {
    // Module, reference, Mag and frequency are fixed, so two calls can differ just in key, value,
    // level, override and destination. The merging tests rely on this.
    logger_->Log("Mdl", "Ref", "Mag", key, val, lvl, ovl, 0, send);
  }
  TestLogger logger_;
};

// An entry made before opening or after closing is dropped quietly: after the drop on the closed
// logger, LastError is still "Ok".
TEST_F(LogEntryTest, ClosedLoggerDropsEntries) {
  TestLogger closed;
  closed->Log("M", "K", "V", logEmergency, true, 0, ltBoth);
  EXPECT_TRUE(closed->NewItems().empty());
  logger_->Close();
  Entry("K", "V");
  EXPECT_TRUE(logger_->NewItems().empty());
  EXPECT_EQ(logger_->LastError(), "Ok");
}

// Each call uses another form of Log. A field that the form does not carry comes from the logger's
// property, and an argument wins over the property.
TEST_F(LogEntryTest, ItemTakesItsFieldsFromArgumentsAndProperties) {
  logger_->SetHost("a-host-name-longer-than-15");
  logger_->SetApp("KovaSplit");
  logger_->SetInst("I1");
  logger_->SetSrv("Srv");
  logger_->SetDoss("Dossier");
  logger_->SetRef("PropRef");
  logger_->SetMag("PropMag");
  logger_->SetFrequence(3600);
  const std::string longValue(300, 'v');
  // The value of 300 exceeds the 255 that the item's val holds, and the frequency of -1 asks for
  // the property, here 3600.
  logger_->Log("Mdl", "Ref5", "Mag5", "Key5", longValue, logInfo, true, -1, ltLocal);
  logger_->Log("Mdl", "Ref6", "Key6", "Arr\xC3\xAAt", logWarning, false, 7, ltServer);
  // With neither reference nor Mag among the arguments, both come from the properties. ltNone
  // still queues the entry, but with store and send off.
  logger_->Log("Mdl", "Key7", "V7", logError, false, 0, ltNone);
  // The typed forms are called here without a destination, and the item then goes both to the file
  // and to the server.
  logger_->Log("S1", "M1", "D1", "R1", "G1", "K1", std::int64_t{-42}, logInfo, false, 0);
  logger_->Log("S1", "M1", "D1", "R1", "G1", "K2", true, logInfo, false, 0);
  logger_->Log("S1", "M1", "D1", "R1", "G1", "K3", 2.5, logInfo, false, 0);
  auto items = logger_->NewItems();
  ASSERT_EQ(items.size(), 6u);

  const TLogItem& a = items[0].item;
  // The host field keeps 15 characters.
  EXPECT_EQ(a.host.View(), "a-host-name-lon");
  EXPECT_EQ(a.app.View(), "KovaSplit");
  EXPECT_EQ(a.inst.View(), "I1");
  EXPECT_EQ(a.srv.View(), "Srv");
  EXPECT_EQ(a.dos.View(), "Dossier");
  EXPECT_EQ(a.ref.View(), "Ref5");
  EXPECT_EQ(a.mag.View(), "Mag5");
  EXPECT_EQ(a.val.View(), longValue.substr(0, 255));
  EXPECT_EQ(items[0].data, longValue);
  // The size counts one more than the full text: 300 + 1. The full text travels beside the item in
  // data, since val is cut.
  EXPECT_EQ(a.size, 301);
  EXPECT_EQ(a.freq, 3600);
  EXPECT_EQ(a.nb, 1);
  EXPECT_EQ(a.store, 1);
  EXPECT_EQ(a.send, sendNone);
  // Dates count in days, so 1.0 / 24 allows one hour of difference.
  EXPECT_NEAR(a.date, Now(), 1.0 / 24);

  const TLogItem& b = items[1].item;
  EXPECT_EQ(b.ref.View(), "Ref6");
  EXPECT_EQ(b.mag.View(), "PropMag");
  EXPECT_EQ(b.val.View(), "Arr\xEAt");  // ANSI code page
  EXPECT_EQ(b.store, 0);
  EXPECT_EQ(b.send, sendWait);
  EXPECT_EQ(b.freq, 7);

  const TLogItem& c = items[2].item;
  EXPECT_EQ(c.ref.View(), "PropRef");
  EXPECT_EQ(c.mag.View(), "PropMag");
  EXPECT_EQ(c.store, 0);
  EXPECT_EQ(c.send, sendNone);

  EXPECT_EQ(items[3].item.val.View(), "-42");
  EXPECT_EQ(items[3].item.srv.View(), "S1");
  EXPECT_EQ(items[3].item.dos.View(), "D1");
  EXPECT_EQ(items[3].item.send, sendWait);
  EXPECT_EQ(items[3].item.store, 1);
  EXPECT_EQ(items[4].item.val.View(), "1");
  EXPECT_EQ(items[5].item.val.View(), "2,5");
}

// An entry is accepted if it reaches the lower of the two thresholds, here logWarning. The
// override does not help logNotice past this first check; it acts later, when entries are taken
// in.
TEST_F(LogEntryTest, LevelBelowBothThresholdsIsDroppedEvenWithOverride) {
  logger_->SetFileLogLevel(logWarning);
  logger_->SetSendLogLevel(logError);
  Entry("below", "x", logNotice, true);
  Entry("file", "x", logWarning, false);
  Entry("send", "x", logError, false);
  auto items = logger_->NewItems();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].item.key.View(), "file");
  EXPECT_EQ(items[1].item.key.View(), "send");
}

// The first, second and fifth entries become one item with a count of 3. The match is looked for
// among the waiting items, not just the last one, and the merged item keeps override and sending
// although the second entry had neither.
TEST_F(LogEntryTest, IdenticalWaitingEntriesMerge) {
  Entry("K", "V");
  Entry("K", "V", logInfo, false, ltLocal);  // override and destination are not compared
  Entry("K", "V", logWarning);               // another level
  Entry("K", "v");                           // another case
  Entry("K", "V");
  auto items = logger_->NewItems();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].item.nb, 3);
  EXPECT_EQ(items[0].item.ovl, 1);
  EXPECT_EQ(items[0].item.send, sendWait);
  EXPECT_EQ(items[1].item.nb, 1);
  EXPECT_EQ(items[2].item.nb, 1);

  // Once taken in, an entry no longer merges: the next one is a new item.
  logger_->getNewItems();
  Entry("K", "V");
  ASSERT_EQ(logger_->NewItems().size(), 1u);
  EXPECT_EQ(logger_->NewItems()[0].item.nb, 1);
}

// The third entry merges into the first match in the queue, not the latest, so the counts are 2
// and 1.
TEST_F(LogEntryTest, WithoutMergingEntriesStayApart) {
  logger_->SetDeboublonage(false);
  Entry("K", "V");
  Entry("K", "V");
  logger_->SetDeboublonage(true);
  Entry("K", "V");
  auto items = logger_->NewItems();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].item.nb, 2);
  EXPECT_EQ(items[1].item.nb, 1);
}

// The bound is checked before an entry is added: it is refused once more than 1000 wait, which
// lets the queue reach 1001. Distinct values keep the entries from merging.
TEST_F(LogEntryTest, NewItemsQueueHoldsAtMostMaxItemsPlusOne) {
  for (int i = 0; i < 1000; ++i) Entry("K", std::to_string(i));
  Entry("K", "accepted");  // 1000 waiting: accepted
  Entry("K", "dropped");   // 1001 waiting: dropped
  auto items = logger_->NewItems();
  ASSERT_EQ(items.size(), 1001u);
  EXPECT_EQ(items.back().item.val.View(), "accepted");
  EXPECT_EQ(logger_->LastError(), "Ok");
  // LogDT reports the overload.
  logger_->LogDT(Now(), "S", "M", "D", "R", "G", "K", "V", logInfo, false);
  EXPECT_EQ(logger_->LastError(), "Overload");
}

// A LogDT entry passes through getNewItems to the handler with its own date, but enters neither
// LogItems nor SendItems. The one item in each of those comes from the two merged Log entries.
TEST_F(LogEntryTest, LogDTReachesOnlyTheHandler) {
  std::vector<TLogItem> seen;
  logger_->SetOnLog([&](TLog&, const TLogItem& item) { seen.push_back(item); });
  const TDateTime date = EncodeDateTime({2020, 1, 2, 3, 4, 5, 6});
  logger_->LogDT(date, "S", "M", "D", "R", "G", "K", "V", logDebug, false);
  Entry("K", "V");
  Entry("K", "V");
  logger_->getNewItems();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].date, date);
  EXPECT_EQ(seen[0].key.View(), "K");
  EXPECT_EQ(seen[1].nb, 2);  // the Log entries merged with each other, not with the LogDT one
  EXPECT_EQ(logger_->LogItems().size(), 1u);
  EXPECT_EQ(logger_->SendItems().size(), 1u);
}

// An exception from OnLog is caught, kept in LastError with the prefix "doOnLog : " and reported
// once. One thrown by the error handler itself is swallowed, and the entry still reaches
// SendItems.
TEST_F(LogEntryTest, FailingHandlersBecomeInternalErrors) {
  int internalErrors = 0;
  logger_->SetOnLog([](TLog&, const TLogItem&) { throw std::runtime_error("boom"); });
  logger_->SetOnInternalError([&](TLog&) {
    ++internalErrors;
    throw std::runtime_error("ignored");
  });
  Entry("K", "V");
  EXPECT_TRUE(logger_->getNewItems());
  EXPECT_EQ(logger_->LastError(), "doOnLog : boom");
  EXPECT_EQ(internalErrors, 1);
  EXPECT_EQ(logger_->SendItems().size(), 1u);
}

class CountingBridge final : public IUiBridge {
 public:
  // Runs the function at once on the calling thread, so the count shows whether a handler went
  // through the bridge.
  void RunOnUiThreadAndWait(const std::function<void()>& fn) override {
    ++calls;
    fn();
  }
  int calls = 0;
};

TEST_F(LogEntryTest, SynchronizedHandlersRunThroughTheWindowBridge) {
  CountingBridge bridge;
  logger_->SetUiBridge(&bridge);
  int seen = 0;
  logger_->SetOnLog([&](TLog&, const TLogItem&) { ++seen; });
  Entry("K", "V");
  logger_->getNewItems();
  EXPECT_EQ(bridge.calls, 1);
  logger_->SetSynchronized(false);
  Entry("K", "W");
  logger_->getNewItems();
  EXPECT_EQ(bridge.calls, 1);
  EXPECT_EQ(seen, 2);
  // The bridge is local to the test while the logger belongs to the fixture and outlives it, so
  // the pointer is cleared first.
  logger_->SetUiBridge(nullptr);
}

// Levels are checked again with the thresholds in force at getNewItems. "debug" was accepted at
// logDebug but now fails both, "info" passes for the server alone, and the override takes
// "debug-ovl" to both queues.
TEST_F(LogEntryTest, TakingInAppliesLevelFiltersUnlessOverridden) {
  logger_->SetFileLogLevel(logDebug);
  logger_->SetSendLogLevel(logInfo);
  Entry("debug", "x", logDebug, false);
  Entry("debug-ovl", "y", logDebug, true);
  logger_->SetFileLogLevel(logError);  // changed after the entries were made
  Entry("info", "z", logInfo, false);
  logger_->getNewItems();
  auto logItems = logger_->LogItems();
  auto sendItems = logger_->SendItems();
  ASSERT_EQ(logItems.size(), 1u);
  EXPECT_EQ(logItems[0].item.key.View(), "debug-ovl");
  ASSERT_EQ(sendItems.size(), 2u);
  EXPECT_EQ(sendItems[0].item.key.View(), "debug-ovl");
  EXPECT_EQ(sendItems[1].item.key.View(), "info");
}

TEST_F(LogEntryTest, QueuesKeepTheNewestWithinTheirBound) {
  // Raised so that NewItems accepts all 10001 entries and the bound of the send queue is the one
  // that acts. The oldest value, "0", is the one lost.
  logger_->SetMaxItems(65535);
  for (int i = 0; i < 10001; ++i) Entry("K", std::to_string(i), logInfo, true, ltServer);
  logger_->getNewItems();
  auto items = logger_->SendItems();
  ASSERT_EQ(items.size(), 10000u);
  EXPECT_EQ(items.front().item.val.View(), "1");
  EXPECT_EQ(items.back().item.val.View(), "10000");
}

TEST_F(LogEntryTest, ConcurrentEntriesAreAllCounted) {
  logger_->SetMaxItems(65535);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([this, t] {
      // Each thread has 50 values of its own, 1000 apart from the next thread's, and all share one
      // more entry: 4 * 50 + 1 = 201 items.
      for (int i = 0; i < 500; ++i) Entry("K", std::to_string(i % 50 + t * 1000));
      for (int i = 0; i < 500; ++i) Entry("shared", "same");
    });
  for (auto& t : threads) t.join();
  auto items = logger_->NewItems();
  ASSERT_EQ(items.size(), 4u * 50 + 1);
  long total = 0;
  for (const auto& i : items) total += i.item.nb;
  // Merging must lose no count: 4 threads make 1000 entries each.
  EXPECT_EQ(total, 4000);
}

}  // namespace
}  // namespace kova
