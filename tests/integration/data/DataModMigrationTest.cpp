// Migration status and monitor parameter on the test ERP database.
#include <gtest/gtest.h>

#include "data/uDataMod.h"
#include "platform/Error.h"
#include "support/FirebirdTestDb.h"

namespace kova {
namespace {

using test::FirebirdTestDb;

// Joins the columns so that one comparison covers the whole row. 1001 is the site and 1101 its
// status row. PRM_STRING is empty, which is why the expected texts have two bars in a row; a NULL
// there would make the whole value NULL.
const char* kStatusOf1001 =
    "SELECT PRM_INTEGER || '|' || PRM_FLOAT || '|' || PRM_STRING || '|' || PRM_INFO FROM GENPARAM "
    "WHERE PRM_ID = 1101";

// The own site is the one that the IDGENERATEUR entry of GENPARAMBASE leads to. Its BAS_ID, 1001,
// is then the position under which its status is looked up in GENPARAM.
TEST(DataModMigrationTest, ReadsTheDatabasesOwnSiteAndItsStatus) {
  FirebirdTestDb db;
  TDataMod dm;
  const TInfosOdrimKOVA infos = dm.Get_Infos_Passage_ODRIM2KOVA(db.Path());
  EXPECT_EQ(infos.BAS_ID, 1001);
  EXPECT_EQ(infos.GUID, "{6F1C2A34-1B7D-4E0A-9C51-0D3E2F4A5B60}");
  EXPECT_EQ(infos.SENDER, "SERVEUR-LAME");
  EXPECT_EQ(infos.BAS_MAGID, 0);
  EXPECT_EQ(infos.Dossier, "ParisNord");
  EXPECT_EQ(infos.Etat, 1000);
  // Compared with a tolerance of a few last bits, as the value is a floating-point column read
  // back into a double.
  EXPECT_DOUBLE_EQ(infos.DatePassage, 45356.588298611);
  EXPECT_EQ(db.Attachments(), 0);
}

TEST(DataModMigrationTest, AnEmptyPathGivesAClearedRecordWithoutConnecting) {
  TDataMod dm;
  const TInfosOdrimKOVA infos = dm.Get_Infos_Passage_ODRIM2KOVA("");
  EXPECT_EQ(infos.BAS_ID, 0);
  EXPECT_EQ(infos.GUID, "");
  EXPECT_EQ(infos.Etat, 0);
  EXPECT_EQ(infos.DatePassage, 0.0);
  // Nothing else has used this dm, so the count can be compared with zero itself.
  EXPECT_EQ(dm.DefinitionCount(), 0);
}

// What the strict "exactly one row" tests give for several databases.
struct StatusCase {
  const char* name;
  // SQL run on top of the standard data; an empty text leaves that data as it is.
  const char* setup;
  // Stays 0 when the own site can't be found.
  int basId;        // expected BAS_ID
  // 0 stands for no usable status, whether it is absent, disabled or present twice.
  int etat;         // expected Etat
  bool written;     // MAJ_GENPARAM_Monitor result
  // Empty when the row does not exist, since QueryValue then gives an empty text.
  const char* row;  // the status row PRM_ID 1101 afterwards
};

class MigrationStatus : public ::testing::TestWithParam<StatusCase> {};

// Reading and writing must agree on what counts as a status, so both run on the same database. The
// read comes first because a successful write turns the state from 1000 into 2500.
TEST_P(MigrationStatus, OnlyASingleLiveStatusIsReadOrWritten) {
  const StatusCase& c = GetParam();
  FirebirdTestDb db(FirebirdTestDb::Content::kSchemaAndData, c.setup);
  TDataMod dm;
  const TInfosOdrimKOVA infos = dm.Get_Infos_Passage_ODRIM2KOVA(db.Path());
  EXPECT_EQ(infos.BAS_ID, c.basId);
  EXPECT_EQ(infos.Etat, c.etat);
  // A state of 0 must not come with a date left over from a row that was rejected.
  if (c.etat == 0) {
    EXPECT_EQ(infos.DatePassage, 0.0);
  }
  EXPECT_EQ(dm.MAJ_GENPARAM_Monitor(db.Path(), 2500), c.written);
  EXPECT_EQ(db.QueryValue(kStatusOf1001), c.row);
  EXPECT_EQ(db.Attachments(), 0);
}

// Two live rows of type 80 and code 2 at position 1001 are ambiguous: the state reads as 0, the
// write returns false and row 1101 keeps 1000. In the last two cases row 1101 is live and single,
// but without a known site it is not looked at, so it keeps 1000 too.
INSTANTIATE_TEST_SUITE_P(
    Databases, MigrationStatus,
    ::testing::Values(
        StatusCase{"one live status", "", 1001, 1000, true,
                   "2500|45356.58829861100||Etat migration ODRIM vers KOVA"},
        StatusCase{"status disabled", "UPDATE K SET K_ENABLED = 0 WHERE K_ID = 1101;", 1001, 0, false,
                   "1000|45356.58829861100||Etat migration ODRIM vers KOVA"},
        StatusCase{"no status row", "DELETE FROM GENPARAM WHERE PRM_ID = 1101;", 1001, 0, false, ""},
        StatusCase{"two live statuses",
                   "INSERT INTO K (K_ID, K_ENABLED) VALUES (1199, 1);\n"
                   "INSERT INTO GENPARAM (PRM_ID, PRM_TYPE, PRM_CODE, PRM_INTEGER, PRM_POS) "
                   "VALUES (1199, 80, 2, 7, 1001);",
                   1001, 0, false, "1000|45356.58829861100||Etat migration ODRIM vers KOVA"},
        StatusCase{"no IDGENERATEUR", "DELETE FROM GENPARAMBASE WHERE PAR_NOM = 'IDGENERATEUR';", 0, 0, false,
                   "1000|45356.58829861100||Etat migration ODRIM vers KOVA"},
        StatusCase{"IDGENERATEUR matching no site", "UPDATE GENPARAMBASE SET PAR_STRING = '77';", 0, 0, false,
                   "1000|45356.58829861100||Etat migration ODRIM vers KOVA"}),
    [](const auto& info) {
      std::string name = info.param.name;
      // Test names can't hold spaces, so "one live status" becomes "one_live_status". The cast is
      // needed because isalnum is undefined for negative char values.
      for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

TEST(DataModMigrationTest, MonitorChangesOnlyTheStateAndCanWriteItTwice) {
  FirebirdTestDb db;
  TDataMod dm;
  // The columns that the write must leave alone, read before and after it.
  const std::string otherColumns =
      "SELECT PRM_TYPE || '|' || PRM_CODE || '|' || PRM_FLOAT || '|' || PRM_POS || '|' || PRM_MAGID "
      "FROM GENPARAM WHERE PRM_ID = 1101";
  const std::string before = db.QueryValue(otherColumns);
  EXPECT_TRUE(dm.MAJ_GENPARAM_Monitor(db.Path(), 2500));
  // The value is already 2500, and the answer is still true: the result tells that the single row
  // was found, not that it changed.
  EXPECT_TRUE(dm.MAJ_GENPARAM_Monitor(db.Path(), 2500));
  EXPECT_EQ(db.QueryValue("SELECT PRM_INTEGER FROM GENPARAM WHERE PRM_ID = 1101"), "2500");
  EXPECT_EQ(db.QueryValue(otherColumns), before);
  EXPECT_EQ(dm.Get_Infos_Passage_ODRIM2KOVA(db.Path()).Etat, 2500);
  EXPECT_EQ(db.QueryValue("SELECT PRM_INTEGER FROM GENPARAM WHERE PRM_ID = 1102"), "2000");  // MAG01's
}

// An unknown site has BAS_ID 0, and that 0 is used as the position like any other. Row 1198 sits
// at position 0 and is the only live status there, so it is written. Without such a row the same
// call returns false, as in the table of cases above.
TEST(DataModMigrationTest, MonitorLooksAtPositionZeroWhenTheOwnSiteIsUnknown) {
  FirebirdTestDb db(FirebirdTestDb::Content::kSchemaAndData,
                    "DELETE FROM GENPARAMBASE WHERE PAR_NOM = 'IDGENERATEUR';\n"
                    "INSERT INTO K (K_ID, K_ENABLED) VALUES (1198, 1);\n"
                    "INSERT INTO GENPARAM (PRM_ID, PRM_TYPE, PRM_CODE, PRM_INTEGER, PRM_POS) "
                    "VALUES (1198, 80, 2, 5, 0);\n");
  EXPECT_TRUE(TDataMod().MAJ_GENPARAM_Monitor(db.Path(), 2500));
  EXPECT_EQ(db.QueryValue("SELECT PRM_INTEGER FROM GENPARAM WHERE PRM_ID = 1198"), "2500");
}

TEST(DataModMigrationTest, SetGenParamUrlCreatesOrUpdatesTheSingleUrlParameter) {
  TDataMod dm;
  {
    FirebirdTestDb db;  // the URL parameter exists
    EXPECT_TRUE(dm.SetGenParamURL(db.Path(), "http://srv:31415/sync/kova_parisnord2"));
    EXPECT_EQ(db.QueryValue("SELECT PRM_STRING FROM GENPARAM WHERE PRM_ID = 1103"),
              "http://srv:31415/sync/kova_parisnord2");
    // The existing row was updated and no second one was added beside it.
    EXPECT_EQ(db.QueryValue("SELECT COUNT(*) FROM GENPARAM WHERE PRM_TYPE = 80 AND PRM_CODE = 1"), "1");
  }
  {
    FirebirdTestDb db(FirebirdTestDb::Content::kSchemaAndData, "DELETE FROM GENPARAM WHERE PRM_ID = 1103;\n");
    EXPECT_TRUE(dm.SetGenParamURL(db.Path(), "http://h:1/sync/e"));
    // The new row is looked up by type and code, as its PRM_ID is not known in advance.
    EXPECT_EQ(db.QueryValue("SELECT PRM_STRING || '|' || PRM_INFO FROM GENPARAM WHERE PRM_TYPE = 80 AND "
                            "PRM_CODE = 1"),
              "http://h:1/sync/e|URL de synchronisation KOVA");
  }
  {
    // A second live row of type 80 and code 1 makes it unclear which one to write. The call then
    // returns false, without an exception, and neither row gets the new URL.
    FirebirdTestDb db(FirebirdTestDb::Content::kSchemaAndData,
                      "INSERT INTO K (K_ID, K_ENABLED) VALUES (1197, 1);\n"
                      "INSERT INTO GENPARAM (PRM_ID, PRM_TYPE, PRM_CODE, PRM_STRING, PRM_POS) "
                      "VALUES (1197, 80, 1, 'x', 3);\n");
    EXPECT_FALSE(dm.SetGenParamURL(db.Path(), "http://h:1/sync/e"));
    EXPECT_EQ(db.QueryValue("SELECT COUNT(*) FROM GENPARAM WHERE PRM_STRING = 'http://h:1/sync/e'"), "0");
    EXPECT_EQ(db.Attachments(), 0);
  }
}

TEST(DataModMigrationTest, AFailedProcedureCallRaisesAfterFreeingTheConnection) {
  // Parameter 1103 still exists here, so the error shows that the procedure is called even when
  // there is a row to update.
  FirebirdTestDb db(FirebirdTestDb::Content::kSchemaAndData, "DROP PROCEDURE SM_CREER_PARAM;\n");
  EXPECT_THROW(TDataMod().SetGenParamURL(db.Path(), "http://x"), DatabaseError);
  EXPECT_EQ(db.Attachments(), 0);
}

// GENPARAM and GENBASES as some dossiers have them: no PRIMARY KEY
// constraint, a unique index or no key at all.
struct KeylessCase {
  // Used unchanged as the test name, so only letters, digits and underscores fit.
  const char* name;
  const char* setup;
};

class KeylessTables : public ::testing::TestWithParam<KeylessCase> {};

// With no declared primary key to look up, an edit still has to reach its own row and no other.
// The checks therefore look at the neighbouring rows as well as the changed ones.
TEST_P(KeylessTables, TheDataModulesEditsWriteTheirRowsThroughTheirRecordKeys) {
  FirebirdTestDb db(FirebirdTestDb::Content::kSchemaAndData, GetParam().setup);
  // Stops the test if the setup left a primary key in place, because the edits below would then
  // prove nothing about tables without one.
  ASSERT_EQ(db.QueryValue("SELECT COUNT(*) FROM RDB$RELATION_CONSTRAINTS WHERE RDB$CONSTRAINT_TYPE = "
                          "'PRIMARY KEY' AND RDB$RELATION_NAME IN ('GENPARAM', 'GENBASES')"),
            "0");
  TDataMod dm;
  EXPECT_TRUE(dm.MAJ_GENPARAM_Monitor(db.Path(), 2500));
  EXPECT_EQ(db.QueryValue(kStatusOf1001), "2500|45356.58829861100||Etat migration ODRIM vers KOVA");
  // An update that matched more than its own row would show up here, in the status of another
  // site.
  EXPECT_EQ(db.QueryValue("SELECT PRM_INTEGER FROM GENPARAM WHERE PRM_ID = 1102"), "2000");

  EXPECT_TRUE(dm.SetGenParamURL(db.Path(), "http://h:1/sync/e"));
  EXPECT_EQ(db.QueryValue("SELECT PRM_STRING FROM GENPARAM WHERE PRM_ID = 1103"), "http://h:1/sync/e");

  dm.SetNomPourNous(db.Path(), "Lyon");
  EXPECT_EQ(db.QueryValue("SELECT COUNT(*) FROM GENBASES JOIN K ON K_ID = BAS_ID AND K_ENABLED = 1 "
                          "WHERE BAS_ID <> 0 AND BAS_NOMPOURNOUS = 'LYON'"),
            "7");
  // If one site's update also hit other rows, they would end up with the same GUID and the count
  // would fall below 7.
  EXPECT_EQ(db.QueryValue("SELECT COUNT(DISTINCT BAS_GUID) FROM GENBASES WHERE BAS_NOMPOURNOUS = 'LYON'"),
            "7");
  EXPECT_EQ(db.QueryValue("SELECT BAS_NOMPOURNOUS FROM GENBASES WHERE BAS_ID = 1006"),
            "ParisNord");  // closed
  EXPECT_EQ(db.Attachments(), 0);
}

// The first case commits before it creates the indexes, so the dropped constraints are gone by
// then. In the second case no index or constraint marks PRM_ID or BAS_ID as the key.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeylessTables,
    ::testing::Values(KeylessCase{"unique_index",
                                  "ALTER TABLE GENPARAM DROP CONSTRAINT PK_GENPARAM;\n"
                                  "ALTER TABLE GENBASES DROP CONSTRAINT PK_GENBASES;\nCOMMIT;\n"
                                  "CREATE UNIQUE INDEX UQ_GENPARAM ON GENPARAM (PRM_ID);\n"
                                  "CREATE UNIQUE INDEX UQ_GENBASES ON GENBASES (BAS_ID);\n"},
                      KeylessCase{"no_key",
                                  "ALTER TABLE GENPARAM DROP CONSTRAINT PK_GENPARAM;\n"
                                  "ALTER TABLE GENBASES DROP CONSTRAINT PK_GENBASES;\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kova
