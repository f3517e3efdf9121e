// The shared scans' reading of the rules' statements and the combined
// statement they make (their answers against the server: ReseedRulesDbTest).
#include <gtest/gtest.h>

#include "split/SharedScans.h"
#include "split/TraiteGenerateur.h"

namespace kova {
namespace {

// Each rule's statement is built by its own function and then cut into expression, table and where
// clause. The where clause is compared as text, so 12*1000000 must come back as written, not as
// 12000000.
TEST(SharedScans, EveryRuleStatementIsReadAsItsParts) {
  struct Case {
    std::string sql;
    const char* where;  // nullptr: no where clause
  };
  std::vector<Case> cases = {{Rule1Statement("TAB", "COL", 12, 13), "COL between 12*1000000 and 13*1000000"},
                             {Rule3Statement("TAB", "COL"), nullptr},
                             {Rule4Statement("TAB", "COL", 12, ""), "(COL like '2012%')"},
                             {Rule5Statement("TAB", "COL", 12), "COL Like '12-%'"},
                             {Rule8Statement("TAB", "COL", 12), "COL Like '12-%' and COL like '%F'"},
                             {Rule9Statement("TAB", "COL", 12), "COL like '____-12-%'"},
                             {Rule10Statement("TAB", "COL", 12, {"R)", "F"}, true), "COL like '12-%'"},
                             {Rule11Statement("TAB", "COL"), "COL starting with 'AC :'"}};
  // An empty string, unlike nullptr, means the where clause is not compared for these statements;
  // their table and expression still are.
  for (const std::string& sql : Rule2Statements("TAB", "COL", 12)) cases.push_back({sql, ""});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const std::optional<RuleScan> scan = ParseRuleScan(c.sql);
    ASSERT_TRUE(scan.has_value());
    EXPECT_EQ(scan->table, "TAB");
    if (!c.where) {
      EXPECT_EQ(scan->where, "");
    } else if (*c.where) {
      EXPECT_EQ(scan->where, c.where);
    }
    // The whole statement again, from its parts.
    const std::string again = "select max(" + scan->expression + ") from " + scan->table +
                              (scan->where.empty() ? "" : " where " + scan->where);
    // Parsing the rebuilt statement must give the same expression, which shows that the cut lost
    // no bracket or quote.
    EXPECT_EQ(ParseRuleScan(again)->expression, scan->expression);
  }
  // The suffix's bracket inside quotes does not end the expression.
  EXPECT_NE(ParseRuleScan(Rule10Statement("TAB", "COL", 12, {"R)", "F"}, true))->expression.find("'%R)'"),
            std::string::npos);
}

// The parts are pasted into a larger statement, so a text that is not exactly one max over one
// plain table must give no value: here another aggregate, a join, a second statement, an unclosed
// bracket, a subquery, a missing space and a second column.
TEST(SharedScans, OtherTextsAreNotRead) {
  for (const std::string sql :
       {"select count(*) from TAB", "select max(COL) from TAB a join OTHER b on 1 = 1",
        "select max(COL) from TAB where COL > 1; delete from TAB", "select max(COL from TAB",
        "select max(COL) from (select 1 as COL from X)", "select max(COL) fromTAB",
        "select max(COL), min(COL) from TAB"}) {
    SCOPED_TRACE(sql);
    EXPECT_FALSE(ParseRuleScan(sql).has_value());
  }
}

// Each scan's condition moves into its own case, so one pass over TAB serves them all. A row that
// fails the condition yields null, which max ignores. Columns V1, V2 follow the order of the scans
// given.
TEST(SharedScans, CombinedStatementHasAColumnPerStore) {
  EXPECT_EQ(
      CombinedScanStatement({{"COL", "TAB", "COL between 1 and 2"}, {"f(COL)", "TAB", "COL like '2-%'"}}),
      "select max(case when (COL between 1 and 2) then (COL) end) as V1,\n"
      "       max(case when (COL like '2-%') then (f(COL)) end) as V2\n"
      "from TAB");
}

}  // namespace
}  // namespace kova
