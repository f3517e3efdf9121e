// Each blank set trims what its inputs call blank, and nothing more.
#include "platform/TextTrim.h"

#include <gtest/gtest.h>

namespace kova {
namespace {

using namespace std::string_literals;

TEST(TextTrimTest, EachBlankSetTrimsItsOwnCharacters) {
  struct Case {
    const char* set;
    std::string_view blanks;
    std::string text;
    std::string both, left, right;
  } cases[] = {
      // A padded CHAR column keeps its tabs.
      {"spaces", kSpaces, "  MAG01\t  ", "MAG01\t", "MAG01\t  ", "  MAG01\t"},
      {"spaces", kSpaces, "   ", "", "", ""},
      {"spaces and tabs", kSpacesTabs, "\t 42 \t\r\n", "42 \t\r\n", "42 \t\r\n", "\t 42 \t\r\n"},
      // A CR LF line loses its CR, never its line feed.
      {"line", kLineBlanks, "\tSYM_JAVA=java \r", "SYM_JAVA=java", "SYM_JAVA=java \r", "\tSYM_JAVA=java"},
      {"line", kLineBlanks, "fi\r\n", "fi\r\n", "fi\r\n", "fi\r\n"},
      {"line breaks", kLineBreakBlanks, "\r\n SELECT 1;\n\t", "SELECT 1;", "SELECT 1;\n\t", "\r\n SELECT 1;"},
      {"line breaks", kLineBreakBlanks, "\vx\f", "\vx\f", "\vx\f", "\vx\f"},
      {"C whitespace", kCWhitespace, "\v\f key = v \t\r\n", "key = v", "key = v \t\r\n", "\v\f key = v"},
      {"C whitespace", kCWhitespace, "\x01x\x1f", "\x01x\x1f", "\x01x\x1f", "\x01x\x1f"},
      // Delphi's Trim: every control, NUL included, but not DEL or a byte above 0x7F.
      {"controls", kControlsAndSpace, "\x00\x01 gfix\x1f\x7f\x1f "s, "gfix\x1f\x7f", "gfix\x1f\x7f\x1f ",
       "\x00\x01 gfix\x1f\x7f"s},
      {"controls", kControlsAndSpace, "\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0"},
      {"controls", kControlsAndSpace, "", "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Trim(c.text, c.blanks), c.both) << c.set << ": " << c.text;
    EXPECT_EQ(TrimView(c.text, c.blanks), c.both) << c.set << ": " << c.text;
    EXPECT_EQ(TrimLeft(c.text, c.blanks), c.left) << c.set << ": " << c.text;
    EXPECT_EQ(TrimRight(c.text, c.blanks), c.right) << c.set << ": " << c.text;
    EXPECT_EQ(IsBlank(c.text, c.blanks), c.both.empty()) << c.set << ": " << c.text;
  }
  EXPECT_EQ(kControlsAndSpace.size(), 33u);
}

}  // namespace
}  // namespace kova
