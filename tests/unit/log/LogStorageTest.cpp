// The storage file of undelivered entries: layout, round trip, bad files.
#include <gtest/gtest.h>

#include <cstring>

#include "log/uLog.h"
#include "support/LogTestSupport.h"

namespace kova {
namespace {

using test::ReadFile;
using test::TestLogger;
using test::WriteFile;

// Exercises the file that keeps a logger's unsent entries, by building and reading its bytes
// directly. A record is the raw memory of one TLogItem, 640 bytes, and a file is a header record
// followed by entries, so records can be joined as plain strings. Tests either let a logger write
// the file and inspect it, or write it first and open a logger on it; SendItems and LogItems then
// show which queue a record reached.
std::string Record(const TLogItem& item) {
  return std::string(reinterpret_cast<const char*>(&item), sizeof item);
}

// The header is an ordinary item marked by its app, key and val texts. Files with version "4"
// load, while one with "3" yields no entries.
TLogItem Header(const std::string& version) {
  TLogItem h = EmptyLogItem();
  h.app.Assign("LOGFILE");
  h.key.Assign("VERSION");
  h.val.Assign(version);
  return h;
}

// send and store decide which queues the record joins on loading. The nonzero size lets a test see
// it come back as 0.
TLogItem Stored(const std::string& key, TLogSendState send, bool store) {
  TLogItem r = EmptyLogItem();
  r.date = EncodeDateTime({2021, 2, 3, 4, 5, 6, 7});
  r.key.Assign(key);
  r.val.Assign("v");
  r.lvl = logInfo;
  r.nb = 1;
  r.send = send;
  r.store = store ? 1 : 0;
  r.size = 12345;  // carries nothing in the file
  return r;
}

TEST(LogStorageTest, StoredFileHasHeaderThenSendQueueRecords) {
  TestLogger logger;
  logger.OpenWith({});
  logger->Log("Mdl", "Ref", "Mag", "K1", "first", logInfo, true, 0, ltServer);
  logger->Log("Mdl", "Ref", "Mag", "K2", std::string(300, 'x'), logInfo, true, 0, ltBoth);
  logger->Log("Mdl", "Ref", "Mag", "K3", "local only", logInfo, true, 0, ltLocal);
  logger->getNewItems();
  logger->StoreItems();
  const std::string bytes = ReadFile(logger.StorageFile());
  // K1 and K2 wait for the server and K3 is local only, so the file is the header plus two
  // records, 1920 bytes.
  ASSERT_EQ(bytes.size(), 3 * 640u);
  // A text is a length byte, here 7, then its characters. The key starts at 263 and holds up to 90
  // characters, so val starts at 263 + 1 + 90 = 354.
  EXPECT_EQ(bytes.substr(24, 8), std::string("\x07LOGFILE"));
  EXPECT_EQ(bytes.substr(263, 8), std::string("\x07VERSION"));
  // The literal is split because "\x014" would be read as one hexadecimal escape, not as the
  // length 1 and the character 4.
  EXPECT_EQ(bytes.substr(354, 2), std::string("\x01"
                                              "4"));
  EXPECT_EQ(bytes.substr(8, 16), std::string(16, '\0'));  // no host in the header
  TLogItem second;
  std::memcpy(&second, bytes.data() + 2 * 640, 640);
  EXPECT_EQ(second.key.View(), "K2");
  EXPECT_EQ(second.size, 0);
  EXPECT_EQ(second.dataRef, 0u);
  // K2 was logged with ltBoth, so its record must also remember that the local file still lacks
  // it.
  EXPECT_EQ(second.store, 1);
  EXPECT_EQ(second.send, sendWait);
}

TEST(LogStorageTest, RoundTripAcrossARestart) {
  TestLogger logger;
  logger.OpenWith({});
  logger->Log("Mdl", "Ref", "Mag", "K1", "to send", logInfo, true, 0, ltServer);
  logger->Log("Mdl", "Ref", "Mag", "K2", "both", logWarning, false, 9, ltBoth);
  logger->getNewItems();
  const auto before = logger->SendItems();
  logger->StoreItems();

  logger.Restart(false);
  logger.OpenWith({});
  const auto after = logger->SendItems();
  ASSERT_EQ(after.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(SameLogItem(after[i].item, before[i].item));
    EXPECT_EQ(after[i].item.date, before[i].item.date);
    EXPECT_EQ(after[i].item.freq, before[i].item.freq);
    EXPECT_EQ(after[i].item.send, sendWait);
    EXPECT_EQ(after[i].item.size, 0);
  }
  ASSERT_EQ(logger->LogItems().size(), 1u);  // "both" still waits for the local file
  EXPECT_EQ(logger->LogItems()[0].item.key.View(), "K2");

  // Opening again does not load the same entries twice.
  logger->Close();
  logger->Open();
  EXPECT_EQ(logger->SendItems().size(), 2u);
}

// Both flags count separately: a waiting send state leads to the send queue, store to the local
// one. "none" has neither and is dropped; the unknown state 77 is not sent, but its store flag
// still counts.
TEST(LogStorageTest, LoadingSortsRecordsByTheirFlags) {
  TestLogger logger;
  WriteFile(logger.StorageFile(), Record(Header("4")) + Record(Stored("wait", sendWait, false)) +
                                      Record(Stored("do", sendDo, false)) +
                                      Record(Stored("done", sendDone, true)) +
                                      Record(Stored("none", sendNone, false)) +
                                      Record(Stored("junk-state", static_cast<TLogSendState>(77), true)));
  logger.OpenWith({});
  auto send = logger->SendItems();
  ASSERT_EQ(send.size(), 2u);
  EXPECT_EQ(send[0].item.key.View(), "wait");
  EXPECT_EQ(send[1].item.key.View(), "do");
  // An entry saved in the middle of sending goes back to waiting, so it is sent again.
  EXPECT_EQ(send[1].item.send, sendWait);
  EXPECT_EQ(send[0].item.size, 0);
  auto local = logger->LogItems();
  ASSERT_EQ(local.size(), 2u);
  EXPECT_EQ(local[0].item.key.View(), "done");
  EXPECT_EQ(local[1].item.key.View(), "junk-state");
  EXPECT_EQ(logger->LastError(), "Ok");
}

TEST(LogStorageTest, BadFilesLoadWhatCanBeLoaded) {
  TLogItem damaged = Stored("damaged", sendWait, false);
  damaged.key.len = 250;  // above the capacity of 90
  damaged.date = std::numeric_limits<double>::quiet_NaN();
  const std::string good = Record(Stored("good", sendWait, false));
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t loaded;
  };
  // Without a complete, matching header nothing loads. After a valid one, a cut last record is
  // dropped alone, and a record with damaged fields still counts as an entry.
  const Case cases[] = {
      {"empty file", "", 0},
      {"short header", Record(Header("4")).substr(0, 300), 0},
      {"another version", Record(Header("3")) + good, 0},
      {"garbage", std::string(5000, '\xA5'), 0},
      {"truncated record", Record(Header("4")) + good + good.substr(0, 100), 1},
      {"damaged fields", Record(Header("4")) + Record(damaged) + good, 2},
  };
  for (const auto& c : cases) {
    TestLogger logger;
    WriteFile(logger.StorageFile(), c.bytes);
    logger.OpenWith({});
    auto items = logger->SendItems();
    EXPECT_EQ(items.size(), c.loaded) << c.name;
    for (const auto& i : items) {
      EXPECT_FALSE(TLog::ItemToJSON(i.item).empty());
      EXPECT_FALSE(TLog::FormatLogItem(i.item, 0x3FFF).empty());
    }
    // The next store replaces the file with a valid one.
    logger->StoreItems();
    // One header plus the loaded entries: after the truncated case that is 2 * 640 bytes, the 100
    // stray bytes being gone.
    EXPECT_EQ(ReadFile(logger.StorageFile()).size(), 640 * (c.loaded + 1)) << c.name;
  }
}

TEST(LogStorageTest, LoadingKeepsTheNewestWithinTheBound) {
  TestLogger logger;
  std::string bytes = Record(Header("4"));
  for (int i = 0; i < 30; ++i) bytes += Record(Stored("k" + std::to_string(i), sendWait, true));
  WriteFile(logger.StorageFile(), bytes);
  logger->readIni("");
  // The bound has to be set before Open, which loads the file. Of k0 to k29 the oldest ten go,
  // leaving k10 at the front.
  logger->SetMaxLogItems(20);
  logger->Open();
  auto items = logger->SendItems();
  ASSERT_EQ(items.size(), 20u);
  EXPECT_EQ(items.front().item.key.View(), "k10");
  EXPECT_EQ(logger->LogItems().size(), 20u);
}

TEST(LogStorageTest, UnwritableStorageIsAnInternalError) {
  TestLogger logger;
  logger->SetStorageFileName(logger.Dir() / "missing/folder/x.log.tmp");
  logger->StoreItems();
  EXPECT_EQ(logger->LastError().rfind("StoreItems : ", 0), 0u) << logger->LastError();
}

// This logger never loaded the file, so writing its empty queue on the way out would wipe the kept
// entry.
TEST(LogStorageTest, NeverOpenedLoggerKeepsAnEarlierStorageFile) {
  TestLogger logger;
  const std::string bytes = Record(Header("4")) + Record(Stored("kept", sendWait, false));
  WriteFile(logger.StorageFile(), bytes);
  logger.Reset();
  EXPECT_EQ(ReadFile(logger.StorageFile()), bytes);
}

}  // namespace
}  // namespace kova
