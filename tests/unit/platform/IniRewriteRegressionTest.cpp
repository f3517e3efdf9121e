// Ini rewrites that once lost data (found by fuzz/IniFileFuzzer.cpp): a
// broken UTF-8 sequence in a file marked UTF-8 swallowed the characters after
// it when the file was written back in the ANSI code page.
#include <gtest/gtest.h>

#include "platform/CodePage.h"
#include "platform/IniFile.h"
#include "support/TestSupport.h"

namespace kova {
namespace {

TEST(CodePageRegression, BrokenUtf8SequenceBecomesOneMarkAndKeepsWhatFollows) {
  const struct {
    const char* utf8;
    const char* ansi;
  } cases[] = {
      {"Nom\xF4=\xC3\x89t\xC3\xA9", "Nom?=\xC9t\xE9"},  // a 4-byte lead before "="
      {"a\xE2\x82\r\nb", "a?\r\nb"},                    // a sequence cut short by a line end
      {"\xC3", "?"},                                    // cut short by the end of the text
      {"x\x80y", "x?y"},                                // a lone continuation byte
      {"\xE4\xB8\xAD"
       "b",
       "?b"},  // valid, but not in the code page: one mark
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToAnsi(c.utf8), c.ansi) << testing::PrintToString(c.utf8);
}

TEST(CodePageRegression, RewriteOfAUtf8IniKeepsTheOtherKeys) {
  test::TempDir dir;
  test::WriteFile(dir / "m.ini", "\xEF\xBB\xBF[Magasin]\nNom\xF4=\xC3\x89pi\nNum=12\n[Other]\nk=v\n");
  IniFile ini(dir / "m.ini");
  ini.WriteString("Magasin", "Num", "13");
  EXPECT_EQ(test::ReadFile(dir / "m.ini"), "[Magasin]\r\nNom?=\xC9pi\r\nNum=13\r\n[Other]\r\nk=v\r\n");
  const IniFile again(dir / "m.ini");
  EXPECT_EQ(again.ReadString("Magasin", "Nom?", ""), "\xC3\x89pi");
  EXPECT_EQ(again.ReadString("Other", "k", ""), "v");
}

}  // namespace
}  // namespace kova
