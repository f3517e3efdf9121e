// A character that the ANSI code page cannot hold never reaches a database
// or the program as "?": it is an error naming the column, the parameter or
// the statement. And bytes the code page leaves undefined come back as they
// were.
#include <gtest/gtest.h>

#include "data/detail/FbCharset.h"
#include "data/uDataMod.h"
#include "platform/Error.h"
#include "support/FirebirdTestDb.h"

namespace kova::test {
namespace {

using Charset = FirebirdTestDb::Charset;

// "Łódź" in a column of character set UTF8: the "Ł" has no WINDOWS-1252 form.
const char* const kPolishNote =
    "ALTER TABLE GENBASES ADD BAS_NOTE VARCHAR(40) CHARACTER SET UTF8;\nCOMMIT;\n"
    "UPDATE GENBASES SET BAS_NOTE = _UTF8 x'C581C3B364C5BA' WHERE BAS_ID = 1002;\n";

// Catches Error only: an exception of another type goes on to the test framework and fails the
// test. The fixed text for success contains none of the messages searched for, so a missing error
// fails those checks too.
std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Error& e) {
    return e.what();
  }
  return "(nothing raised)";
}

class OutsideTheCodePage : public ::testing::TestWithParam<Charset> {};

TEST_P(OutsideTheCodePage, IsAnErrorNamingTheColumnTheParameterOrTheStatement) {
  // The note column is UTF8 whatever the database's own character set, so each of the three can
  // hold the text that the program cannot read.
  FirebirdTestDb db(FirebirdTestDb::Content::kSchemaAndData, kPolishNote, GetParam());
  // The two values that the refused writes below aim at, joined into one string to be compared at
  // the end.
  const std::string before = db.QueryValue(
      "SELECT BAS_NOM || '|' || PRM_STRING FROM GENBASES, GENPARAM "
      "WHERE BAS_ID = 1002 AND PRM_ID = 1103");
  auto connection = DataMod().getNewConnexion(db.Ref());
  auto query = DataMod().getNewQuery(*connection);
  // The one query serves each statement, so its old text is cleared first. Errors from setting the
  // text and from running it are both caught.
  auto run = [&](const std::string& sql, bool open) {
    return MessageOf([&] {
      query->SQL.Clear();
      query->SQL.Add(sql);
      if (open) {
        query->Open();
      } else {
        query->ExecSQL();
      }
    });
  };

  std::string read = run("SELECT BAS_ID, BAS_NOTE FROM GENBASES WHERE BAS_ID = 1002", true);
  EXPECT_NE(
      read.find("column GENBASES.BAS_NOTE holds a character that the code page WINDOWS-1252 cannot hold"),
      std::string::npos)
      << read;
  // The same column in a row whose note was never set reads without error: the value is refused,
  // not the column's type. It also shows that the query still works after a failure.
  EXPECT_EQ(run("SELECT BAS_ID, BAS_NOTE FROM GENBASES WHERE BAS_ID = 1003", true), "(nothing raised)");

  query->SQL.Clear();
  query->SQL.Add("UPDATE GENBASES SET BAS_NOM = :NOM WHERE BAS_ID = 1002");
  // The value is set outside MessageOf, so the error must come from ExecSQL; one raised here would
  // end the test.
  query->ParamByName("NOM").SetAsString("Łódź");
  const std::string parameter = MessageOf([&] { query->ExecSQL(); });
  EXPECT_NE(parameter.find("parameter :NOM holds a character"), std::string::npos) << parameter;

  // Here the character stands in the SQL text itself, with no parameter or result column to name,
  // so the message speaks of the statement.
  const std::string statement = run("UPDATE GENBASES SET BAS_NOM = 'Łódź' WHERE BAS_ID = 1002", false);
  EXPECT_NE(statement.find("the statement holds a character"), std::string::npos) << statement;

  // SetGenParamURL is given the path and not this test's connection, and its error must name the
  // column it was writing.
  const std::string posted = MessageOf([&] { DataMod().SetGenParamURL(db.Path(), "http://łódź/sync/x"); });
  EXPECT_NE(posted.find("column PRM_STRING holds a character"), std::string::npos) << posted;

  // The query goes before the connection it was made from, and both before the count of
  // attachments below.
  query.reset();
  connection.reset();
  // None of the three refused writes may have changed its row, not even with a "?" in place of the
  // letter.
  EXPECT_EQ(db.QueryValue("SELECT BAS_NOM || '|' || PRM_STRING FROM GENBASES, GENPARAM "
                          "WHERE BAS_ID = 1002 AND PRM_ID = 1103"),
            before);
  EXPECT_EQ(db.Attachments(), 0);
}

