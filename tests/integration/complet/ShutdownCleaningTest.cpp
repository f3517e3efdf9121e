// Shutdown and copy, then restart and cleaning of the copy, on the real
// Firebird server with the real gfix.
#include <sys/stat.h>

#include <map>

#include "CompletFixture.h"
#include "split/CleaningScript.h"

namespace kova::test {
namespace {

// The tables the cleaning script empties, read from the script itself.
std::vector<std::string> CleanedTables() {
  std::vector<std::string> tables;
  for (const auto& statement : ParseCleaningScript(*FindResource("CLEANMASTER2MAGS"))) {
    const std::string prefix = "DELETE FROM ";
    // rfind at position 0 tests for a prefix, and the final -1 drops the closing semicolon:
    // "DELETE FROM SYM_NODE;" has 21 characters, so substr(12, 8) gives "SYM_NODE". Whatever
    // stands between prefix and last character becomes the name, so a WHERE clause would end up in
    // it.
    if (statement.trimmed.rfind(prefix, 0) == 0)
      tables.push_back(statement.trimmed.substr(prefix.size(), statement.trimmed.size() - prefix.size() - 1));
  }
  return tables;
}

// What the cleaning may change: row counts of the replication tables, the
// generator, the replication triggers' state and the procedure (read with one
// statement: every attachment opens the database anew).
std::map<std::string, std::string> ReplicationState(const std::string& database) {
  // A vector, not a map, because the order matters: the values come back by position and are
  // matched to these names by index.
  std::vector<std::pair<std::string, std::string>> items;
  for (const auto& table : CleanedTables()) items.emplace_back(table, "SELECT COUNT(*) FROM " + table);
  items.emplace_back("SYM_TRIGGER", "SELECT COUNT(*) FROM SYM_TRIGGER");
  // A step of 0 reads the generator without advancing it, so taking the state does not alter what
  // the test compares later.
  items.emplace_back("generator", "SELECT GEN_ID(GEN_SYM_DATA_DATA_ID, 0) FROM RDB$DATABASE");
  items.emplace_back("inactive triggers",
                     "SELECT COUNT(*) FROM RDB$TRIGGERS WHERE RDB$TRIGGER_INACTIVE = 1 AND (RDB$TRIGGER_NAME "
                     "LIKE 'SYM_ON%' OR RDB$TRIGGER_NAME = 'TRG_SYM_DATA_DATA_ID')");
  items.emplace_back("SYM_ON triggers",
                     "SELECT COUNT(*) FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME LIKE 'SYM_ON%'");
  items.emplace_back(
      "procedure", "SELECT COUNT(*) FROM RDB$PROCEDURES WHERE RDB$PROCEDURE_NAME = 'SET_SYM_TRIGGER_ACTIVE'");
  std::string select = "SELECT ";
  // Each query becomes a scalar subquery, as in "SELECT (SELECT COUNT(*) FROM A), (SELECT ...)
  // FROM RDB$DATABASE"; RDB$DATABASE holds one row, so one row carries all the values.
  for (size_t i = 0; i < items.size(); ++i) select += (i ? ", (" : "(") + items[i].second + ")";
  select += " FROM RDB$DATABASE";
  std::vector<std::string> values = Row(database, select);
  std::map<std::string, std::string> state;
  // If the row comes back short, the remaining names stay absent: at() then throws, and operator[]
  // gives an empty string, which differs from "0".
  for (size_t i = 0; i < items.size() && i < values.size(); ++i) state[items[i].first] = values[i];
  return state;
}

// Members are destroyed in reverse order, so the thread goes before the work folder and the
// database whose paths it holds.
struct CompletRun {
  FirebirdTestDb central;
  WorkFolder work;
  CompletThread thread;

