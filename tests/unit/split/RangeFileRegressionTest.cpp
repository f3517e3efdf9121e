// Range files that once hung the generator reseeding (found by fuzz/
// RangeFileFuzzer.cpp). Each is read from a real file, as the identifier
// recovery step reads the downloaded "recupbase.ini".
#include <gtest/gtest.h>

#include <map>

#include "platform/Error.h"
#include "platform/IniFile.h"
#include "split/TraiteGenerateur.h"
#include "support/RecordingScanQuery.h"
#include "support/TestSupport.h"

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
