// Replicated and excluded tables against the real server.
#include "data/ReplicatedTables.h"

#include <gtest/gtest.h>

#include "DatamodTestDb.h"
#include "data/ScriptExecution.h"
#include "platform/Error.h"

namespace kova {
namespace {

using test::FirebirdTestDb;
using test::NewDatamodDb;
using Lines = std::vector<std::string>;

// Checks which tables can be replicated, the SQL script that configures them, the table listings,
// and the adding of a single table. Most tests use the ERP test database with the data module's
// additions, whose KTB rows name the tables and their keys. The helpers here rebuild the expected
// script lines exactly, so a change of spacing or column order in the generator shows up as a
// difference. Databases with an empty KTB, or with no schema, cover the cases without candidates
// and with failing queries. Listings are returned through a RowSet that the caller owns.
std::string TriggerLine(const std::string& table, const std::string& key) {
  return "INSERT INTO SYM_TRIGGER(TRIGGER_ID, SOURCE_TABLE_NAME, CHANNEL_ID, SYNC_KEY_NAMES, "
         "LAST_UPDATE_TIME, "
         "CREATE_TIME, SYNC_ON_INCOMING_BATCH) VALUES('" +
         table + "', '" + table + "','default','" + key + "', CURRENT_TIMESTAMP, CURRENT_TIMESTAMP, 1);";
}

// Expected route of one table through one router. Like the trigger line, it splices its arguments
// in as they are, so a quote in a name has to be doubled by the caller.
std::string RouteLine(const std::string& table, const std::string& router) {
  return "INSERT INTO SYM_TRIGGER_ROUTER(TRIGGER_ID, ROUTER_ID, ENABLED, INITIAL_LOAD_ORDER, CREATE_TIME, "
         "LAST_UPDATE_BY, LAST_UPDATE_TIME) VALUES ('" +
         table + "','" + router + "', 1, 100, CURRENT_TIMESTAMP, 'TALVERO', CURRENT_TIMESTAMP);";
}

// The tail that follows the per-table lines, present even without candidates. The eight entries
// form five statements, since the two INSERTs span several lines and only their last line ends
// with a semicolon. The updates assume that entries for K or the listed tables exist; otherwise
// they match no row.
const Lines kFixedLines = {
    "UPDATE SYM_TRIGGER SET USE_CAPTURE_OLD_DATA=0 WHERE TRIGGER_ID IN "
    "('RECBRL','NEGBLL','CSHTICKETL','CONSODIV','COMRETOURL','NEGFACTUREL','TRANSFERTIML');",
    "UPDATE SYM_TRIGGER SET SYNC_ON_INSERT_CONDITION='$(curTriggerValue).K_ID>0' WHERE TRIGGER_ID='K';",
    "INSERT INTO SYM_TRANSFORM_TABLE (TRANSFORM_ID, SOURCE_NODE_GROUP_ID, TARGET_NODE_GROUP_ID, "
    "TRANSFORM_POINT, "
    "SOURCE_CATALOG_NAME, SOURCE_SCHEMA_NAME, SOURCE_TABLE_NAME,",
    "  TARGET_CATALOG_NAME, TARGET_SCHEMA_NAME, TARGET_TABLE_NAME, UPDATE_FIRST, UPDATE_ACTION, "
    "DELETE_ACTION, "
    "TRANSFORM_ORDER, COLUMN_POLICY, CREATE_TIME, LAST_UPDATE_BY, LAST_UPDATE_TIME)",
    "  VALUES ('K_PUSH', 'mags', 'lame', 'LOAD', NULL, NULL, 'K', NULL, NULL, 'K', 0, 'UPDATE_COL', "
    "'DEL_ROW', 1, "
    "'IMPLIED', current_timestamp, null, current_timestamp);",
    "INSERT INTO SYM_TRANSFORM_COLUMN (TRANSFORM_ID, INCLUDE_ON, TARGET_COLUMN_NAME, SOURCE_COLUMN_NAME, PK, "
    "TRANSFORM_TYPE, TRANSFORM_EXPRESSION, TRANSFORM_ORDER, CREATE_TIME, LAST_UPDATE_BY, LAST_UPDATE_TIME) ",
    "  VALUES ('K_PUSH', '*', 'K_VERSION', 'K_VERSION', 0, 'lookup', 'SELECT GEN_ID(GENERAL_ID,1) FROM "
    "RDB$DATABASE', 1, current_timestamp, NULL, current_timestamp);",
    "UPDATE SYM_TRIGGER_ROUTER SET PING_BACK_ENABLED=1, LAST_UPDATE_TIME=current_timestamp WHERE "
    "TRIGGER_ID='K' "
    "AND ROUTER_ID='lame_vers_mags';"};

// The rows of a two-field row set as "first|second" texts.
Lines Rows(RowSet& rows) {
  Lines result;
  // Starts from First(), so the result does not depend on where the row set was positioned, and
  // leaves it at the end.
  for (rows.First(); !rows.Eof(); rows.Next()) result.push_back(rows.AsString(0) + "|" + rows.AsString(1));
  return result;
}

TEST(ReplicatedTablesTest, RowWidthLimitIs4070) {
  auto db = NewDatamodDb();
  auto connection = DataMod().getNewConnexion(db->Ref());
  struct Case {
    const char* table;
    bool replicable;
  };
  // The limit is inclusive: a width of 4070 passes and 4071 does not. A table that does not exist
  // counts as not replicable instead of raising an error.
  for (const Case& c : {Case{"WIDTH_4070", true}, Case{"WIDTH_4071", false}, Case{"ARTCOULEUR", false},
                        Case{"NEGFACTURE", false}, Case{"ARTARTICLE", true}, Case{"NO_SUCH_TABLE", false}}) {
    EXPECT_EQ(Controle_Longueur_Champs_Table(DataMod(), *connection, c.table), c.replicable) << c.table;
  }
  EXPECT_TRUE(connection->Connected());  // the caller's connection stays
}

TEST(ReplicatedTablesTest, ExclusionListNamesTheWideCandidatesWithSingleSpaces) {
  auto db = NewDatamodDb();
  // The names come sorted and separated by one space, with none at either end.
  auto connection = DataMod().getNewConnexion(db->Ref());
  // INVIMGSTK is wide too but never a candidate.
  EXPECT_EQ(Liste_Tables_Exclues(DataMod(), *connection), "ARTCOULEUR NEGFACTURE WIDTH_4071");
  FirebirdTestDb schemaOnly(FirebirdTestDb::Content::kSchema);  // KTB empty
  auto noCandidate = DataMod().getNewConnexion(schemaOnly.Ref());
  EXPECT_EQ(Liste_Tables_Exclues(DataMod(), *noCandidate), "");
  FirebirdTestDb bare(FirebirdTestDb::Content::kEmpty);  // no KTB, no F_LEFT
  auto broken = DataMod().getNewConnexion(bare.Ref());
  // A failing query is reported through this marker text, not an exception. A caller has to
  // compare against it before splitting the result into table names.
  EXPECT_EQ(Liste_Tables_Exclues(DataMod(), *broken), "!!!ERREUR!!!");
}

TEST(ReplicatedTablesTest, TriggerScriptConfiguresEachReplicableCandidate) {
  auto db = NewDatamodDb();
  Lines expected;
  // Candidates by name; ARTCOULEUR, NEGFACTURE and WIDTH_4071 are too wide,
  // INVIMGSTK and KTB never candidates. The key is KTB_DATA up to its first
  // comma, or all of it.
  for (const auto& [table, key] :
       std::vector<std::pair<std::string, std::string>>{{"ARTARTICLE", "ART_ID"},
                                                        {"CSHTICKET", "TKE_ID"},
                                                        {"GENBASES", "BAS_ID"},
                                                        {"GENLAUNCH", "LAU_ID"},
                                                        {"GENPARAM", "PRM_ID"},
                                                        {"GENREPLICATION", "REP_ID"},
                                                        {"WIDTH_4070", "W_ID"}}) {
    // The order matters: the trigger entry comes first, then its two routes, which refer to it.
    // Seven tables of three lines each plus the eight fixed lines make 29 lines.
    expected.push_back(TriggerLine(table, key));
    expected.push_back(RouteLine(table, "lame_vers_mags"));
    expected.push_back(RouteLine(table, "mags_vers_lame"));
  }
  expected.insert(expected.end(), kFixedLines.begin(), kFixedLines.end());
  EXPECT_EQ(ScriptTriggersManquants(DataMod(), db->Path()), expected);

  FirebirdTestDb schemaOnly(FirebirdTestDb::Content::kSchema);
  // Without candidates the script is not empty but reduced to the fixed lines.
  EXPECT_EQ(ScriptTriggersManquants(DataMod(), schemaOnly.Path()), kFixedLines);
  // An empty path gives an empty script, not even the fixed lines, whereas a database without the
  // needed tables throws.
  EXPECT_TRUE(ScriptTriggersManquants(DataMod(), "").empty());
  FirebirdTestDb bare(FirebirdTestDb::Content::kEmpty);
  EXPECT_THROW(ScriptTriggersManquants(DataMod(), bare.Path()), DatabaseError);
  EXPECT_EQ(db->Attachments(), 0);
}

TEST(ReplicatedTablesTest, TriggerScriptRunsOnAFreshReplicationConfiguration) {
  // All entries are made anew, K among them. A table whose name holds a
  // quote still gives valid statements.
  auto db = NewDatamodDb(
      "CREATE TABLE \"O'NEIL\" (ONL_ID INTEGER NOT NULL PRIMARY KEY);\n"
      "INSERT INTO KTB (KTB_ID, KTB_NAME, KTB_DATA) VALUES (13, 'O''NEIL', 'ONL_ID');\n"
      "INSERT INTO KTB (KTB_ID, KTB_NAME, KTB_DATA) VALUES (14, 'K', 'K_ID');\n"
      "DELETE FROM SYM_TRIGGER_ROUTER; DELETE FROM SYM_TRIGGER; COMMIT;\n"
      "INSERT INTO SYM_TRIGGER (TRIGGER_ID, SOURCE_TABLE_NAME, CHANNEL_ID, CREATE_TIME, LAST_UPDATE_TIME) "
      "VALUES ('NEGFACTUREL', 'NEGFACTUREL', 'default', CURRENT_TIMESTAMP, CURRENT_TIMESTAMP);\n");
  // The setup adds O'NEIL and K to the candidates and empties the trigger tables, so the inserts
  // meet no existing keys. NEGFACTUREL is then entered by hand, to give the first fixed update a
  // row to change.
  const Lines script = ScriptTriggersManquants(DataMod(), db->Path());
  // The name is passed with its quote already doubled, because the helper does no escaping. The
  // generator must do that doubling itself from the plain name held in KTB.
  ASSERT_NE(std::find(script.begin(), script.end(), TriggerLine("O''NEIL", "ONL_ID")), script.end());
  // Lines ending with ";" end statements; run each as one block.
  Lines blocks;
  // Adds a "^" separator after each line that ends a statement. The transform INSERTs keep their
  // lines together, because a line ending in a comma or a parenthesis gets no separator.
  for (const std::string& line : script) {
    blocks.push_back(line);
    if (line.back() == ';') blocks.push_back("^");
  }
  ASSERT_TRUE(ExecuteScript(DataMod(), db->Path(), blocks));
  // Seven usual candidates, O'NEIL and K make nine generated entries, and the NEGFACTUREL row
  // inserted above makes ten.
  EXPECT_EQ(db->QueryValue("SELECT COUNT(*) FROM SYM_TRIGGER"), "10");
  EXPECT_EQ(db->QueryValue("SELECT SOURCE_TABLE_NAME FROM SYM_TRIGGER WHERE TRIGGER_ID = 'O''NEIL'"),
            "O'NEIL");
  // Nine generated entries with two routes each. NEGFACTUREL has no route, as the script does not
  // configure it.
  EXPECT_EQ(db->QueryValue("SELECT COUNT(*) FROM SYM_TRIGGER_ROUTER"), "18");
  EXPECT_EQ(db->QueryValue("SELECT USE_CAPTURE_OLD_DATA FROM SYM_TRIGGER WHERE TRIGGER_ID = 'NEGFACTUREL'"),
            "0");
  EXPECT_EQ(db->QueryValue("SELECT CAST(SYNC_ON_INSERT_CONDITION AS VARCHAR(100)) FROM SYM_TRIGGER "
                           "WHERE TRIGGER_ID = 'K'"),
            "$(curTriggerValue).K_ID>0");
  EXPECT_EQ(db->QueryValue("SELECT PING_BACK_ENABLED FROM SYM_TRIGGER_ROUTER "
                           "WHERE TRIGGER_ID = 'K' AND ROUTER_ID = 'lame_vers_mags'"),
            "1");
  EXPECT_EQ(db->QueryValue("SELECT COUNT(*) FROM SYM_TRANSFORM_TABLE WHERE TRANSFORM_ID = 'K_PUSH'"), "1");
  EXPECT_EQ(db->QueryValue("SELECT COUNT(*) FROM SYM_TRANSFORM_COLUMN WHERE TRANSFORM_ID = 'K_PUSH'"), "1");
}

TEST(ReplicatedTablesTest, ListingsFillTheCallersRowSet) {
  auto db = NewDatamodDb();
  RowSet rows({"TABLE_NAME", "PRIMARY_KEY"});
  GetTablesReplicantes(DataMod(), db->Path(), rows);
  // After filling, the row set stands on its first record, ready to be read or shown.
  EXPECT_EQ(rows.RecNo(), 1);
  EXPECT_EQ(Rows(rows), (Lines{"ARTARTICLE|ART_ID", "GENPARAM|PRM_ID"}));

  // Reuses the same row set: the earlier rows must be replaced, not added to. Unlike the script
  // above, this listing also shows tables that are too wide or not candidates, such as WIDTH_4071
  // and INVIMGSTK.
  GetTablesExclues(DataMod(), db->Path(), rows);
  EXPECT_EQ(Rows(rows), (Lines{"ARTCOULEUR|COU_ID", "CSHTICKET|TKE_ID", "GENBASES|BAS_ID", "GENLAUNCH|LAU_ID",
                               "GENREPLICATION|REP_ID", "INVIMGSTK|IMG_ID", "KTB|KTB_ID", "NEGFACTURE|FCE_ID",
                               "WIDTH_4070|W_ID", "WIDTH_4071|W_ID"}));

  GetAllTablesExclues(DataMod(), db->Path(), rows);
  const Lines all = Rows(rows);
  // This listing reaches beyond KTB, for example to K and SYM_TRIGGER, and carries "0" in place of
  // a key. GENPARAM is absent because it is already replicated.
  EXPECT_NE(std::find(all.begin(), all.end(), "K|0"), all.end());
  EXPECT_NE(std::find(all.begin(), all.end(), "SYM_TRIGGER|0"), all.end());
  EXPECT_EQ(std::find(all.begin(), all.end(), "GENPARAM|0"), all.end());
  Lines names;
  // The order is checked on the names alone. In the joined text "|" sorts after letters, so "K|0"
  // would wrongly seem to belong after "KTB|0".
  for (const std::string& row : all) names.push_back(row.substr(0, row.find('|')));
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));

