/*
 * The tests check how a cleaning script is cut into statements. ParseCleaningScript gathers lines
 * until one starts with "^", which closes the statement; whatever follows the last such line is
 * dropped. Each statement keeps its text, a trimmed form, the number of its separator line and a
 * flag for selects. The embedded script is checked first, by counts and positions that change with
 * any edit of it, then small scripts pin down each rule.
 */
#include "split/CleaningScript.h"

#include <gtest/gtest.h>

#include "platform/Resources.h"

using kova::CleaningStatement;
using kova::ParseCleaningScript;
using kova::SplitTextLines;

TEST(CleaningScriptTest, EmbeddedScriptHas46StatementsInOrder) {
  auto resource = kova::FindResource("CLEANMASTER2MAGS");
  ASSERT_TRUE(resource.has_value());
  EXPECT_EQ(SplitTextLines(*resource).size(), 114u);
  std::vector<CleaningStatement> statements = ParseCleaningScript(*resource);
  ASSERT_EQ(statements.size(), 46u);

  // The procedure definition spans lines 0 to 22; its "^" is line 23.
  EXPECT_EQ(statements[0].separatorLine, 23);
  EXPECT_FALSE(statements[0].isSelect);
  EXPECT_EQ(statements[0].trimmed.rfind("CREATE PROCEDURE SET_SYM_TRIGGER_ACTIVE", 0), 0u);
  EXPECT_EQ(statements[0].trimmed.substr(statements[0].trimmed.size() - 4), "END;");

  EXPECT_TRUE(statements[1].isSelect);
  EXPECT_EQ(statements[1].text, "\r\nSELECT * FROM SET_SYM_TRIGGER_ACTIVE(0);");
  EXPECT_EQ(statements[1].separatorLine, 25);
  EXPECT_EQ(statements[2].trimmed, "DELETE FROM SYM_CONFLICT;");
  EXPECT_EQ(statements[2].separatorLine, 27);
  EXPECT_EQ(statements[42].trimmed, "DELETE FROM SYM_DATA;");
  EXPECT_TRUE(statements[43].isSelect);
  EXPECT_EQ(statements[43].trimmed, "SELECT * FROM SET_SYM_TRIGGER_ACTIVE(1);");
  EXPECT_EQ(statements[44].trimmed, "DROP PROCEDURE SET_SYM_TRIGGER_ACTIVE;");
  EXPECT_EQ(statements[45].trimmed, "SET GENERATOR GEN_SYM_DATA_DATA_ID TO 0;");
  // Lines count from 0, so 113 is the last of the 114 lines and no statement is left unclosed.
  EXPECT_EQ(statements[45].separatorLine, 113);
  int selects = 0;
  for (const auto& s : statements) selects += s.isSelect ? 1 : 0;
  EXPECT_EQ(selects, 2);
}

TEST(CleaningScriptTest, SeparatorRules) {
  struct Case {
    const char* name;
    const char* script;
    std::vector<std::string> trimmed;
    std::vector<int> lines;
  } cases[] = {
      {"last statement without separator is never run", "A;\r\n^\r\nB;\r\n", {"A;"}, {1}},
      {"caret elsewhere than first is skipped",
       "UPDATE T\r\n ^\r\nSET X=1;\r\n^\r\n",
       {"UPDATE T\r\nSET X=1;"},
       {3}},
      {"caret line with text after it still separates", "A;\r\n^ comment\r\nB;\r\n^", {"A;", "B;"}, {1, 3}},
      {"LF and lone CR line ends", "A;\n^\rB;\r^\n", {"A;", "B;"}, {1, 3}},
      {"blank lines kept inside, trimmed around", "\r\n  A\r\n\r\n  B;  \r\n^\r\n", {"A\r\n\r\n  B;"}, {4}},
      {"empty statement between separators", "^\r\n^\r\n", {"", ""}, {0, 1}},
      {"empty script", "", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto statements = ParseCleaningScript(c.script);
    // The sizes must agree before the loop, which indexes both expected lists by statement.
    ASSERT_EQ(statements.size(), c.trimmed.size());
    for (size_t i = 0; i < statements.size(); ++i) {
      EXPECT_EQ(statements[i].trimmed, c.trimmed[i]);
      EXPECT_EQ(statements[i].separatorLine, c.lines[i]);
    }
  }
}

// The word is matched in any case after leading blanks, but a space must follow it: a line break
// after SELECT does not count.
TEST(CleaningScriptTest, SelectNeedsItsBlank) {
  struct Case {
    const char* script;
    bool isSelect;
  } cases[] = {{"select * from p;\r\n^", true},
               {"  SeLeCt x FROM p;\r\n^", true},
               {"SELECT\r\n* FROM p;\r\n^", false},
               {"SELECTX FROM p;\r\n^", false},
               {"DELETE FROM T;\r\n^", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto statements = ParseCleaningScript(c.script);
    ASSERT_EQ(statements.size(), 1u);
    EXPECT_EQ(statements[0].isSelect, c.isSelect);
  }
}
