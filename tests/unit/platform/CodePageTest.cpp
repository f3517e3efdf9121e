// Exact conversions between the program's UTF-8 and the ANSI code page, and
// the Firebird character set that connections ask for.
#include <gtest/gtest.h>

#include <optional>

#include "data/detail/FbCharset.h"
#include "platform/CodePage.h"

namespace kova {
namespace {

struct ExactCase {
  const char* codePage;
  std::string utf8;
  std::optional<std::string> ansi;  // nothing: no exact form in the code page
};

TEST(CodePageTest, ExactConversionsKeepEveryCharacterOrFail) {
  const ExactCase cases[] = {
      {"WINDOWS-1252", "Libellé d'été à côté", std::string("Libell\xE9 d'\xE9t\xE9 \xE0 c\xF4t\xE9")},
      {"WINDOWS-1252", "€ œ Ÿ", std::string("\x80 \x9C \x9F")},
      // The bytes WINDOWS-1252 leaves undefined stand for the C1 controls.
      {"WINDOWS-1252", "A\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D", std::string("A\x81\x8D\x8F\x90\x9D")},
      {"WINDOWS-1252", "Łódź", std::nullopt},
      {"WINDOWS-1252", "中", std::nullopt},
      {"WINDOWS-1252", "\xC2\x80", std::nullopt},  // U+0080: 0x80 is the euro sign
      {"WINDOWS-1252", "broken \xC3", std::nullopt},
      {"WINDOWS-1250", "Łódź", std::string("\xA3\xF3\x64\x9F")},
      {"CP936", "中文", std::string("\xD6\xD0\xCE\xC4")},
      {"UTF-8", "Łódź 中", std::string("Łódź 中")},
      {"UTF-8", "\xFF", std::nullopt},
  };
  for (const auto& c : cases) {
    SetAnsiCodePageName(c.codePage);
    EXPECT_EQ(Utf8ToAnsiExact(c.utf8), c.ansi) << c.codePage << " " << c.utf8;
    if (c.ansi) {
      EXPECT_EQ(AnsiToUtf8Exact(*c.ansi), c.utf8) << c.codePage << " " << c.utf8;
    }
  }
  SetAnsiCodePageName("CP936");
  EXPECT_EQ(AnsiToUtf8Exact("\x81"), std::nullopt);  // half a character
  SetAnsiCodePageName("WINDOWS-1252");
  // The file conversions keep the undefined bytes too, and still replace.
  EXPECT_EQ(Utf8ToAnsi("\xC2\x81Łx"), "\x81?x");
  EXPECT_EQ(AnsiToUtf8("\x81\x80"), "\xC2\x81€");
  SetAnsiCodePageName("");
}

TEST(CodePageTest, ConnectionsAskForTheFirebirdNameOfTheCodePage) {
  struct Case {
    const char* codePage;
    const char* name;
    unsigned id;
  } cases[] = {
      {"WINDOWS-1252", "WIN1252", 53},
      {"windows-1252", "WIN1252", 53},
      {"CP1252", "WIN1252", 53},
      {"WIN1250", "WIN1250", 51},
      {"CP1251", "WIN1251", 52},
      {"WINDOWS-1258", "WIN1258", 65},
      {"CP936", "GBK", 67},
      {"CP950", "BIG_5", 56},
      {"CP949", "KSC_5601", 44},
      {"CP850", "DOS850", 11},
      {"ISO-8859-1", "ISO8859_1", 21},
      {"ISO-8859-13", "ISO8859_13", 40},
      {"KOI8-R", "KOI8R", 63},
      {"UTF-8", "UTF8", 4},
      {"ISO-8859-15", "NONE", 0},
      {"CP1125", "NONE", 0},
      {"", "NONE", 0},
  };
  for (const auto& c : cases) {
    const fb::ClientCharset charset = fb::ClientCharsetFor(c.codePage);
    EXPECT_EQ(charset.name, c.name) << c.codePage;
    EXPECT_EQ(charset.id, c.id) << c.codePage;
  }
}

}  // namespace
}  // namespace kova
