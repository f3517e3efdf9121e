// The index that lets an entry find its oldest waiting twin.
#include <gtest/gtest.h>

#include <memory>

#include "log/LogState.h"

namespace kova {
namespace {

// Checks that an index finds the oldest queued entry with the same content, here key and level,
// and moves on to the next twin when that one is removed. The hash is taken after the fields are
// set, since lookups depend on it. The index is given raw pointers, while the tests own the
// entries and keep them alive.
std::unique_ptr<TLog::Entry> Make(const std::string& key, TLogLevel lvl = logInfo) {
  auto e = std::make_unique<TLog::Entry>();
  e->rec.key.Assign(key);
  e->rec.lvl = lvl;
  e->hash = LogItemHash(e->rec);
  return e;
}

TEST(LogTwinIndexTest, TwinsFollowTheirHeadInQueueOrder) {
  LogTwinIndex index;
  auto a1 = Make("A"), b1 = Make("B"), a2 = Make("A"), a3 = Make("A"), aWarn = Make("A", logWarning);
  for (auto* e : {a1.get(), b1.get(), a2.get(), a3.get(), aWarn.get()}) index.Add(e);
  EXPECT_EQ(index.Find(*Make("A")), a1.get());
  // The head of a chain knows its tail; on removal the next twin becomes head and must take over
  // that pointer, as a2 does below.
  EXPECT_EQ(a1->lastTwin, a3.get());
  EXPECT_EQ(index.Find(*Make("A", logWarning)), aWarn.get());
  EXPECT_EQ(index.Find(*Make("C")), nullptr);

  index.RemoveOldest(a1.get());
  EXPECT_EQ(index.Find(*Make("A")), a2.get());
  EXPECT_EQ(a2->lastTwin, a3.get());
  index.RemoveOldest(b1.get());
  EXPECT_EQ(index.Find(*Make("B")), nullptr);
  index.RemoveOldest(a2.get());
  index.RemoveOldest(a3.get());
  EXPECT_EQ(index.Find(*Make("A")), nullptr);
  EXPECT_EQ(index.Find(*Make("A", logWarning)), aWarn.get());
}

TEST(LogTwinIndexTest, ManyIdentitiesSurviveGrowth) {
  LogTwinIndex index;
  std::vector<std::unique_ptr<TLog::Entry>> entries;
  // Each key is added twice, at i and i + 2500, so removing the first half must uncover the
  // second.
  for (int i = 0; i < 5000; ++i) {
    entries.push_back(Make("k" + std::to_string(i % 2500)));
    index.Add(entries.back().get());
  }
  for (int i = 0; i < 2500; ++i) ASSERT_EQ(index.Find(*Make("k" + std::to_string(i))), entries[i].get()) << i;
  for (int i = 0; i < 2500; ++i) index.RemoveOldest(entries[i].get());
  for (int i = 0; i < 2500; ++i)
    ASSERT_EQ(index.Find(*Make("k" + std::to_string(i))), entries[2500 + i].get());
  index.Clear();
  EXPECT_EQ(index.Find(*Make("k1")), nullptr);
}

}  // namespace
}  // namespace kova
