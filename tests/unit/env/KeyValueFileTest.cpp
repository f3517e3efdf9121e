/*
 * Feeds short property texts and small files to KeyValueFile, then turns database URLs into file
 * paths. Find returns a value exactly as written, with blanks and backslash escapes kept, and
 * JdbcUrlToDatabaseFile resolves the escapes itself. Reading from a file first converts the
 * content to UTF-8, while FromText starts from text already in memory.
 */
#include "env/KeyValueFile.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "env/UWMI.h"
#include "platform/CodePage.h"
#include "platform/Error.h"
#include "support/TestSupport.h"

using kova::JdbcUrlToDatabaseFile;
using kova::KeyValueFile;
using kova::test::TempDir;
using kova::test::WriteFile;

// The key ends at the first equals sign and is compared without regard to case but with its
// blanks, so "http.port " is a different key. The first line with a key wins, a line without an
// equals sign is skipped, and CR, LF or CRLF ends a line. Integer accepts leading blanks and a
// sign; trailing blanks, hexadecimal, or a number too large such as 99999999999 give 0.
TEST(KeyValueFileTest, KeysValuesAndIntegers) {
  struct Case {
    const char* text;
    const char* key;
    const char* value;  // nullptr: no line has the key
    int integer;
  } cases[] = {
      {"http.port=31415", "http.port", "31415", 31415},
      {"HTTP.PORT=31415", "http.port", "31415", 31415},
      {"http.port =31415", "http.port", nullptr, 0},
      {"https.port=1", "http.port", nullptr, 0},
      {"http.port=31415 ", "http.port", "31415 ", 0},
      {"http.port=  31415", "http.port", "  31415", 31415},
      {"http.port=-12", "http.port", "-12", -12},
      {"http.port=+12", "http.port", "+12", 12},
      {"http.port=0x1F", "http.port", "0x1F", 0},
      {"http.port=abc", "http.port", "abc", 0},
      {"http.port=99999999999", "http.port", "99999999999", 0},
      {"http.port=", "http.port", "", 0},
      {"http.port=1\nhttp.port=2", "http.port", "1", 1},
      {"# http.port=1\nhttp.port=2", "http.port", "2", 2},
      {"http.port\nhttp.port=7", "http.port", "7", 7},
      {"a=1\rhttp.port=3\r\nb=2", "http.port", "3", 3},
      {"engine.name= kova_x ", "engine.name", " kova_x ", 0},
      {"db.url=jdbc\\:interbase\\://h\\:3050/x=y", "DB.URL", "jdbc\\:interbase\\://h\\:3050/x=y", 0},
      {"a=b=c", "a=b", nullptr, 0},
      {"", "http.port", nullptr, 0},
  };
  for (const auto& c : cases) {
    auto file = KeyValueFile::FromText(c.text);
    auto value = file.Find(c.key);
    // Tells an absent key from one with an empty value. Integer gives 0 for both, so code that
    // must know the difference has to use Find.
    if (c.value) {
      ASSERT_TRUE(value.has_value()) << c.text;
      EXPECT_EQ(*value, c.value) << c.text;
    } else {
      EXPECT_FALSE(value.has_value()) << c.text;
    }
    EXPECT_EQ(file.Integer(c.key), c.integer) << c.text;
  }
}

