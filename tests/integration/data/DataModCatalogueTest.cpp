// The base catalogue operations on the test ERP database (erp_data.sql).
#include <gtest/gtest.h>

#include <set>

#include "data/uDataMod.h"
#include "platform/Error.h"
#include "support/FirebirdTestDb.h"

namespace kova {
namespace {

using test::FirebirdTestDb;

// The site numbers come out as integers and sort as integers; a text sort would put "10" ahead of
// "2" and so move MAG10 in front of MAG02.
TEST(DataModCatalogueTest, ListeBasesGivesLiveSitesWithAGuidByNumericSiteNumber) {
  FirebirdTestDb db;
  TDataMod dm;
  const TBases bases = dm.ListeBases(db.Path());
  std::vector<std::string> senders;
  std::vector<int> idents;
  for (const TBase& b : bases) {
    senders.push_back(b.BAS_SENDER);
    idents.push_back(b.BAS_IDENT);
  }
  // MAG03 is closed, MAG04 has a NULL GUID, MAG05 an empty one; 10 after 9.
  EXPECT_EQ(senders, (std::vector<std::string>{"SERVEUR-LAME", "MAG01", "MAG02", "MAG09", "MAG10"}));
  EXPECT_EQ(idents, (std::vector<int>{0, 1, 2, 9, 10}));
  ASSERT_EQ(bases.size(), 5u);
  EXPECT_EQ(bases[0].SYM_NODE, "s-lame");
  EXPECT_EQ(bases[1].SYM_NODE, "mag01");
  EXPECT_EQ(bases[1].BAS_GUID, "{A1000001-0000-4000-8000-000000000001}");
  EXPECT_EQ(bases[1].BAS_CENTRALE, "");
  // Counted while dm is still alive, so ListeBases itself must release its connection and not
  // leave that to the destructor. The definition checked next is kept all the same.
  EXPECT_EQ(db.Attachments(), 0);
  EXPECT_TRUE(dm.HasDefinition(db.Ref()));
}

TEST(DataModCatalogueTest, ListeBasesIsEmptyWhenNoSiteHasAGuid) {
  // The two updates blank the GUIDs in both forms, empty text and NULL. With no site left the
  // result is an empty list, not an error.
  FirebirdTestDb db(FirebirdTestDb::Content::kSchemaAndData,
                    "UPDATE GENBASES SET BAS_GUID = '' WHERE BAS_ID IN (1001, 1002, 1003);\n"
                    "UPDATE GENBASES SET BAS_GUID = NULL WHERE BAS_ID IN (1004, 1005);\n");
  EXPECT_TRUE(TDataMod().ListeBases(db.Path()).empty());
}

TEST(DataModCatalogueTest, ListeBasesRaisesTheCastErrorAfterFreeingItsConnection) {
  // BAS_IDENT holds text that ListeBases turns into a number, so a single value such as 'abc'
  // fails the whole list; no partial result is returned.
  FirebirdTestDb db(FirebirdTestDb::Content::kSchemaAndData,
                    "UPDATE GENBASES SET BAS_IDENT = 'abc' WHERE BAS_ID = 1003;\n");
  try {
    TDataMod().ListeBases(db.Path());
    FAIL() << "no error";
  } catch (const DatabaseError& e) {
    // The message is checked because a missing table or file raises DatabaseError too, and the
    // type alone would not prove that the cast failed.
    EXPECT_NE(std::string(e.what()).find("conversion error"), std::string::npos) << e.what();
  }
  EXPECT_EQ(db.Attachments(), 0);
}

TEST(DataModCatalogueTest, OperationsOnAMissingTableOrFileRaiseAndLeaveNoAttachment) {
  FirebirdTestDb db(FirebirdTestDb::Content::kEmpty);
  TDataMod dm;
  // Each call gets as far as a query on a table that is not there, so each has an open connection
  // to give back when it raises.
  EXPECT_THROW(dm.ListeBases(db.Path()), DatabaseError);
  EXPECT_THROW(dm.GetNomPourNous(db.Path()), DatabaseError);
  EXPECT_THROW(dm.GetLocalNode(db.Path()), DatabaseError);
  EXPECT_THROW(dm.InfosReplication(db.Path()), DatabaseError);
  EXPECT_EQ(db.Attachments(), 0);
  // Here the connection itself fails, before any query, and the caller still sees the same
  // exception type.
  EXPECT_THROW(dm.GetTalveroVersion(FirebirdTestDb::Folder() + "/no-such-file.fdb"), DatabaseError);
}

TEST(DataModCatalogueTest, GetNomPourNousLowersTheLiveCentralName) {
  TDataMod dm;
  FirebirdTestDb db;
  EXPECT_EQ(dm.GetNomPourNous(db.Path()), "parisnord");
  // NORD becomes nord while the accented capital stays as it is. A lowering that knew accents
  // would change the first letter too and break the expected name.
  db.RunSql("UPDATE GENBASES SET BAS_NOMPOURNOUS = 'ÉcoleNORD' WHERE BAS_ID = 1001;");
  EXPECT_EQ(dm.GetNomPourNous(db.Path()),
            "École"
            "nord");  // only A to Z change
  // A site is live through its K row. The GENBASES row is still there, but with K_ENABLED at 0 the
  // name reads as empty.
  db.RunSql("UPDATE K SET K_ENABLED = 0 WHERE K_ID = 1001;");
  EXPECT_EQ(dm.GetNomPourNous(db.Path()), "");
}

// Row zero is the row with BAS_ID 0, not the site whose number BAS_IDENT is 0. The name is stored
// in capitals, so "north" is looked for as 'NORTH'.
TEST(DataModCatalogueTest, SetNomPourNousRenamesEveryLiveSiteButRowZeroWithItsOwnGuid) {
  FirebirdTestDb db;
  TDataMod().SetNomPourNous(db.Path(), "north");
  EXPECT_EQ(db.QueryValue("SELECT COUNT(*) FROM GENBASES JOIN K ON K_ID = BAS_ID AND K_ENABLED = 1 "
                          "WHERE BAS_ID <> 0 AND BAS_NOMPOURNOUS = 'NORTH'"),
            "7");
  // COUNT(DISTINCT) skips NULL and merges equal values, so 7 for seven renamed rows means that
  // each one got a GUID and no two share it.
  EXPECT_EQ(db.QueryValue("SELECT COUNT(DISTINCT BAS_GUID) FROM GENBASES WHERE BAS_NOMPOURNOUS = 'NORTH' "
                          "AND BAS_GUID LIKE '{%-%-%-%-%}'"),
            "7");
  // The closed store and row 0 are left as they were.
  EXPECT_EQ(db.QueryValue("SELECT BAS_NOMPOURNOUS || BAS_GUID FROM GENBASES WHERE BAS_ID = 1006"),
            "ParisNord{A1000003-0000-4000-8000-000000000003}");
  // In SQL, joining text with NULL gives NULL, so "[]" shows that both columns hold empty text.
  EXPECT_EQ(db.QueryValue("SELECT '[' || BAS_NOMPOURNOUS || BAS_GUID || ']' FROM GENBASES WHERE BAS_ID = 0"),
            "[]");
  EXPECT_EQ(db.Attachments(), 0);
}

TEST(DataModCatalogueTest, SingleValueReadersTakeTheLastRowAndSkipAnEmptyPath) {
  FirebirdTestDb db;
  TDataMod dm;
  EXPECT_EQ(dm.GetTalveroVersion(db.Path()), "17.2.0.12");
  EXPECT_EQ(dm.GetCheminBaseGENREPLICATION(db.Path()), "/data/PARISNORD.IB");
  // With the mag01 row gone, s-lame is the node left to read.
  db.RunSql("DELETE FROM SYM_NODE_SECURITY WHERE NODE_ID = 'mag01';");
  EXPECT_EQ(dm.GetLocalNode(db.Path()), "s-lame");
  db.RunSql("UPDATE K SET K_ENABLED = 0 WHERE K_ID = 2001;");
  EXPECT_EQ(dm.GetCheminBaseGENREPLICATION(db.Path()), "");
  // The earlier calls have already registered a definition, so the count is compared with this
  // value and not with zero.
  const int before = dm.DefinitionCount();
  EXPECT_EQ(dm.GetTalveroVersion(""), "");
  EXPECT_EQ(dm.GetCheminBaseGENREPLICATION(""), "");
  EXPECT_EQ(dm.GetLocalNode(""), "");
  EXPECT_EQ(dm.DefinitionCount(), before);  // no connection was asked for
}

struct UrlCase {
  const char* url;
  const char* server;
};

class InfosReplicationUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(InfosReplicationUrl, KeepsTheHostAfterHttpOrTheWholeText) {
  // Created by the first case and never deleted, so it lasts until the process ends. Each case
  // overwrites the URL in every row, so no case depends on the one before.
  static FirebirdTestDb* db = new FirebirdTestDb();  // one database for the table
  db->RunSql("UPDATE GENREPLICATION SET REP_URLDISTANT = '" + std::string(GetParam().url) + "';");
  const TInfosReplication infos = TDataMod().InfosReplication(db->Path());
  EXPECT_EQ(infos.NomBase, "PARIS NORD");
  EXPECT_EQ(infos.ServeurReplication, GetParam().server);
}

INSTANTIATE_TEST_SUITE_P(Urls, InfosReplicationUrl,
                         ::testing::Values(UrlCase{"http://host1:80/sync/x", "host1"},
                                           UrlCase{"http://host2/sync/x", "host2"},
                                           UrlCase{"http://host3|other", "host3"},
                                           UrlCase{"https://host1/sync", "https://host1/sync"},
                                           UrlCase{"http://:80/sync", ""},
                                           UrlCase{"see http://h4:1/x", "h4"}));

TEST(DataModCatalogueTest, InfosReplicationIsEmptyWithoutAnActiveReplicationSetting) {
  // No setting has a non-zero REP_ORDRE any more, and the base name is then empty as well, not
  // just the server.
  FirebirdTestDb db(FirebirdTestDb::Content::kSchemaAndData, "UPDATE GENREPLICATION SET REP_ORDRE = 0;\n");
  const TInfosReplication infos = TDataMod().InfosReplication(db.Path());
  EXPECT_EQ(infos.NomBase, "");
  EXPECT_EQ(infos.ServeurReplication, "");
}

}  // namespace
}  // namespace kova
