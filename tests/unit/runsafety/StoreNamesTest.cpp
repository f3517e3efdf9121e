// Store senders as file names and arguments, and run time stamps.
#include "runsafety/StoreNames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kova {
namespace {

// Blanks, accents and inner or leading dots are allowed.
TEST(StoreNamesTest, UsableStoreNames) {
  for (const std::string name :
       {"MAG01", "MAG.01", "magasin-p-s", "SERVEUR LYON", "Zürich", "a..b", ".hidden"})
    EXPECT_TRUE(IsUsableStoreName(name)) << name;
  // Refused are names that would leave the folder, read as an option, act as a wildcard or hold a
  // control character.
  for (const std::string& name :
       std::vector<std::string>{"", ".", "..", "a/b", "/", "../x", "-rf", "-", "MAG*", "MAG?", "MAG[1]",
                                "MAG\x01X", "MAG\nX", "MAG\x7F"})
    EXPECT_FALSE(IsUsableStoreName(name)) << QuotedStoreName(name);
  EXPECT_EQ(QuotedStoreName(std::string("MAG\x01X")), "\"MAG?X\"");
}

// 2024 is a leap year, so 29 February passes; the same day in 2023 fails below.
TEST(StoreNamesTest, RunStampsAreRealDates) {
  for (const std::string stamp : {"20240102_030405", "20240229_235959", "19991231_000000"})
    EXPECT_TRUE(IsRunStamp(stamp)) << stamp;
  // First one field at a time is just out of range, then the shape is wrong: 14 or 16 characters
  // instead of 15, for example.
  for (const std::string stamp :
       {"20230229_120000", "20241301_000000", "20240100_000000", "20240101_240000", "20240101_006000",
        "20240101_000060", "2024010?_******", "20240101-000000", "20240101_00000", "", "20240101_0000001"})
    EXPECT_FALSE(IsRunStamp(stamp)) << stamp;
}

}  // namespace
}  // namespace kova
