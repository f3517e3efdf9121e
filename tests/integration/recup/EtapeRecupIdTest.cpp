// The identifier recovery step against the real Firebird server, with the
// range file served by a real HTTP server on loopback.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "data/uDataMod.h"
#include "platform/UiBridge.h"
#include "split/uSplit.h"
#include "support/FirebirdTestDb.h"
#include "support/HttpServer.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

namespace kova {
namespace {

using test::FirebirdTestDb;

const std::string kStatus = "Récupération des ID : ";
const char* const kGenerators[] = {"GENERAL_ID",          "GENTRIGGER",         "GEN_TICKET_NUM",
                                   "GEN_FACTURE_NUM",     "GEN_FACTURE_CHRONO", "GEN_ARTICLE_CODE",
                                   "GEN_SYM_DATA_DATA_ID"};

// Store 2 (MAG02, range [2M-3M]) with identifiers inside and outside its range.
const char* const kStore2 =
    "UPDATE GENPARAMBASE SET PAR_STRING = '2' WHERE PAR_NOM = 'IDGENERATEUR';\n"
    "INSERT INTO ARTARTICLE (ART_ID, ART_CODE) VALUES (2000123, '2-77');\n"
    "INSERT INTO ARTARTICLE (ART_ID, ART_CODE) VALUES (2999999, '2-1200');\n"
    "INSERT INTO ARTARTICLE (ART_ID, ART_CODE) VALUES (3000005, '3-99999');\n"
    "SET GENERATOR GEN_FACTURE_NUM TO 777;\n";

const char* const kRangeFile =
    "[GENERAL_ID]\r\nDef=1\r\nNbTable=1\r\nTable1=ARTARTICLE;ART_ID\r\n"
    "[GEN_TICKET_NUM]\r\nDef=3\r\nMin=500\r\n"
    "[gen_facture_num]\r\ndef=7\r\n"
    "[GEN_FACTURE_CHRONO]\r\nDef=6\r\nMin=1000\r\n"
    "[GENTRIGGER]\r\nDef=3\r\nMin=42\r\n"
    "[NO_SUCH_GENERATOR]\r\nDef=3\r\nMin=9\r\n";

class EtapeRecupId : public ::testing::Test {
 protected:
  EtapeRecupId() : server_(served_.Path()) {}

  void Serve(const std::string& content) {
    std::filesystem::create_directories(served_ / "maj/TALVERO");
    test::WriteFile(served_ / "maj/TALVERO/recupbase.ini", content);
  }

  int Run(const std::string& database, bool triggerDiff = false, std::string* failure = nullptr) {
    DirectUiBridge bridge;
    TSplitThread thread(
        true, [this](const std::string& s) { statuses_.push_back(s); }, [](int) {}, {}, bridge);
    thread.set_bTriggerDiff(triggerDiff);
    const int code = thread.Etape_RecupID(database);
    if (failure) *failure = thread.RecupIDFailure();
    return code;
  }

  // The generators' current values, read in one statement.
  static std::map<std::string, std::string> Values(const FirebirdTestDb& db) {
    std::string sql = "SELECT ";
    for (const char* name : kGenerators)
      sql += std::string(name == kGenerators[0] ? "" : ", ") + "GEN_ID(" + name + ", 0)";
    auto connection = DataMod().getNewConnexion(db.Ref());
    auto query = DataMod().getNewQuery(*connection);
    query->SQL.Add(sql + " FROM RDB$DATABASE");
    query->Open();
    std::map<std::string, std::string> values;
    for (size_t i = 0; i < std::size(kGenerators); ++i)
      values[kGenerators[i]] = query->Fields(static_cast<int>(i)).AsString();
    return values;
  }

