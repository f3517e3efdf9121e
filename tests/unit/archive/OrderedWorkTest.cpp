// Work on several threads, results in order: every index consumed once, in
// order, never more than the window ahead; the first failure stops the rest
// and reaches the caller.
#include "archive/OrderedWork.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kova::archive {
namespace {

TEST(RunOrdered, ConsumesEveryResultInOrderWithinTheWindow) {
  constexpr std::size_t kCount = 2000;
  constexpr std::size_t kWindow = 6;
  std::atomic<std::size_t> consumed{0};
  std::atomic<bool> outsideWindow{false};
  std::atomic<unsigned> badWorker{0};
  std::vector<std::size_t> order;
  RunOrdered<std::string>(
      kCount, 4, kWindow,
      [&](std::size_t index, unsigned worker) {
        if (index >= consumed.load() + kWindow) outsideWindow = true;
        if (worker >= 4) ++badWorker;
        // Uneven work: later indexes often finish first.
        for (std::size_t i = 0; i < (kCount - index) % 7; ++i) std::this_thread::yield();
        return std::to_string(index * 3);
      },
      [&](std::size_t index, std::string&& result) {
        EXPECT_EQ(result, std::to_string(index * 3));
        order.push_back(index);
        ++consumed;
      });
  ASSERT_EQ(order.size(), kCount);
  for (std::size_t i = 0; i < kCount; ++i) ASSERT_EQ(order[i], i);
  EXPECT_FALSE(outsideWindow);
  EXPECT_EQ(badWorker, 0u);
}

TEST(RunOrdered, TheFirstFailureStopsTheWorkAndIsRethrown) {
  for (bool inConsume : {false, true}) {
    SCOPED_TRACE(inConsume ? "consume throws" : "work throws");
    std::atomic<std::size_t> started{0};
    std::vector<std::size_t> order;
    try {
      RunOrdered<std::size_t>(
          100000, 3, 3,
          [&](std::size_t index, unsigned) {
            ++started;
            if (!inConsume && index == 50) throw std::runtime_error("work 50");
            return index;
          },
          [&](std::size_t index, std::size_t&&) {
            if (inConsume && index == 50) throw std::runtime_error("consume 50");
            order.push_back(index);
          });
      ADD_FAILURE() << "no failure reached the caller";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), inConsume ? "consume 50" : "work 50");
    }
    // Nothing at or after the failure was consumed (a failed piece of work
    // may stop the results just before it too, once it is within the
    // window), and the workers got no further than the window allows.
    if (inConsume) {
      EXPECT_EQ(order.size(), 50u);
    } else {
      EXPECT_GE(order.size(), 50u - 3 + 1);
      EXPECT_LE(order.size(), 50u);
    }
    for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], i);
    EXPECT_LE(started.load(), 50u + 3);
  }
}

TEST(RunOrdered, NothingToDo) {
  bool called = false;
  RunOrdered<int>(
      0, 4, 8, [&](std::size_t, unsigned) { return called = true, 0; },
      [&](std::size_t, int&&) { called = true; });
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace kova::archive
