/*
 * Checks two ways of cutting a script. Lines that start with "^" cut it into blocks, in which each
 * kept line has CR LF in front; a second rule cuts text at semicolons, with regard for quotes,
 * comments and module bodies. A separate test recognises blocks that call a procedure: they must
 * begin with those words and a blank, after any leading blanks and in either case.
 */
#include "data/ScriptSplitter.h"

#include <gtest/gtest.h>

#include "platform/Error.h"

using kova::IsExecuteProcedureBlock;
using kova::SplitCaretBlocks;
using kova::SplitSqlStatements;
using Lines = std::vector<std::string>;

TEST(ScriptSplitterTest, CaretLinesEndBlocks) {
  const Lines script{"CREATE TABLE T1 (A INTEGER);",
                     "^",
                     "EXECUTE PROCEDURE P1;",
                     "SELECT 1 FROM RDB$DATABASE ^",
                     "^ trailing words",
                     "",
                     "^",
                     "INSERT INTO T1 VALUES (1);"};
  const Lines blocks = SplitCaretBlocks(script);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0], "\r\nCREATE TABLE T1 (A INTEGER);");
  // The line with "^" elsewhere than first is dropped; the rest after the
  // last "^" line forms no block.
  EXPECT_EQ(blocks[1], "\r\nEXECUTE PROCEDURE P1;");
  // The empty line before the third "^" still counts as a line, so its block is a bare CR LF. A
  // "^" with no line at all before it gives an empty block.
  EXPECT_EQ(blocks[2], "\r\n");
  EXPECT_TRUE(SplitCaretBlocks({"SELECT 1 FROM RDB$DATABASE;"}).empty());
  EXPECT_EQ(SplitCaretBlocks({"^"}), Lines{""});
}

TEST(ScriptSplitterTest, RecognisesExecuteProcedureBlocks) {
  EXPECT_TRUE(IsExecuteProcedureBlock("\r\n  execute procedure p1;\r\n"));
  EXPECT_TRUE(IsExecuteProcedureBlock("EXECUTE PROCEDURE SM_CREER_PARAM 80, 1"));
  EXPECT_FALSE(IsExecuteProcedureBlock("EXECUTE PROCEDURE"));  // no blank after it
  EXPECT_FALSE(IsExecuteProcedureBlock("EXECUTE BLOCK AS BEGIN END"));
  EXPECT_FALSE(IsExecuteProcedureBlock("-- EXECUTE PROCEDURE P1\r\nSELECT 1 FROM RDB$DATABASE"));
}

// Empty statements and those made of comments alone are dropped, but a comment in front of a
// statement stays with it. A text opened by q'{ ends only at }', so in q'{;'}' the quote after the
// semicolon belongs to the text.
TEST(ScriptSplitterTest, SplitsStatementsAtSemicolonsOutsideQuotesAndComments) {
  const Lines statements = SplitSqlStatements(
      "\r\nINSERT INTO T VALUES ('a;b', 'it''s;');\r\n"
      "-- a comment; with a semicolon\r\n"
      "UPDATE \"T;X\" SET A = 1 /* ; */ WHERE B = q'{;'}';;\r\n"
      "  ;  /* only a comment */ ;\r\n"
      "DELETE FROM T");
  ASSERT_EQ(statements.size(), 3u);
  EXPECT_EQ(statements[0], "INSERT INTO T VALUES ('a;b', 'it''s;')");
  EXPECT_EQ(statements[1],
            "-- a comment; with a semicolon\r\nUPDATE \"T;X\" SET A = 1 /* ; */ WHERE B = q'{;'}'");
  EXPECT_EQ(statements[2], "DELETE FROM T");
}

TEST(ScriptSplitterTest, KeepsModuleBodiesWhole) {
  // A CASE closes with END as a BEGIN does, so it has to be counted too: the depth is 1 at BEGIN,
  // 2 at CASE, 1 at its END, 2 and 1 for the inner block, and 0 at the last END. The "end;" in
  // quotes counts for nothing.
  const std::string procedure =
      "CREATE OR ALTER PROCEDURE P1 (A INTEGER) RETURNS (B VARCHAR(10)) AS\r\n"
      "DECLARE VARIABLE V INTEGER = 0;\r\n"
      "BEGIN\r\n"
      "  V = CASE WHEN A > 0 THEN 1 ELSE 2 END;\r\n"
      "  IF (V = 1) THEN BEGIN B = 'end;'; SUSPEND; END\r\n"
      "END";
  const std::string trigger =
      "create trigger t1_bi for t1 active before insert position 0 as\r\nbegin\r\n  new.a = 1;\r\nend";
  const std::string block = "execute block returns (x integer) as begin x = 1; suspend; end";
  const Lines statements = SplitSqlStatements("CREATE TABLE T1 (A INTEGER);\r\n" + procedure + ";\r\n" +
                                              trigger + ";\r\nALTER TRIGGER T1_BI INACTIVE;\r\n" + block +
                                              ";\r\nCREATE VIEW V1 AS SELECT A FROM T1;\r\nCOMMIT;");
  EXPECT_EQ(statements,
            (Lines{"CREATE TABLE T1 (A INTEGER)", procedure, trigger, "ALTER TRIGGER T1_BI INACTIVE", block,
                   "CREATE VIEW V1 AS SELECT A FROM T1", "COMMIT"}));
  // A body without its final ";" is still one statement.
  EXPECT_EQ(SplitSqlStatements(procedure), Lines{procedure});
}

TEST(ScriptSplitterTest, RejectsUnclosedTextsAndComments) {
  // The last script opens its text with q'( and so needs )' to close it; the plain quote is not
  // enough.
  for (const char* script : {"SELECT 'abc FROM RDB$DATABASE", "SELECT 1 FROM \"RDB$DATABASE",
                             "SELECT 1 /* FROM RDB$DATABASE", "SELECT q'(x' FROM RDB$DATABASE"}) {
    EXPECT_THROW(SplitSqlStatements(script), kova::Error) << script;
  }
}
