// Only ASCII letters change case or compare without it; the bytes of a code
// page or of UTF-8 stay as they are.
#include "platform/TextCase.h"

#include <gtest/gtest.h>

namespace kova {
namespace {

TEST(TextCaseTest, OnlyAsciiLettersChangeCase) {
  struct Case {
    std::string text, lower, upper;
  } cases[] = {
      {"Mag01_Nord-Est", "mag01_nord-est", "MAG01_NORD-EST"},
      {"", "", ""},
      {"Caf\xC3\xA9 \xC9t\xE9", "caf\xC3\xA9 \xC9t\xE9", "CAF\xC3\xA9 \xC9T\xE9"},  // UTF-8 and WIN1252 bytes
      {"[@`{]", "[@`{]", "[@`{]"},  // the neighbours of A-Z and a-z
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AsciiLower(c.text), c.lower) << c.text;
    EXPECT_EQ(AsciiUpper(c.text), c.upper) << c.text;
  }
}

TEST(TextCaseTest, ComparesWithoutAsciiCaseOnly) {
  EXPECT_TRUE(SameTextAscii("BackupLock", "backuplock"));
  EXPECT_TRUE(SameTextAscii("", ""));
  EXPECT_FALSE(SameTextAscii("shutdown", "shutdown "));
  EXPECT_FALSE(SameTextAscii("\xC9t\xE9", "\xE9t\xE9"));  // É and é in WIN1252 differ
  EXPECT_FALSE(SameTextAscii("@", "`"));
  EXPECT_TRUE(StartsWithTextAscii("select * from GENBASES", "SELECT "));
  EXPECT_FALSE(StartsWithTextAscii("SELEC", "SELECT "));
  EXPECT_FALSE(StartsWithTextAscii("SELECTION", "SELECT "));
}

}  // namespace
}  // namespace kova
