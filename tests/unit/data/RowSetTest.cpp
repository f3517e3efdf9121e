/*
 * Checks rows held in memory and read with a cursor. A RowSet takes records only while it is open;
 * a record may be shorter than the column list, its missing values being null, but not longer.
 * First and Next move the cursor, RecNo counts from 1, and past the last row both Next and reading
 * a field throw.
 */
#include "data/RowSet.h"

#include <gtest/gtest.h>

#include "platform/Error.h"

using kova::RowSet;
using kova::TextValue;
using kova::TFDValue;

TEST(RowSetTest, AppendsByPositionAndDropsRowsOnClose) {
  RowSet rows({"A", "B", "C"});
  EXPECT_THROW(rows.AppendRecord({TextValue("x")}), kova::Error);  // closed
  rows.Open();
  TFDValue number;
  number.Type = kova::TFieldType::ftLargeint;
  number.Null = false;
  number.Int = 42;
  rows.AppendRecord({TextValue("first"), number});
  rows.AppendRecord({TextValue("second")});
  EXPECT_THROW(rows.AppendRecord({TextValue("1"), TextValue("2"), TextValue("3"), TextValue("4")}),
               kova::Error);
  ASSERT_EQ(rows.RecordCount(), 2);
  rows.First();
  EXPECT_EQ(rows.AsString(0), "first");
  EXPECT_EQ(rows.AsString(1), "42");
  EXPECT_TRUE(rows.Fields(2).Null);
  EXPECT_EQ(rows.AsString(2), "");
  EXPECT_THROW(rows.Fields(3), kova::Error);
  rows.Next();
  EXPECT_EQ(rows.RecNo(), 2);
  EXPECT_EQ(rows.AsString(0), "second");
  rows.Next();
  EXPECT_TRUE(rows.Eof());
  EXPECT_THROW(rows.Next(), kova::Error);
  EXPECT_THROW(rows.Fields(0), kova::Error);
  rows.Close();
  EXPECT_FALSE(rows.Active());
  EXPECT_TRUE(rows.IsEmpty());
}
