// The line format of the mini split's extract files, read from real rows.
#include <gtest/gtest.h>

#include "data/uDataMod.h"
#include "split/MiniSplitCsv.h"
#include "support/FirebirdTestDb.h"

namespace kova::test {
namespace {

TEST(MiniSplitCsvTest, FormatsRowsInColumnOrder) {
  FirebirdTestDb db(FirebirdTestDb::Content::kEmpty,
                    "CREATE TABLE T (N INTEGER, S VARCHAR(20), TS TIMESTAMP, F DOUBLE PRECISION);\n"
                    "COMMIT;\n"
                    "INSERT INTO T VALUES (1, 'l''article', '2024-03-05 14:07:09', 2.5);\n"
                    "INSERT INTO T VALUES (2, NULL, NULL, NULL);\n");
  struct Case {
    int n;
    std::string line;
  } cases[] = {
      {1, "'1','l''article','2024-03-05 14:07:09','2.5'"},
      // A NULL timestamp is written like any NULL instead of failing the run.
      {2, "'2','','',''"},
  };
  for (const auto& c : cases) {
    auto connection = DataMod().getNewConnexion(db.Ref());
    auto query = DataMod().getNewQuery(*connection);
    query->SQL.Add("SELECT * FROM T WHERE N = " + std::to_string(c.n));
    query->Open();
    ASSERT_FALSE(query->Eof());
    EXPECT_EQ(FormatMiniSplitLine(*query), c.line);
  }
  EXPECT_EQ(QuoteMiniSplitValue("it's ''"), "'it''s '''''");
}

}  // namespace
}  // namespace kova::test
