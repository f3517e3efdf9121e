/*
 * Checks the reading of one record of quoted values separated by commas: a doubled quote stands
 * for one, and the record ends at the first line break outside quotes, with later lines ignored.
 * Empty contents give no record, while a malformed one throws. A second helper turns day-first
 * dates into ISO order and hands back other texts as they were.
 */
#include "data/MiniSplitRecord.h"

#include <gtest/gtest.h>

#include "platform/Error.h"

using kova::ParseMiniSplitRecord;
using Values = std::vector<std::string>;

TEST(MiniSplitRecordTest, ReadsTheFirstRecord) {
  struct Case {
    const char* contents;
    Values values;
  };
  const Case cases[] = {
      {"'1','l''article','','2024-03-05 14:07:09'\r\n", {"1", "l'article", "", "2024-03-05 14:07:09"}},
      {"'7'", {"7"}},
      {"''''\r\n'ignored'\r\n", {"'"}},
      {"'a\r\nb','c'\r\n", {"a\r\nb", "c"}},  // a line break inside quotes stays in the value
      {"'x'\n", {"x"}},
  };
  for (const Case& c : cases) {
    const auto values = ParseMiniSplitRecord(c.contents);
    ASSERT_TRUE(values.has_value()) << c.contents;
    EXPECT_EQ(*values, c.values) << c.contents;
  }
  EXPECT_FALSE(ParseMiniSplitRecord("").has_value());
}

TEST(MiniSplitRecordTest, RejectsMalformedRecords) {
  // A lone line break is malformed, unlike empty contents. In the last case the doubled quote is
  // part of the value, which is then never closed.
  for (const char* contents :
       {"\r\n", "1,'2'", "'1', '2'", "'1'x", "'unclosed", "'1',", "'1',\r\n", "'a''"}) {
    EXPECT_THROW(ParseMiniSplitRecord(contents), kova::Error) << contents;
  }
}

TEST(MiniSplitRecordTest, DayFirstDatesBecomeIso) {
  EXPECT_EQ(kova::DayFirstDateToIso("05/03/2024"), "2024-03-05");
  EXPECT_EQ(kova::DayFirstDateToIso("5/3/2024"), "2024-03-05");
  for (const char* unchanged : {"2024-03-05", "05/03/2024 10:00:00", "", "00/03/2024", "abc"}) {
    EXPECT_EQ(kova::DayFirstDateToIso(unchanged), unchanged);
  }
}