  CompletRun() {
    thread.set_sORIGINE_IB(central.Path());
    thread.set_sCOPY_IB(work / "ALL.ib.sav.tmp");
    thread.set_sScriptFile(work / "clean.tmp");
    // The path must be set first, since the script is written to the one read back from the
    // thread.
    WriteCleaningScript(thread.sScriptFile());
  }
  // This also runs when an ASSERT leaves the test early; the body executes before the members are
  // destroyed, so the central database still exists when it is put back online.
  ~CompletRun() { thread.EnsureCentralOnline(); }
};

}  // namespace

TEST(ShutdownCleaningTest, ShutdownDetachesCopiesBytesThenCleaningEmptiesTheCopyOnly) {
  CompletRun run;
  const std::string central = run.central.Path();
  const std::string copy = run.thread.sCOPY_IB();
  const auto centralBefore = ReplicationState(central);
  ASSERT_EQ(centralBefore.at("SYM_NODE"), "2");
  // Guards the loop over the tables further down: with an empty list it would check nothing and
  // still pass.
  ASSERT_EQ(CleanedTables().size(), 41u);

  // An attachment of another program (a till, the replication server).
  auto other = DataMod().getNewConnexion(SysdbaRef(central));
  // The query is opened once before the shutdown to show that this attachment works; otherwise the
  // exception expected from the second Open could have another cause.
  auto otherQuery = DataMod().getNewQuery(*other);
  otherQuery->SQL.Add("SELECT COUNT(*) FROM K");
  otherQuery->Open();
  otherQuery->Close();
  // The copy step has to replace an existing file, and the byte comparison below would fail if any
  // of this text remained.
  WriteFile(copy, "leftover of an earlier run");

  run.thread.Etape_ShutDown_Copy();
  EXPECT_EQ(run.thread.NbError(), 0) << run.thread.Status();
  EXPECT_EQ(run.thread.statuses, (std::vector<std::string>{"Arrêt de la base...", "Copie de la base...",
                                                           "Arrêt de la base et Copie de la base : [OK]"}));
  EXPECT_THROW(otherQuery->Open(), std::exception) << "the other attachment survived the shutdown";
  EXPECT_FALSE(AcceptsAttachment(central)) << "the central database is not shut down";
  EXPECT_TRUE(run.thread.CentralShutDownPending());
  // Compared before the script step, while the central database is still shut down and nothing can
  // attach and write to it. EXPECT_TRUE on == keeps a failure from printing both files, as
  // EXPECT_EQ would.
  EXPECT_TRUE(ReadFile(copy) == ReadFile(central)) << "the copy is not a byte copy";
  struct stat a {
  }, b{};
  ASSERT_EQ(::stat(central.c_str(), &a), 0);
  ASSERT_EQ(::stat(copy.c_str(), &b), 0);
  EXPECT_EQ(a.st_uid, b.st_uid);
  EXPECT_EQ(a.st_gid, b.st_gid);
  EXPECT_EQ(a.st_mode, b.st_mode);

  // The list is compared whole after each step, so the messages of the shutdown must go first.
  run.thread.statuses.clear();
  run.thread.Etape_Script();
  EXPECT_EQ(run.thread.NbError(), 0) << run.thread.Status();
  EXPECT_EQ(run.thread.statuses,
            (std::vector<std::string>{"Restart de la copie : [En Cours]", "Restart de la copie : [OK]",
                                      "Nettoyage de la Copie : [En Cours]", "Nettoyage de la Copie : [OK]"}));
  EXPECT_FALSE(run.thread.CentralShutDownPending());
  EXPECT_TRUE(AcceptsAttachment(central));
  EXPECT_FALSE(DataMod().HasDefinition(SysdbaRef(copy))) << "the copy's reference was not released";

  auto cleaned = ReplicationState(copy);
  for (const auto& table : CleanedTables()) EXPECT_EQ(cleaned[table], "0") << table;
  EXPECT_EQ(cleaned["SYM_TRIGGER"], centralBefore.at("SYM_TRIGGER"));
  // Equality with the central count would also hold if both were 0, so this makes sure that there
  // were rows to keep.
  EXPECT_NE(cleaned["SYM_TRIGGER"], "0");
  EXPECT_EQ(cleaned["inactive triggers"], "0");
  // No inactive trigger would also be true of dropped triggers; the count of 6 shows that they are
  // still there.
  EXPECT_EQ(cleaned["SYM_ON triggers"], "6");
  EXPECT_EQ(cleaned["procedure"], "0");
  EXPECT_EQ(cleaned["generator"], "0");
  // The replication triggers work again in the copy.
  auto connection = DataMod().getNewConnexion(SysdbaRef(copy));
  connection->ExecSQL("UPDATE K SET K_VERSION = K_VERSION + 1 WHERE K_ID = 1001");
  connection.reset();
  // The cleaning left SYM_DATA at 0, so the single row can only come from the update of K above.
  EXPECT_EQ(Count(copy, "SYM_DATA"), 1);
  DataMod().FreeInfFDManager(SysdbaRef(copy));

  // Compares the whole map, so a change to any count, the generator, the triggers or the procedure
  // shows up here.
  EXPECT_EQ(ReplicationState(central), centralBefore) << "the central database was changed";
}

TEST(ShutdownCleaningTest, FailingStatementStopsTheCleaningAndCountsAnError) {
  // Both cases alter one text of the script. The misspelt table fails after some deletes have run;
  // the broken procedure definition fails at 23, before any of them, hence its empty lastEmptied.
  struct Case {
    const char* name;
    std::string replace, by;
    int line;                    // index of the "^" line after the failing statement
    std::string lastEmptied;     // emptied before the failure
    std::string firstUntouched;  // not reached
  } cases[] = {
      {"a table in the middle of the list", "DELETE FROM SYM_NODE_HOST;", "DELETE FROM SYM_NODE_HOSTS;", 63,
       "SYM_NODE_COMMUNICATION", "SYM_NODE"},
      {"the procedure definition", "DECLARE VARIABLE SET_OPTION VARCHAR(10);",
       "DECLARE VARIABLE SET_OPTION VARCHAR(10) = ;", 23, "", "SYM_NODE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // New databases for each case, as the first one leaves its copy partly emptied.
    FirebirdTestDb central;
    FirebirdTestDb copy;  // online: the restart finds it online and goes on
    WorkFolder work;
    CompletThread thread;
    thread.set_sORIGINE_IB(central.Path());
    thread.set_sCOPY_IB(copy.Path());
    thread.set_sScriptFile(work / "clean.tmp");
    WriteCleaningScript(thread.sScriptFile(), c.replace, c.by);

    thread.Etape_Script();
    // The reference to the copy must be released on failure too, not just after a complete
    // cleaning.
    EXPECT_FALSE(DataMod().HasDefinition(copy.Ref()));
    EXPECT_TRUE(thread.Posted("Restart de la copie : [OK]"));
    char expected[64];
    // For the first case this gives "Ligne N°63 : [ERREUR]", which must be the last status posted.
    std::snprintf(expected, sizeof expected, "Ligne N°%d : [ERREUR]", c.line);
    EXPECT_EQ(thread.Status(), expected);
    EXPECT_FALSE(thread.Posted("Nettoyage de la Copie : [OK]"));
    EXPECT_EQ(thread.NbError(), 1) << "a partly cleaned copy must not be split";
    if (!c.lastEmptied.empty()) {
      // Deletes made before the failure stay in effect: the step does not roll them back, and the
      // counts see them from outside.
      EXPECT_EQ(Count(copy.Path(), "SYM_DATA_EVENT"), 0);
      EXPECT_EQ(Count(copy.Path(), c.lastEmptied), 0);
    }
    // Works only because the test database has rows in this table; an empty one would look the
    // same whether reached or not.
    EXPECT_GT(Count(copy.Path(), c.firstUntouched), 0);
  }
}

TEST(ShutdownCleaningTest, CleaningAlsoEmptiesTheLoadStateTheScriptLeaves) {
  const std::string loadState =
      "INSERT INTO SYM_TABLE_RELOAD_STATUS (LOAD_ID, SOURCE_NODE_ID, TARGET_NODE_ID, LAST_UPDATE_TIME) "
      "VALUES (3, 's-lame', 'mag01', CURRENT_TIMESTAMP);\n"
      "INSERT INTO SYM_OUTGOING_ERROR (BATCH_ID, NODE_ID, FAILED_ROW_NUMBER, TARGET_TABLE_NAME, EVENT_TYPE, "
      "COLUMN_NAMES, PK_COLUMN_NAMES, LAST_UPDATE_TIME) VALUES (1, 'mag01', 1, 'K', 'U', 'K_ID', 'K_ID', "
      "CURRENT_TIMESTAMP);\n";
  // The first case fills both tables and expects them emptied; the second drops them and expects
  // the step to finish without counting their absence as an error.
  struct Case {
    const char* name;
    std::string sql;
    bool tables;
  } cases[] = {
      {"a server that has them", loadState, true},
      {"an older server without them",
       "DROP TABLE SYM_TABLE_RELOAD_STATUS;\nDROP TABLE SYM_OUTGOING_ERROR;\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FirebirdTestDb central;
    // The case's SQL goes into the copy alone; the central database keeps the ordinary content.
    FirebirdTestDb copy(FirebirdTestDb::Content::kSchemaAndData, c.sql);  // online, as after the restart
    WorkFolder work;
    CompletThread thread;
    thread.set_sORIGINE_IB(central.Path());
    thread.set_sCOPY_IB(copy.Path());
    thread.set_sScriptFile(work / "clean.tmp");
    WriteCleaningScript(thread.sScriptFile());

    thread.Etape_Script();

    EXPECT_EQ(thread.NbError(), 0) << thread.Status();
    EXPECT_EQ(thread.Status(), "Nettoyage de la Copie : [OK]");
    // The tables no longer exist in the second case, so there is nothing to count there.
    if (c.tables) {
      EXPECT_EQ(Count(copy.Path(), "SYM_TABLE_RELOAD_STATUS"), 0);
      EXPECT_EQ(Count(copy.Path(), "SYM_OUTGOING_ERROR"), 0);
    }
    DataMod().FreeInfFDManager(copy.Ref());
  }
}

TEST(ShutdownCleaningTest, UnreadableScriptIsACountedCleaningError) {
  FirebirdTestDb central;
  FirebirdTestDb copy;
  WorkFolder work;
  CompletThread thread;
  thread.set_sORIGINE_IB(central.Path());
  thread.set_sCOPY_IB(copy.Path());
  // Nothing writes this file, so the step finds no script at the path.
  thread.set_sScriptFile(work / "missing.tmp");
  thread.Etape_Script();
  EXPECT_EQ(thread.PostedStartingWith("Nettoyage de la Copie : [ERREUR] ").empty(), false) << thread.Status();
  EXPECT_EQ(thread.NbError(), 1);
  // Both node rows are still there, so the failure came before any delete on this table.
  EXPECT_EQ(Count(copy.Path(), "SYM_NODE"), 2);
}

}  // namespace kova::test