// UTF8 is in the list although such a database could store "Ł": the limit is the program's code
// page, so the errors are the same there.
INSTANTIATE_TEST_SUITE_P(Databases, OutsideTheCodePage,
                         ::testing::Values(Charset::kNone, Charset::kWin1252, Charset::kUtf8),
                         [](const auto& info) {
                           return std::string(FirebirdTestDb::CharsetName(info.param));
                         });

// A dossier of character set NONE may hold bytes that WINDOWS-1252 leaves
// undefined: read and written back, they stay the same bytes.
TEST(UndefinedBytes, OfANoneColumnComeBackUnchanged) {
  // The four bytes are "A", 81, a space and E9; WINDOWS-1252 has no character for 81.
  FirebirdTestDb db(FirebirdTestDb::Content::kSchemaAndData,
                    "UPDATE GENBASES SET BAS_NOM = x'418120E9' WHERE BAS_ID = 1002;\n", Charset::kNone);
  auto connection = DataMod().getNewConnexion(db.Ref());
  auto query = DataMod().getNewQuery(*connection);
  query->SQL.Add("SELECT * FROM GENBASES WHERE BAS_ID = 1002");
  query->Open();
  const std::string name = query->FieldByName("BAS_NOM").AsString();
  // In the program the undefined byte 81 becomes U+0081, C2 81 in UTF-8, and E9 becomes "é", so
  // the four stored bytes are six here.
  EXPECT_EQ(name, "A\xC2\x81 é");
  query->Edit();
  // Written to another column than the one read, so that the check below sees bytes that went both
  // ways and not the original left in place.
  query->FieldByName("BAS_SENDER").SetAsString(name);
  query->Post();
  query.reset();
  connection.reset();
  // Four bytes again: each character has gone back to its single byte, 81 included.
  EXPECT_EQ(db.QueryValue("SELECT CAST(BAS_SENDER AS VARCHAR(64) CHARACTER SET OCTETS) FROM GENBASES "
                          "WHERE BAS_ID = 1002"),
            "418120E9");
}

// The character sets connections ask for are the server's, by name, number
// and size.
TEST(ClientCharsets, AreTheServersOwn) {
  // An empty database is enough, as only the server's own system table is read.
  FirebirdTestDb db(FirebirdTestDb::Content::kEmpty);
  for (const char* codePage :
       {"CP1250",     "CP1251",     "CP1252",     "CP1253",      "CP1254",     "CP1255",     "CP1256",
        "CP1257",     "CP1258",     "CP874",      "CP932",       "CP936",      "CP949",      "CP950",
        "CP437",      "CP737",      "CP775",      "CP850",       "CP852",      "CP857",      "CP858",
        "CP860",      "CP861",      "CP862",      "CP863",       "CP864",      "CP865",      "CP866",
        "CP869",      "ISO-8859-1", "ISO-8859-2", "ISO-8859-3",  "ISO-8859-4", "ISO-8859-5", "ISO-8859-6",
        "ISO-8859-7", "ISO-8859-8", "ISO-8859-9", "ISO-8859-13", "KOI8-R",     "KOI8-U",     "GB18030",
        "UTF-8"}) {
    const fb::ClientCharset charset = fb::ClientCharsetFor(codePage);
    // NONE is a row of the server's table too, so a code page that fell back to it could pass the
    // next check.
    EXPECT_NE(charset.name, "NONE") << codePage;
    // Number and size are compared as one text, "4:4" for UTF8. A name the server does not know
    // finds no row and so cannot match.
    EXPECT_EQ(db.QueryValue("SELECT RDB$CHARACTER_SET_ID || ':' || RDB$BYTES_PER_CHARACTER FROM "
                            "RDB$CHARACTER_SETS WHERE RDB$CHARACTER_SET_NAME = '" +
                            charset.name + "'"),
              std::to_string(charset.id) + ":" + std::to_string(charset.bytesPerCharacter))
        << codePage << " " << charset.name;
  }
}

}  // namespace
}  // namespace kova::test
