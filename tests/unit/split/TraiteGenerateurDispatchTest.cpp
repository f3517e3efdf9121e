// What TraiteGenerateur sends for a section, and what it makes of the answers.
// The database's own answers are checked against the real server in
// tests/integration/recup; here a recording query shows the statements sent.
#include <gtest/gtest.h>

#include <map>

#include "platform/Error.h"
#include "platform/IniFile.h"
#include "split/TraiteGenerateur.h"
#include "support/RecordingScanQuery.h"
#include "support/TestSupport.h"

namespace kova {
namespace {

class TraiteGenerateurDispatch : public ::testing::Test {
 protected:
  int32_t Run(const std::string& section, const std::string& plage = "[12M-13M]", int32_t store = 12) {
    test::WriteFile(dir_ / "recupbase.ini", "[GEN]\r\n" + section);
    IniFile ini(dir_ / "recupbase.ini");
    return TraiteGenerateur(query_, store, plage, "GEN", ini);
  }
  test::TempDir dir_;
  test::RecordingScanQuery query_;
};

TEST_F(TraiteGenerateurDispatch, MarkersAndFloorsWithoutScanning) {
  struct Case {
    const char* section;
    int32_t expected;
  };
  const Case cases[] = {
      {"", kGenNotHandled},
      {"Def=0\r\n", kGenNotHandled},
      {"Def=12\r\nNbTable=1\r\nTable1=TAB;COL\r\n", kGenNotHandled},
      {"Def=-1\r\n", kGenNotHandled},
      {"Def=abc\r\n", kGenNotHandled},
      {"Def=7\r\nNbTable=1\r\nTable1=TAB;COL\r\n", kGenLeaveUnchanged},
      {"Def=6\r\nMin=1000\r\nNbTable=1\r\nTable1=TAB;COL\r\n", 0},
      {"Def=3\r\nMin=500\r\n", 500},
      {"Def=3\r\nMin=-3\r\n", 0},
      {"Def=3\r\nMin=zz\r\n", 0},
      {"Def=3\r\nMin=50\r\nNbTable=0\r\nTable1=TAB;COL\r\n", 50},
      {"Def=1\r\nMin=5\r\n", 12000000},
      {"Def=1\r\nMin=13000001\r\n", 13000001},
      // Entries that are no table and column of plain names are never sent.
      {"Def=3\r\nNbTable=5\r\nTable1=TAB\r\nTable2=TAB;COL) from X--\r\nTable3=;COL\r\n"
       "Table4=T A;COL\r\nTable5=TAB; COL\r\n",
       0},
      {"Def=10\r\nMin=9\r\nNbTable=1\r\nTable1=TAB;COL\r\nSufixes=\r\n", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    query_.sent.clear();
    EXPECT_EQ(Run(c.section), c.expected);
    EXPECT_TRUE(query_.sent.empty());
  }
}

TEST_F(TraiteGenerateurDispatch, SendsEachEntryInOrderAndKeepsTheHighest) {
  const std::string t1 = "Select Max(C1) from T1\r\n where K = 'a;b'";
  const std::string t2 = "Select Max(C2) from T2";
  query_.answers = {{t1, "41"}, {t2, "40"}};
  EXPECT_EQ(Run("Def=3\r\nMin=0\r\nNbTable=3\r\nTable1=T1;C1;K = 'a;b'\r\nTable2=T2;C2\r\nTable3=T3;C3\r\n"),
            41);
  EXPECT_EQ(query_.sent, (std::vector<std::string>{t1, t2, "Select Max(C3) from T3"}));  // T3 refused
}

TEST_F(TraiteGenerateurDispatch, HugeTableCountReadsOnlyTheEntriesPresent) {
  query_.answers = {{"Select Max(C1) from T1", "7"}};
  EXPECT_EQ(Run("Def=3\r\nNbTable=2147483647\r\nTable1=T1;C1\r\nTable01=T9;C9\r\n"), 7);
  EXPECT_EQ(query_.sent.size(), 1u);
}

TEST_F(TraiteGenerateurDispatch, Rule1NeedsTwoNumbersInTheStoreRange) {
  EXPECT_THROW(Run("Def=1\r\n", "ABC"), Error);
  EXPECT_THROW(Run("Def=1\r\n", "[2148M-2149M]"), Error);  // its first identifier overflows
  EXPECT_EQ(Run("Def=3\r\n", "ABC"), 0);                   // other rules never read it
}

TEST_F(TraiteGenerateurDispatch, Rule10ReadsItsSuffixesAndDoWithout) {
  query_.answers = {{Rule10Statement("TAB", "COL", 12, {"R", "F"}, false), "77"}};
  EXPECT_EQ(Run("Def=10\r\nNbTable=1\r\nTable1=TAB;COL\r\nSufixes=R; F\r\nDoWithout=0\r\n"), 77);
  query_.answers = {{Rule10Statement("TAB", "COL", 12, {"R"}, true), "78"}};
  EXPECT_EQ(Run("Def=10\r\nNbTable=1\r\nTable1=TAB;COL\r\nSufixes=R\r\nDoWithout=x\r\n"), 78);
}

}  // namespace
}  // namespace kova

// Range files that once hung the generator reseeding (found by fuzz/
// RangeFileFuzzer.cpp). Each is read from a real file, as the identifier
// recovery step reads the downloaded "recupbase.ini".
namespace kova {
namespace {

class RangeFileRegression : public ::testing::Test {
 protected:
  int32_t Run(const std::string& section) {
    test::WriteFile(dir_ / "recupbase.ini", "[GEN]\r\n" + section);
    const IniFile ini(dir_ / "recupbase.ini");
    return TraiteGenerateur(query_, 12, "[12M-13M]", "GEN", ini);
  }
  test::TempDir dir_;
  test::RecordingScanQuery query_;
};

// A NUL in a suffix list ended no entry and was never skipped: the list grew
// without end (memory exhausted, step hung). It now ends the list.
TEST(SuffixListRegression, NulEndsTheList) {
  using L = std::vector<std::string>;
  using namespace std::string_literals;
  const struct {
    std::string value;
    L expected;
  } cases[] = {
      {"R\0F"s, {"R"}}, {"\0"s, {}}, {"R;\0;F"s, {"R", ""}}, {"R; \0"s, {"R"}}, {"\"a\0b\";C"s, {"a"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ParseSuffixList(c.value), c.expected) << testing::PrintToString(c.value);
}

TEST_F(RangeFileRegression, NulInSuffixesOfTheFile) {
  query_.answers = {{Rule10Statement("TAB", "COL", 12, {"R"}, false), "77"}};
  using namespace std::string_literals;
  EXPECT_EQ(Run("Def=10\r\nNbTable=1\r\nTable1=TAB;COL\r\nSufixes=R\0;F\r\nDoWithout=0\r\n"s), 77);
  EXPECT_EQ(query_.sent.size(), 1u);
}

// An entry number near NbTable made the scan walk every number up to it (two
// billion lookups of missing keys). Only the entries present up to NbTable are
// read, in increasing order, each once.
TEST_F(RangeFileRegression, HugeEntryNumberReadsOnlyTheEntriesPresent) {
  query_.answers = {{"Select Max(C9) from T9", "9"}, {"Select Max(C1) from T1", "7"}};
  EXPECT_EQ(Run("Def=3\r\nNbTable=2000000000\r\nTable2000000000=T9;C9\r\nTable1=T1;C1\r\n"
                "Table2000000001=T1;C1\r\nTABLE1=TX;CX\r\n"),
            9);
  EXPECT_EQ(query_.sent, (std::vector<std::string>{"Select Max(C1) from T1", "Select Max(C9) from T9"}));
}

}  // namespace
}  // namespace kova
