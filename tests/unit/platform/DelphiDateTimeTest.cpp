/*
 * Checks the conversions between calendar parts, the system clock and a date held as days since 30
 * December 1899, with the time of day as the fraction.
 */
#include "platform/DelphiDateTime.h"

#include <gtest/gtest.h>

using namespace kova;

TEST(DelphiDateTimeTest, EncodesKnownDates) {
  EXPECT_DOUBLE_EQ(EncodeDateTime({1899, 12, 30}), 0.0);
  EXPECT_DOUBLE_EQ(EncodeDateTime({1900, 1, 1}), 2.0);
  // Noon is half a day, hence the .5.
  EXPECT_DOUBLE_EQ(EncodeDateTime({2018, 5, 31, 12, 0, 0, 0}), 43251.5);
  DateTimeParts p = DecodeDateTime(43251.5);
  EXPECT_EQ(p.year, 2018);
  EXPECT_EQ(p.month, 5);
  EXPECT_EQ(p.day, 31);
  EXPECT_EQ(p.hour, 12);
  // Days count from Sunday as 1.
  EXPECT_EQ(p.dayOfWeek, 5);  // a Thursday
}

TEST(DelphiDateTimeTest, FormatsLikeDelphi) {
  TDateTime t = EncodeDateTime({2018, 5, 31, 15, 39, 43, 7});
  EXPECT_EQ(FormatDateTime("yyyymmdd_hhnnss", t), "20180531_153943");
  // The same "mm" gives the month 05 after "dd/" but the minutes 39 after "hh:".
  EXPECT_EQ(FormatDateTime("dd/mm/yyyy hh:mm:ss.zzz", t), "31/05/2018 15:39:43.007");
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", t), "2018-05-31 15:39:43");
  EXPECT_EQ(FormatDateTime("'at' h", t), "at 15");
}

TEST(DelphiDateTimeTest, RoundTripsThroughSystemClock) {
  auto now = std::chrono::system_clock::now();
  TDateTime d = ToDelphiDateTime(now);
  auto back = FromDelphiDateTime(d);
  EXPECT_LT(std::chrono::abs(back - now), std::chrono::milliseconds(2));
}