TEST(KeyValueFileTest, EncodingsAndUnreadableFiles) {
  TempDir dir;
  // Process-wide setting that decides how bytes are read when a file has no byte order mark and is
  // not UTF-8: here E9 becomes é, which is C3 A9 in UTF-8.
  kova::SetAnsiCodePageName("WINDOWS-1252");
  WriteFile(dir / "ansi", "engine.name=caf\xE9\r\n");
  // The literal is split after the byte order mark because the e of engine is a hexadecimal digit
  // and would be swallowed by the last escape.
  WriteFile(dir / "utf8",
            "\xEF\xBB\xBF"
            "engine.name=caf\xC3\xA9\r\n");
  // The length is given because the text contains zero bytes: 2 for the mark and 10 for five
  // UTF-16 units. Without it the string would end after the e.
  WriteFile(dir / "utf16", std::string("\xFF\xFE"
                                       "e\0=\0\xE9\0\r\0\n\0",
                                       12));
  EXPECT_EQ(KeyValueFile(dir / "ansi").Value("engine.name"), "caf\xC3\xA9");
  EXPECT_EQ(KeyValueFile(dir / "utf8").Value("ENGINE.NAME"), "caf\xC3\xA9");
  EXPECT_EQ(KeyValueFile(dir / "utf16").Value("e"), "\xC3\xA9");
  kova::SetAnsiCodePageName("");

  EXPECT_THROW(KeyValueFile(dir / "missing"), kova::Error);
  std::filesystem::create_directory(dir / "folder");
  // A try block instead of EXPECT_THROW, since the message must also be checked for the path that
  // failed.
  try {
    KeyValueFile file(dir / "folder");
    FAIL() << "a folder was read as a file";
  } catch (const kova::Error& e) {
    EXPECT_NE(std::string(e.what()).find(dir / "folder"), std::string::npos) << e.what();
  }
}

// The path starts after the slash that ends the host part, so //srv keeps one slash and /D:/Data
// keeps none. Escapes are resolved too: D834 and DD1E combine to 0x10000 + 0x34 * 0x400 + 0x11E =
// 0x1D11E, a single character. A lone surrogate stays as written, and a malformed escape loses
// only its backslash. A missing host or path, an upper-case scheme or a leading blank gives an
// empty result.
TEST(KeyValueFileTest, JdbcUrlToDatabaseFile) {
  struct Case {
    const char* url;
    const char* file;
  } cases[] = {
      {"jdbc\\:interbase\\://localhost\\:3050//srv/bases/X.IB", "/srv/bases/X.IB"},
      {"jdbc\\:interbase\\://localhost\\:3050/D\\:/Data/SHOP.IB", "D:/Data/SHOP.IB"},
      {"jdbc:interbase://db-host/srv/x.ib", "srv/x.ib"},
      {"jdbc\\:interbase\\://localhost\\:3050/D\\:\\\\Data\\\\SHOP.IB", "D:DataSHOP.IB"},
      // The Jaybird driver's form that the set-up writes, "\\uXXXX" escapes,
      // and accented letters of an engine file written in the ANSI code page.
      {"jdbc:firebirdsql://localhost:3050//srv/x.ib", "/srv/x.ib"},
      {"jdbc\\:firebirdsql\\://localhost\\:3050//srv/Mes Bases/D\\u00E9p\\u00F4t.IB",
       "/srv/Mes Bases/Dépôt.IB"},
      {"jdbc\\:interbase\\://localhost\\:3050//srv/Mes Bases/Dépôt.IB", "/srv/Mes Bases/Dépôt.IB"},
      {"jdbc:firebirdsql://h//srv/\\uD834\\uDD1E\\u00e9.ib", "/srv/𝄞é.ib"},
      {"jdbc:firebirdsql://h//srv/\\uD834x.ib", "/srv/\\uD834x.ib"},  // a lone surrogate is no character
      {"jdbc:firebirdsql://h//srv/\\u00G9.ib", "/srv/u00G9.ib"},
      {"jdbc:firebirdsql:localhost/3050:/srv/x.ib", ""},
      {"jdbc:firebirdsql:///srv/x.ib", ""},
      {"JDBC:INTERBASE://localhost:3050//srv/x.ib", ""},
      {"jdbc:interbase:///C:/x.ib", ""},
      {"jdbc:interbase://localhost:3050", ""},
      {"jdbc:interbase://", ""},
      {"", ""},
      {" jdbc:interbase://localhost:3050//srv/x.ib", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(JdbcUrlToDatabaseFile(c.url), c.file) << c.url;
}
