#include "platform/IniFile.h"

#include <gtest/gtest.h>

#include "platform/CodePage.h"
#include "support/TestSupport.h"

using kova::IniFile;
using kova::test::ReadFile;
using kova::test::TempDir;
using kova::test::WriteFile;

TEST(IniFileTest, ReadsWithWindowsRules) {
  TempDir dir;
  WriteFile(dir / "a.ini",
            "; comment\r\n[FTP]\r\nHost = ftp.example \r\nPort=21\r\nbad=abc\r\nHex=0x1F\r\n"
            "Quoted=\"a b \"\r\n[Other]\nport=99\n");
  IniFile ini(dir / "a.ini");
  EXPECT_TRUE(ini.Loaded());
  EXPECT_EQ(ini.ReadString("ftp", "HOST", ""), "ftp.example");
  EXPECT_EQ(ini.ReadInteger("FTP", "Port", 0), 21);
  EXPECT_EQ(ini.ReadInteger("FTP", "bad", 7), 7);
  EXPECT_EQ(ini.ReadInteger("FTP", "Hex", 0), 31);
  EXPECT_EQ(ini.ReadString("FTP", "Quoted", ""), "a b ");
  EXPECT_EQ(ini.ReadInteger("other", "PORT", 0), 99);
  EXPECT_EQ(ini.ReadString("FTP", "missing", "dflt"), "dflt");
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"FTP", "Other"}));
  EXPECT_EQ(ini.ReadSection("FTP").size(), 5u);
}

TEST(IniFileTest, MissingFileGivesDefaults) {
  TempDir dir;
  IniFile ini(dir / "none.ini");
  EXPECT_FALSE(ini.Loaded());
  EXPECT_EQ(ini.ReadInteger("S", "K", 5), 5);
  EXPECT_FALSE(ini.SectionExists("S"));
}

TEST(IniFileTest, WritesInPlaceAndAppendsWithCrLfInAnsi) {
  TempDir dir;
  WriteFile(dir / "w.ini", "[A]\r\nx=1\r\ny=2\r\n\r\n[B]\r\nz=3\r\n");
  IniFile ini(dir / "w.ini");
  ini.WriteString("a", "X", "10");
  ini.WriteString("A", "new", "caf\xC3\xA9");
  ini.WriteInteger("C", "k", -4);
  EXPECT_EQ(ReadFile(dir / "w.ini"),
            "[A]\r\nX=10\r\ny=2\r\nnew=caf\xE9\r\n\r\n[B]\r\nz=3\r\n[C]\r\nk=-4\r\n");
  IniFile again(dir / "w.ini");
  EXPECT_EQ(again.ReadString("A", "new", ""), "caf\xC3\xA9");
  again.EraseSection("B");
  again.DeleteKey("A", "y");
  EXPECT_EQ(ReadFile(dir / "w.ini"), "[A]\r\nX=10\r\nnew=caf\xE9\r\n\r\n[C]\r\nk=-4\r\n");
}

// The information file's keys reach the disk together or not at all.
TEST(IniFileTest, WhenSavedTheKeysReachTheFileTogether) {
  TempDir dir;
  WriteFile(dir / "s.inf", "[SPLIT]\r\nCREATE=old\r\n");
  IniFile ini(dir / "s.inf", IniFile::kWhenSaved);
  ini.WriteString("SPLIT", "CREATE", "new");
  ini.WriteString("SPLIT", "SENDER", "MAG01");
  EXPECT_EQ(ReadFile(dir / "s.inf"), "[SPLIT]\r\nCREATE=old\r\n");
  ini.Save();
  EXPECT_EQ(ReadFile(dir / "s.inf"), "[SPLIT]\r\nCREATE=new\r\nSENDER=MAG01\r\n");
}

TEST(IniFileTest, ParseIniInteger) {
  struct Case {
    const char* text;
    std::optional<int> value;
  } cases[] = {{"21", 21},
               {" 21", 21},
               {"-3", -3},
               {"abc", std::nullopt},
               {"21a", std::nullopt},
               {"$10", 16},
               {"0xFFFFFFFF", -1},
               {"2147483648", std::nullopt},
               {"", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(kova::ParseIniInteger(c.text), c.value) << c.text;
}

TEST(CodePageTest, ConvertsAndReplacesUnmappable) {
  EXPECT_EQ(kova::Utf8ToAnsi("D\xC3\xA9p\xC3\xB4t"), "D\xE9p\xF4t");
  EXPECT_EQ(kova::Utf8ToAnsi("a\xE4\xB8\xAD"
                             "b"),
            "a?b");  // a CJK character has no place in 1252
  EXPECT_EQ(kova::AnsiToUtf8("N\xB0"), "N\xC2\xB0");
  EXPECT_EQ(kova::DecodeTextFile("\xEF\xBB\xBFk=\xC3\xA9"), "k=\xC3\xA9");
  EXPECT_EQ(kova::DecodeTextFile(std::string("\xFF\xFEk\0=\0\xE9\0", 8)), "k=\xC3\xA9");
}

// Ini rewrites that once lost data (found by fuzz/IniFileFuzzer.cpp): a
// broken UTF-8 sequence in a file marked UTF-8 swallowed the characters after
// it when the file was written back in the ANSI code page.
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
