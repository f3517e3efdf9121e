// The texts of the reseeding rules, checked character for character.
#include <gtest/gtest.h>

#include "platform/Error.h"
#include "split/TraiteGenerateur.h"

namespace kova {
namespace {

TEST(RecupStatements, EachRuleTextForStore12) {
  // BETWEEN includes both ends, so the range runs from 12000000 to 13000000 inclusive.
  EXPECT_EQ(Rule1Statement("TAB", "COL", 12, 13),
            "Select Max(COL) from TAB where COL between 12*1000000 and 13*1000000;");
  // Two queries are needed: the first takes the values ending in R, the second those ending in
  // neither R nor F.
  EXPECT_EQ(
      Rule2Statements("TAB", "COL", 12),
      (std::vector<std::string>{
          "Select Max( Cast(f_mid (COL,3,f_bigstringlength(COL)-5 ) as integer)) from TAB where COL Like "
          "'12-%' and COL like '%R' ",
          "select Max( Cast(f_mid (COL,3,12) as integer)) from TAB where COL Like '12-%' and not (COL like "
          "'%R') and not (COL like '%F') "}));
  EXPECT_EQ(Rule3Statement("TAB", "COL"), "Select Max(COL) from TAB");
  EXPECT_EQ(Rule5Statement("TAB", "COL", 12),
            "select Max(Cast(f_mid (COL,4,12) as integer)) from TAB where COL Like '12-%'");
  EXPECT_EQ(
      Rule8Statement("TAB", "COL", 12),
      " Select Max( Cast(f_mid (COL,3,f_bigstringlength(COL)-5) as integer)) from TAB where COL Like '12-%' "
      "and COL like '%F' ");
  // Each underscore matches one character. Four of them plus "-12-" make 8 characters, so the
  // number starts at position 9.
  EXPECT_EQ(Rule9Statement("TAB", "COL", 12),
            "select max(cast(substr(COL, 9, f_bigstringlength(COL)) as integer)) from TAB where COL like "
            "'____-12-%' ");
  EXPECT_EQ(Rule11Statement("TAB", "COL"),
            "select max(cast(f_mid(COL ,10,7) as integer)) from TAB where COL starting with 'AC :';");
}

// The prefix is a 2 followed by the store number padded to three digits: 5 gives 2005 and 42 gives
// 2042. A longer number is not cut, so 1234 gives 21234.
TEST(RecupStatements, Rule4PadsTheStoreNumberAndAddsTheConditionLine) {
  EXPECT_EQ(Rule4Statement("TAB", "COL", 5, ""), "Select Max(COL) from TAB Where (COL like '2005%') ");
  EXPECT_EQ(Rule4Statement("TAB", "COL", 42, ""), "Select Max(COL) from TAB Where (COL like '2042%') ");
  EXPECT_EQ(Rule4Statement("TAB", "COL", 1234, ""), "Select Max(COL) from TAB Where (COL like '21234%') ");
  EXPECT_EQ(Rule4Statement("TAB", "COL", 5, " A = 1"),
            "Select Max(COL) from TAB Where (COL like '2005%') \r\nAND  A = 1");
}

TEST(RecupStatements, Rule10WithAndWithoutUnsuffixedValues) {
  // The start position skips the store number and its dash: 4 for "12-", 3 for "7-" below. With
  // true as the last argument, an else branch takes the values without a suffix and the filter
  // accepts everything that starts with the store number.
  EXPECT_EQ(Rule10Statement("TAB", "COL", 12, {"R", "F"}, true),
            "select Max(Cast(\n\r"
            "  case when COL like '%R' then SubStr(COL, 4, f_bigstringlength(COL) - 1)\n\r"
            "       when COL like '%F' then SubStr(COL, 4, f_bigstringlength(COL) - 1)\n\r"
            "       else SubStr(COL, 4, f_bigstringlength(COL))\n\r"
            "  end as integer))\n\r"
            "from TAB\n\r"
            "where COL like '12-%'");
  // With false there is no else branch and the filter lists each suffix instead. The quote in O'K
  // is doubled for SQL, yet the length taken off is 3, that of the suffix itself.
  EXPECT_EQ(Rule10Statement("TAB", "COL", 7, {"AV", "O'K"}, false),
            "select Max(Cast(\n\r"
            "  case when COL like '%AV' then SubStr(COL, 3, f_bigstringlength(COL) - 2)\n\r"
            "       when COL like '%O''K' then SubStr(COL, 3, f_bigstringlength(COL) - 3)\n\r"
            "  end as integer))\n\r"
            "from TAB\n\r"
            "where (COL like '7-%AV'\n\r"
            "       or COL like '7-%O''K'\n\r"
            "  )");
}

TEST(RecupStatements, ConditionJoinsTheStatement) {
  // The condition follows a line break, with " where " when the statement has none.
  EXPECT_EQ(StatementWithCondition(Rule3Statement("TAB_A", "COL_A"), "COL_B = 1"),
            "Select Max(COL_A) from TAB_A\r\n where COL_B = 1");
  // The statement already has a where, so the condition is joined with "and".
  EXPECT_EQ(StatementWithCondition(Rule5Statement("TAB", "COL", 12), "COL_B = 1"),
            "select Max(Cast(f_mid (COL,4,12) as integer)) from TAB where COL Like '12-%'\r\n and COL_B = 1");
  // A final ";" would leave the condition outside the statement.
  EXPECT_EQ(StatementWithCondition(Rule1Statement("TAB", "COL", 12, 13), "COL_B = 1"),
            "Select Max(COL) from TAB where COL between 12*1000000 and 13*1000000\r\n and COL_B = 1");
  EXPECT_EQ(
      StatementWithCondition(Rule11Statement("TAB", "COL"), " X=1"),
      "select max(cast(f_mid(COL ,10,7) as integer)) from TAB where COL starting with 'AC :'\r\n and  X=1");
  // Each line of a rule 10 statement ends with CR LF; its LF CR breaks give empty lines.
  EXPECT_EQ(StatementWithCondition("a\n\rb", "C"), "a\r\n\r\nb\r\n where C");
  // WHERE counts as a word only, outside quoted text.
  EXPECT_EQ(StatementWithCondition(Rule3Statement("NOWHERE", "WHERE_ID"), "C"),
            "Select Max(WHERE_ID) from NOWHERE\r\n where C");
  EXPECT_EQ(StatementWithCondition("select 'a where b' from T", "C"),
            "select 'a where b' from T\r\n where C");
  // A line break before the word and a tab after it bound it as well as blanks do, and its case
  // does not matter.
  EXPECT_EQ(StatementWithCondition("select x from T\r\nWHERE\ty=1", "C"),
            "select x from T\r\nWHERE\ty=1\r\n and C");
}

// With no semicolon the whole entry is F and T stays empty. Everything after the second semicolon
// goes to X, further semicolons included, so "A = 1; B = 2" stays in one piece. Blanks are not
// trimmed.
TEST(SplitTableEntry, CutsAtTheFirstTwoSemicolons) {
  struct Case {
    const char* entry;
    const char* T;
    const char* F;
    const char* X;
  };
  const Case cases[] = {
      {"TAB;COL", "TAB", "COL", ""},
      {"COL", "", "COL", ""},
      {"TAB;COL;COL_B = 1", "TAB", "COL", "COL_B = 1"},
      {"TAB;COL;A = 1; B = 2", "TAB", "COL", "A = 1; B = 2"},
      {" TAB ; COL", " TAB ", " COL", ""},
      {"TAB;;X", "TAB", "", "X"},
      {";", "", "", ""},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    TableEntry e = SplitTableEntry(c.entry);
    EXPECT_EQ(e.T, c.T);
    EXPECT_EQ(e.F, c.F);
    EXPECT_EQ(e.X, c.X);
  }
}

// Names are pasted into the statement text as they are, so only an ASCII letter followed by
// letters, digits, "_" or "$" may pass.
TEST(IsPlainIdentifier, AcceptsOnlyPlainNames) {
  for (const char* name : {"TAB", "tab_a", "T$1", "A"}) EXPECT_TRUE(IsPlainIdentifier(name)) << name;
  // The accented name is written as two literals because B is a hexadecimal digit and would
  // otherwise be read as part of the escape before it.
  for (const char* name : {"", "1TAB", "_TAB", "$T", "TAB A", "TAB;--", "T.C", "\"TAB\"",
                           "T\xC3\x84"
                           "B",
                           "COL)"})
    EXPECT_FALSE(IsPlainIdentifier(name)) << name;
}

// Whatever stands between the digits is ignored, and so is a third number: " 12 13 then 14" gives
// 12 and 13.
TEST(ParseRange, ReadsTheFirstTwoRunsOfDigits) {
  struct Case {
    const char* text;
    int32_t low;
    int32_t high;
  };
  for (const Case& c : {Case{"[10M-11M]", 10, 11}, Case{"10-11", 10, 11}, Case{" 12 13 then 14", 12, 13},
                        Case{"0-2147483647", 0, 2147483647}, Case{"007/0008", 7, 8}}) {
    int32_t low = -1, high = -1;
    ParseRange(c.text, low, high);
    EXPECT_EQ(low, c.low) << c.text;
    EXPECT_EQ(high, c.high) << c.text;
  }
  // One number alone is an error, and so is a value above 2147483647, the largest that 32 bits
  // hold.
  for (const char* text : {"15", "ABC", "", "[12M-]", "1-2147483648", "99999999999-1"}) {
    int32_t low = 0, high = 0;
    EXPECT_THROW(ParseRange(text, low, high), Error) << text;
  }
}

// A semicolon or a blank ends an entry, and blanks next to a semicolon add none. "R;" ends with an
// empty entry but "R; " does not. Inside double quotes separators are plain text and a doubled
// quote stands for one; a quote left open runs to the end.
TEST(ParseSuffixList, CutsLikeADelimitedList) {
  using L = std::vector<std::string>;
  struct Case {
    const char* value;
    L expected;
  };
  const Case cases[] = {
      {"R;F", {"R", "F"}},
      {"R; F", {"R", "F"}},
      {"R F", {"R", "F"}},
      {"", {}},
      {"   ", {}},
      {";R", {"", "R"}},
      {"R;;F", {"R", "", "F"}},
      {"R;", {"R", ""}},
      {"R; ", {"R"}},
      {"\"a;b\";C", {"a;b", "C"}},
      {"\"O\"\"K\"", {"O\"K"}},
      {"\"two words\" X", {"two words", "X"}},
      {"\"open", {"open"}},
      {"O'K", {"O'K"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseSuffixList(c.value), c.expected) << c.value;
}

TEST(RecupNumbers, Rule4AndColumnValues) {
  // The first four characters and the last one are dropped: 2005001234567 leaves 00123456, which
  // is 123456.
  EXPECT_EQ(Rule4Number("2005001234567"), 123456);
  EXPECT_EQ(Rule4Number("20050"), std::nullopt);  // nothing left between
  EXPECT_EQ(Rule4Number("2005"), std::nullopt);
  EXPECT_EQ(Rule4Number("2005ABC7"), std::nullopt);
  EXPECT_EQ(Rule4Number("2005999999999997"), std::nullopt);  // beyond 32 bits

  EXPECT_EQ(ParseInt32("41"), 41);
  EXPECT_EQ(ParseInt32("-7"), -7);
  // A fraction of zeros is accepted, whereas other text after the digits, as in "12-5", gives no
  // value at all.
  EXPECT_EQ(ParseInt32("12.00"), 12);
  EXPECT_EQ(ParseInt32("2147483647"), 2147483647);
  EXPECT_EQ(ParseInt32("2147483648"), std::nullopt);
  // The lowest 32-bit value has no positive counterpart: 2147483648 without the sign is refused
  // just above.
  EXPECT_EQ(ParseInt32("-2147483648"), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(ParseInt32("12-5"), std::nullopt);
  EXPECT_EQ(ParseInt32(""), std::nullopt);
  EXPECT_EQ(ParseInt32("abc"), std::nullopt);
}

}  // namespace
}  // namespace kova