  test::TempDir served_{"kovaserved"};
  test::TempDir temp_{"kovarecup"};
  std::string tempFolder_ = temp_ / "not/yet/there";  // made by the step
  test::HttpServer server_;
  test::ScopedEnv tmpdir_{"TMPDIR", tempFolder_};
  test::ScopedEnv url_{"KOVASPLIT_RECUPBASEURL", server_.Url("maj/TALVERO/recupbase.ini")};
  std::vector<std::string> statuses_;
};

TEST_F(EtapeRecupId, SetsEveryGeneratorByItsRule) {
  FirebirdTestDb db(FirebirdTestDb::Content::kSchemaAndData, kStore2);
  Serve(kRangeFile);
  auto expected = Values(db);
  EXPECT_EQ(expected["GEN_FACTURE_NUM"], "777");
  EXPECT_EQ(Run(db.Path()), 0);

  expected["GENERAL_ID"] = "2999999";  // highest identifier within [2M-3M]
  expected["GEN_TICKET_NUM"] = "500";
  expected["GEN_FACTURE_CHRONO"] = "0";
  expected["GENTRIGGER"] = "0";  // the final statement wins over its section
  EXPECT_EQ(Values(db), expected);

  // The list comes first, then two statuses per generator, in the list's order.
  ASSERT_EQ(statuses_.size(), 1 + 2 * std::size(kGenerators));
  EXPECT_EQ(statuses_[0], kStatus + "...");
  std::map<std::string, std::string> outcome;
  for (size_t i = 1; i < statuses_.size(); i += 2) {
    const std::string name = statuses_[i].substr(kStatus.size());
    EXPECT_EQ(statuses_[i + 1].rfind(kStatus + name + " : ", 0), 0u) << statuses_[i + 1];
    outcome[name] = statuses_[i + 1].substr(kStatus.size() + name.size() + 3);
  }
  EXPECT_EQ(outcome, (std::map<std::string, std::string>{{"GENERAL_ID", "2999999"},
                                                         {"GENTRIGGER", "42"},
                                                         {"GEN_TICKET_NUM", "500"},
                                                         {"GEN_FACTURE_NUM", "Ne pas changer"},
                                                         {"GEN_FACTURE_CHRONO", "0"},
                                                         {"GEN_ARTICLE_CODE", "Non pris en charge"},
                                                         {"GEN_SYM_DATA_DATA_ID", "Non pris en charge"}}));
  // The local copy went into the run's private folder, gone with the thread.
  EXPECT_TRUE(std::filesystem::is_empty(tempFolder_))
      << std::filesystem::directory_iterator(tempFolder_)->path();
  EXPECT_EQ(db.Attachments(), 0);
}

// The range file's conditions run in a read-only transaction: one that would
// write (here through a function that inserts a row) is refused by the
// server; the scan counts as found nothing and the step goes on. The same
// scan with a harmless condition finds the store's highest identifier.
TEST_F(EtapeRecupId, AConditionThatWritesIsRefused) {
  FirebirdTestDb db(
      FirebirdTestDb::Content::kSchemaAndData,
      std::string(kStore2) +
          "CREATE TABLE SCAN_WRITES (N INTEGER);\n"
          "SET TERM ^ ;\n"
          "CREATE FUNCTION F_WRITE RETURNS INTEGER AS BEGIN INSERT INTO SCAN_WRITES VALUES (1); "
          "RETURN 1; END^\n"
          "SET TERM ; ^\n");
  for (const std::string condition : {"F_WRITE() = 1", "1 = 1"}) {
    SCOPED_TRACE(condition);
    statuses_.clear();
    Serve("[GENERAL_ID]\r\nDef=1\r\nNbTable=1\r\nTable1=ARTARTICLE;ART_ID;" + condition + "\r\n");
    EXPECT_EQ(Run(db.Path()), 0);
    // Rule 1 starts at the store's first identifier (2000000).
    EXPECT_EQ(Values(db)["GENERAL_ID"], condition == "1 = 1" ? "2999999" : "2000000");
    EXPECT_EQ(db.QueryValue("SELECT COUNT(*) FROM SCAN_WRITES"), "0");
  }
  EXPECT_EQ(db.Attachments(), 0);
}

// Generators stand outside transactions, so a condition can still move one.
// A generator moved after the step handled it (GEN_FACTURE_NUM, which the
// file says to leave) fails the step with code 4, naming it; one moved
// before its own rule sets it (GEN_TICKET_NUM) ends as the rule says.
TEST_F(EtapeRecupId, AConditionThatMovesAHandledGeneratorFailsTheStep) {
  struct Case {
    const char* condition;
    int code;
    const char* failure;
  } cases[] = {
      {"GEN_ID(GEN_FACTURE_NUM, 1000) > 0", 4,
       "générateur GEN_FACTURE_NUM déplacé par une condition du fichier des plages (777 attendu, "},
      {"NEXT VALUE FOR GEN_FACTURE_NUM > 0", 4,
       "générateur GEN_FACTURE_NUM déplacé par une condition du fichier des plages (777 attendu, "},
      {"GEN_ID(GEN_TICKET_NUM, 1000) > 0", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition);
    FirebirdTestDb db(FirebirdTestDb::Content::kSchemaAndData, kStore2);
    Serve("[GENERAL_ID]\r\nDef=1\r\nNbTable=1\r\nTable1=ARTARTICLE;ART_ID;" + std::string(c.condition) +
          "\r\n[GEN_TICKET_NUM]\r\nDef=3\r\nMin=500\r\n[gen_facture_num]\r\ndef=7\r\n");
    std::string failure;
    EXPECT_EQ(Run(db.Path(), false, &failure), c.code);
    EXPECT_EQ(failure.rfind(c.failure, 0), 0u) << failure;
    if (c.code == 0) {
      EXPECT_EQ(Values(db)["GEN_TICKET_NUM"], "500");
    }
    EXPECT_EQ(db.Attachments(), 0);
  }
}

// The range file is the run's own: whatever another account put under its
// name in the shared temporary folder (a link to a file of theirs, a folder)
// neither blocks the download nor receives it.
TEST_F(EtapeRecupId, RangeFileGoesIntoAPrivateFolderOfTheRun) {
  FirebirdTestDb db(FirebirdTestDb::Content::kSchemaAndData, kStore2);
  Serve(kRangeFile);
  std::filesystem::create_directories(tempFolder_);
  const std::string theirs = temp_ / "theirs.ini";
  test::WriteFile(theirs, "theirs");
  std::filesystem::create_symlink(theirs, tempFolder_ + "/recupbase.ini");
  EXPECT_EQ(Run(db.Path()), 0);
  EXPECT_EQ(test::ReadFile(theirs), "theirs");
  EXPECT_TRUE(std::filesystem::is_symlink(tempFolder_ + "/recupbase.ini"));

  std::filesystem::remove(tempFolder_ + "/recupbase.ini");
  std::filesystem::create_directory(tempFolder_ + "/recupbase.ini");
  EXPECT_EQ(Run(db.Path()), 0);
  EXPECT_EQ(Values(db)["GENERAL_ID"], "2999999");

  // The folder: in the temporary folder, for this account only, removed with the thread.
  std::string folder;
  {
    DirectUiBridge bridge;
    TSplitThread thread(true, nullptr, nullptr, {}, bridge);
    folder = thread.RunTempFolder();
    EXPECT_EQ(folder.rfind(tempFolder_ + "/kovasplit-", 0), 0u) << folder;
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  EXPECT_FALSE(test::FileExists(folder));
}

TEST_F(EtapeRecupId, TriggerFlagEndsAtOneWhenAsked) {
  FirebirdTestDb db(FirebirdTestDb::Content::kSchemaAndData, kStore2);
  Serve("[GENTRIGGER]\r\nDef=6\r\n");
  db.RunSql("SET GENERATOR GENTRIGGER TO 5;");
  auto expected = Values(db);
  EXPECT_EQ(Run(db.Path(), true), 0);
  expected["GENTRIGGER"] = "1";
  EXPECT_EQ(Values(db), expected);
}

// A generator whose name only stands quoted (lower case) is still set.
TEST_F(EtapeRecupId, GeneratorWithAQuotedNameIsSet) {
  FirebirdTestDb db(
      FirebirdTestDb::Content::kSchemaAndData,
      std::string(kStore2) + "CREATE SEQUENCE \"gen_lower\";\nSET GENERATOR \"gen_lower\" TO 3;\n");
  Serve("[gen_lower]\r\nDef=3\r\nMin=64\r\n");
  EXPECT_EQ(Run(db.Path()), 0);
  EXPECT_EQ(db.QueryValue("SELECT GEN_ID(\"gen_lower\", 0) FROM RDB$DATABASE"), "64");
  EXPECT_NE(std::find(statuses_.begin(), statuses_.end(), kStatus + "gen_lower : 64"), statuses_.end());
}

// Range files that hold nothing usable: every generator is left alone, the
// trigger flag is still reset.
TEST_F(EtapeRecupId, UnusableRangeFileHandlesNoGenerator) {
  FirebirdTestDb db(FirebirdTestDb::Content::kSchemaAndData, kStore2);
  const std::string contents[] = {
      "",
      std::string("PK\x03\x04\x00\x01\xff\xfe binary", 15),
      "<html><body>Maintenance</body></html>",
      "[GENERAL_ID]\r\nDef=abc\r\nMin=x\r\n[GEN_TICKET_NUM]\r\nDef=3.5\r\n",
  };
  for (const std::string& content : contents) {
    SCOPED_TRACE(content);
    statuses_.clear();
    Serve(content);
    db.RunSql("SET GENERATOR GENTRIGGER TO 1;");
    auto expected = Values(db);
    EXPECT_EQ(Run(db.Path()), 0);
    expected["GENTRIGGER"] = "0";
    EXPECT_EQ(Values(db), expected);
    for (size_t i = 2; i < statuses_.size(); i += 2)
      EXPECT_NE(statuses_[i].find(" : Non pris en charge"), std::string::npos) << statuses_[i];
  }
}

TEST_F(EtapeRecupId, StopsBeforeTheGeneratorsWithCodes1To3) {
  struct Case {
    const char* name;
    const char* sql;
    bool served;
    int expected;
  };
  const Case cases[] = {
      {"range file missing (404)", kStore2, false, 1},
      {"no IDGENERATEUR row", "DELETE FROM GENPARAMBASE WHERE PAR_NOM = 'IDGENERATEUR';", true, 2},
      {"store closed", "UPDATE GENPARAMBASE SET PAR_STRING = '3' WHERE PAR_NOM = 'IDGENERATEUR';", true, 3},
      {"unknown store", "UPDATE GENPARAMBASE SET PAR_STRING = '77' WHERE PAR_NOM = 'IDGENERATEUR';", true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FirebirdTestDb db(FirebirdTestDb::Content::kSchemaAndData, c.sql);
    statuses_.clear();
    std::filesystem::remove_all(served_ / "maj");
    if (c.served) Serve(kRangeFile);
    const auto before = Values(db);
    EXPECT_EQ(Run(db.Path()), c.expected);
    EXPECT_EQ(Values(db), before);
    EXPECT_EQ(statuses_, std::vector<std::string>{kStatus + "..."});
    EXPECT_EQ(db.Attachments(), 0);
  }
}

TEST_F(EtapeRecupId, ErrorStopsTheStepWithCode4) {
  Serve(kRangeFile);
  {
    SCOPED_TRACE("database missing");
    EXPECT_EQ(Run(FirebirdTestDb::NewPath("absent")), 4);
  }
  {
    SCOPED_TRACE("store number not a number");
    FirebirdTestDb db(FirebirdTestDb::Content::kSchemaAndData,
                      "UPDATE GENPARAMBASE SET PAR_STRING = 'X2' WHERE PAR_NOM = 'IDGENERATEUR';");
    const auto before = Values(db);
    EXPECT_EQ(Run(db.Path()), 4);
    EXPECT_EQ(Values(db), before);
  }
  {
    SCOPED_TRACE("store range without two numbers");
    FirebirdTestDb db(FirebirdTestDb::Content::kSchemaAndData,
                      std::string(kStore2) + "UPDATE GENBASES SET BAS_PLAGE = 'ABC' WHERE BAS_ID = 1003;");
    statuses_.clear();
    auto expected = Values(db);
    EXPECT_EQ(Run(db.Path()), 4);
    // It stops at GENERAL_ID, the rule 1 generator; those handled before it keep their new values.
    ASSERT_FALSE(statuses_.empty());
    EXPECT_EQ(statuses_.back(), kStatus + "GENERAL_ID");
    for (size_t i = 2; i < statuses_.size(); i += 2) {
      const std::string name = statuses_[i - 1].substr(kStatus.size());
      const std::string value = statuses_[i].substr(statuses_[i - 1].size() + 3);
      if (value.find_first_not_of("0123456789") == std::string::npos) expected[name] = value;
    }
    EXPECT_EQ(Values(db), expected);
    EXPECT_EQ(db.Attachments(), 0);
  }
}

}  // namespace
}  // namespace kova