  RowSet untouched({"A", "B"});
  untouched.Open();
  untouched.AppendRecord({TextValue("kept"), TextValue("row")});
  // With an empty path the call returns before touching the row set, so the caller's existing
  // record survives.
  GetTablesExclues(DataMod(), "", untouched);
  EXPECT_EQ(Rows(untouched), Lines{"kept|row"});
  FirebirdTestDb bare(FirebirdTestDb::Content::kEmpty);
  EXPECT_THROW(GetTablesReplicantes(DataMod(), bare.Path(), rows), DatabaseError);
  EXPECT_EQ(db->Attachments(), 0);
}

TEST(ReplicatedTablesTest, AddingATableInsertsItsEntryAndTwoRoutes) {
  auto db = NewDatamodDb();
  // The three inserts are the same as in the script: one trigger entry and one route in each
  // direction.
  ASSERT_TRUE(MAJ_Ajoute_TABLE_REPLIC(DataMod(), db->Path(), "CSHTICKET", "TKE_ID"));
  EXPECT_EQ(db->QueryValue(
                "SELECT SOURCE_TABLE_NAME || ' ' || CHANNEL_ID || ' ' || CAST(SYNC_KEY_NAMES AS VARCHAR(50)) "
                "|| ' ' || SYNC_ON_INCOMING_BATCH FROM SYM_TRIGGER WHERE TRIGGER_ID = 'CSHTICKET'"),
            "CSHTICKET default TKE_ID 1");
  EXPECT_EQ(db->QueryValue(
                "SELECT CAST(LIST(ROUTER_ID || ':' || ENABLED || ':' || INITIAL_LOAD_ORDER || ':' || "
                "LAST_UPDATE_BY) AS VARCHAR(200)) FROM (SELECT * FROM SYM_TRIGGER_ROUTER WHERE TRIGGER_ID = "
                "'CSHTICKET' ORDER BY ROUTER_ID)"),
            "lame_vers_mags:1:100:TALVERO,mags_vers_lame:1:100:TALVERO");
  // The entry of GENPARAM exists already: its first insert is rejected, and
  // no route is added.
  EXPECT_FALSE(MAJ_Ajoute_TABLE_REPLIC(DataMod(), db->Path(), "GENPARAM", "PRM_ID"));
  // The single route is the one the test data already had. Had the call gone on after the rejected
  // insert, there would be more.
  EXPECT_EQ(db->QueryValue("SELECT COUNT(*) FROM SYM_TRIGGER_ROUTER WHERE TRIGGER_ID = 'GENPARAM'"), "1");
  // Values are bound, never spliced into the statement.
  ASSERT_TRUE(MAJ_Ajoute_TABLE_REPLIC(DataMod(), db->Path(), "X'); DELETE FROM K; --", "K'ID"));
  EXPECT_EQ(
      db->QueryValue(
          "SELECT CAST(SYNC_KEY_NAMES AS VARCHAR(50)) FROM SYM_TRIGGER WHERE TRIGGER_ID STARTING WITH 'X'"),
      "K'ID");
  EXPECT_NE(db->QueryValue("SELECT COUNT(*) FROM K"), "0");
  // A database that cannot be opened gives false, like a rejected insert, so the result alone does
  // not tell the two apart.
  EXPECT_FALSE(MAJ_Ajoute_TABLE_REPLIC(DataMod(), db->Path() + ".missing", "CSHTICKET", "TKE_ID"));
  EXPECT_EQ(db->Attachments(), 0);
}

}  // namespace
}  // namespace kova
