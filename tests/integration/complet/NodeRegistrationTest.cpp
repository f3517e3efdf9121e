// Node registration on the real Firebird server with the replication server
// stand-in (bin/symadmin performing "open-registration" with isql-fb).
#include "CompletFixture.h"
#include "support/SymdsStandIn.h"

namespace kova::test {
namespace {

const char* kEngine = "kova_parisnord";

// A central database served by a stand-in installation whose folder holds
// blanks and quotes (the tool's path must reach it as one argument).
struct Registration {
  // Declaration order matters: the constructor needs the database path to fill the work folder,
  // and destruction runs in reverse, so the thread goes first, then the folder, then the database.
  FirebirdTestDb central;
  WorkFolder work{"sym 'dir\" x"};
  CompletThread thread;

  // Builds the whole scene before a step runs: database (with `centralSql` on top of the seeded
  // content), installation, then the thread's settings. `engine` changes only what the thread asks
  // for; the installation is made for kEngine whatever its value. The seeded content already holds
  // two nodes, the central one and mag01, and the tests count from there.
  explicit Registration(const std::string& stores, const std::string& engine = kEngine,
                        const std::string& centralSql = "")
      : central(FirebirdTestDb::Content::kSchemaAndData, centralSql) {
    MakeSymdsStandIn(work / "symds", work / "units", "symds-test", {{kEngine, central.Path()}});
    TSYMDSInfos infos;
    infos.Directory = work / "symds";
    thread.set_SYMDSInfos(infos);
    thread.set_Engine(engine);
    thread.set_sORIGINE_IB(central.Path());
    thread.set_bForceRecreate(true);
    thread.set_sBases(stores);
  }
  std::string EngineFile() const { return work / ("symds/engines/" + std::string(kEngine) + ".properties"); }
  // Appends by rewriting: the old content is read as an argument, so before WriteFile is called.
  // Each added setting must carry its own newline, or the next one would join its line. Call it
  // before the step, which has to find the settings in place.
  void AddToEngineFile(const std::string& lines) { WriteFile(EngineFile(), ReadFile(EngineFile()) + lines); }
  // Gives group, sync flag, registration flag and password at indexes 0 to 3. The LEFT JOIN keeps
  // a node that has no security row. An unknown node gives an empty vector, which is why callers
  // use at(), which throws, or check the size before indexing.
  std::vector<std::string> Node(const std::string& node) {
    return Row(
        central.Path(),
        "SELECT N.NODE_GROUP_ID, N.SYNC_ENABLED, S.REGISTRATION_ENABLED, S.NODE_PASSWORD FROM SYM_NODE N "
        "LEFT JOIN SYM_NODE_SECURITY S ON S.NODE_ID = N.NODE_ID WHERE N.NODE_ID = '" +
            node + "'");
  }
};

// Compared as a whole with the recorded statuses, so order, repeats and extra lines count: the
// removal line is expected twice, and a warning posted ahead of these six would break the
// equality.
const std::vector<std::string> kStatusesOfSuccess = {"Suppression des Noeuds : [...]",
                                                     "Suppression des Noeuds : [...]",
                                                     "Création des Noeuds Base Magasins",
                                                     "Création des Noeuds Base Magasins : [OK]",
                                                     "Activation des Noeuds Base Magasins : En cours...",
                                                     "Activation des Noeuds Base Magasins : [OK]"};

// A node's rows in every table the replication server's node removal clears,
// as a central database holds them after the node has synchronised: its
// host, a suspended channel, two incoming batches (one with an error), a
// batch waiting to go out, a pull lock, extract and reload requests with the
// node as target and as source.
std::string NodeRows(const std::string& node, int key) {
  // The name goes between quotes as it is, with no escaping, so it must not hold a quote itself.
  const std::string n = "'" + node + "'";
  const std::string k = std::to_string(key);
  // Batch 2 is the one in error, and the SYM_INCOMING_ERROR row refers to it by the same id.
  // Extract and reload requests come in pairs, one per direction, so a removal that looked only at
  // the target column would leave the row where the node is the source.
  return "INSERT INTO SYM_NODE_HOST (NODE_ID, HOST_NAME, IP_ADDRESS, LAST_RESTART_TIME, CREATE_TIME) VALUES "
         "(" +
         n + ", " + n + ", '10.0.1." + k +
         "', CURRENT_TIMESTAMP, CURRENT_TIMESTAMP);\n"
         "INSERT INTO SYM_NODE_CHANNEL_CTL (NODE_ID, CHANNEL_ID, SUSPEND_ENABLED) VALUES (" +
         n +
         ", 'default', 1);\n"
         "INSERT INTO SYM_INCOMING_BATCH (BATCH_ID, NODE_ID, CHANNEL_ID, STATUS, CREATE_TIME) VALUES (1, " +
         n +
         ", 'default', 'OK', CURRENT_TIMESTAMP);\n"
         "INSERT INTO SYM_INCOMING_BATCH (BATCH_ID, NODE_ID, CHANNEL_ID, STATUS, CREATE_TIME) VALUES (2, " +
         n +
         ", 'default', 'ER', CURRENT_TIMESTAMP);\n"
         "INSERT INTO SYM_INCOMING_ERROR (BATCH_ID, NODE_ID, FAILED_ROW_NUMBER, TARGET_TABLE_NAME, "
         "EVENT_TYPE, "
         "COLUMN_NAMES, PK_COLUMN_NAMES, LAST_UPDATE_TIME) VALUES (2, " +
         n +
         ", 1, 'K', 'U', 'K_ID', 'K_ID', "
         "CURRENT_TIMESTAMP);\n"
         "INSERT INTO SYM_OUTGOING_BATCH (BATCH_ID, NODE_ID, CHANNEL_ID, STATUS, CREATE_TIME) VALUES (7, " +
         n +
         ", 'default', 'NE', CURRENT_TIMESTAMP);\n"
         "INSERT INTO SYM_NODE_COMMUNICATION (NODE_ID, QUEUE, COMMUNICATION_TYPE) VALUES (" +
         n +
         ", 'default', "
         "'PULL');\n"
         "INSERT INTO SYM_EXTRACT_REQUEST (REQUEST_ID, SOURCE_NODE_ID, NODE_ID, STATUS, START_BATCH_ID, "
         "END_BATCH_ID, "
         "TRIGGER_ID, ROUTER_ID) VALUES (" +
         k + "1, 's-lame', " + n +
         ", 'NE', 7, 7, 'K', 'lame_vers_mags');\n"
         "INSERT INTO SYM_EXTRACT_REQUEST (REQUEST_ID, SOURCE_NODE_ID, NODE_ID, STATUS, START_BATCH_ID, "
         "END_BATCH_ID, "
         "TRIGGER_ID, ROUTER_ID) VALUES (" +
         k + "2, " + n +
         ", 's-lame', 'NE', 3, 3, 'K', 'mags_vers_lame');\n"
         "INSERT INTO SYM_TABLE_RELOAD_REQUEST (TARGET_NODE_ID, SOURCE_NODE_ID, TRIGGER_ID, ROUTER_ID, "
         "CREATE_TIME, "
         "LAST_UPDATE_TIME) VALUES (" +
         n +
         ", 's-lame', 'K', 'lame_vers_mags', CURRENT_TIMESTAMP, "
         "CURRENT_TIMESTAMP);\n"
         "INSERT INTO SYM_TABLE_RELOAD_REQUEST (TARGET_NODE_ID, SOURCE_NODE_ID, TRIGGER_ID, ROUTER_ID, "
         "CREATE_TIME, "
         "LAST_UPDATE_TIME) VALUES ('s-lame', " +
         n +
         ", 'K', 'mags_vers_lame', CURRENT_TIMESTAMP, "
         "CURRENT_TIMESTAMP);\n";
}

// mag01 (a store about to be seeded again) and mag02 (another store) with rows
// everywhere, and the replication server's capture of its own node tables.
const std::string kTwoSynchronisedNodes =
    "INSERT INTO SYM_NODE (NODE_ID, NODE_GROUP_ID, EXTERNAL_ID, SYNC_ENABLED, CREATED_AT_NODE_ID) "
    "VALUES ('mag02', 'mags', 'mag02', 1, 's-lame');\n"
    "INSERT INTO SYM_NODE_SECURITY (NODE_ID, NODE_PASSWORD, REGISTRATION_ENABLED, CREATED_AT_NODE_ID) "
    "VALUES ('mag02', 'f0e1d2c3b4', 0, 's-lame');\n" +
    NodeRows("mag01", 1) + NodeRows("mag02", 2) +
    "SET TERM ^ ;\n"
    "CREATE TRIGGER SYM_ON_D_FOR_SYM_NODE_HOST FOR SYM_NODE_HOST ACTIVE AFTER DELETE POSITION 5 AS\n"
    "BEGIN\n"
    "  IF (RDB$GET_CONTEXT('USER_SESSION', 'sync_triggers_disabled') IS NULL) THEN\n"
    "    INSERT INTO SYM_DATA (TABLE_NAME, EVENT_TYPE, TRIGGER_HIST_ID, PK_DATA, CHANNEL_ID, CREATE_TIME)\n"
    "      VALUES ('SYM_NODE_HOST', 'D', 4, OLD.NODE_ID, 'config', CURRENT_TIMESTAMP);\n"
    "END^\n"
    "CREATE TRIGGER SYM_ON_U_FOR_SYM_NODE FOR SYM_NODE ACTIVE AFTER UPDATE POSITION 5 AS\n"
    "BEGIN\n"
    "  IF (RDB$GET_CONTEXT('USER_SESSION', 'sync_triggers_disabled') IS NULL) THEN\n"
    "    INSERT INTO SYM_DATA (TABLE_NAME, EVENT_TYPE, TRIGGER_HIST_ID, PK_DATA, CHANNEL_ID, CREATE_TIME)\n"
    "      VALUES ('SYM_NODE', 'U', 5, NEW.NODE_ID, 'config', CURRENT_TIMESTAMP);\n"
    "END^\n"
    "SET TERM ; ^\n";

// What a server of the 3.7 line lacks: the load status and outgoing error
// tables, and the source node of extract requests; and a dossier whose server
// never had node communication locks nor reload requests.
const std::string kOlderServer =
    "COMMIT;\n"
    "DROP TABLE SYM_TABLE_RELOAD_STATUS;\n"
    "DROP TABLE SYM_OUTGOING_ERROR;\n"
    "ALTER TABLE SYM_EXTRACT_REQUEST DROP CONSTRAINT PK_SYM_EXTRACT_REQUEST;\n"
    "ALTER TABLE SYM_EXTRACT_REQUEST DROP SOURCE_NODE_ID;\n"
    "DROP TABLE SYM_NODE_COMMUNICATION;\n"
    "DROP TABLE SYM_TABLE_RELOAD_REQUEST;\n";

// A node's rows in one table, by the columns that name it.
struct NodeTable {
  const char* table;
  const char* where;  // %s: the node
  bool older;         // in the older server's dossier too
};
// SYM_EXTRACT_REQUEST is listed twice because kOlderServer drops SOURCE_NODE_ID: the first
// condition would not run there, the second runs on both. With the rows of NodeRows the first
// counts 2 for a node and the second 1.
const NodeTable kNodeTables[] = {
    {"SYM_NODE_SECURITY", "NODE_ID = '%s'", true},
    {"SYM_NODE_HOST", "NODE_ID = '%s'", true},
    {"SYM_NODE", "NODE_ID = '%s'", true},
    {"SYM_NODE_CHANNEL_CTL", "NODE_ID = '%s'", true},
    {"SYM_INCOMING_ERROR", "NODE_ID = '%s'", true},
    {"SYM_EXTRACT_REQUEST", "NODE_ID = '%s' OR SOURCE_NODE_ID = '%s'", false},
    {"SYM_EXTRACT_REQUEST", "NODE_ID = '%s'", true},
    {"SYM_NODE_COMMUNICATION", "NODE_ID = '%s'", false},
    {"SYM_TABLE_RELOAD_REQUEST", "SOURCE_NODE_ID = '%s' OR TARGET_NODE_ID = '%s'", false},
    {"SYM_OUTGOING_BATCH", "NODE_ID = '%s'", true},
    {"SYM_INCOMING_BATCH", "NODE_ID = '%s'", true},
};

// Returns the count as text, so callers compare it with "0" or "1" and can store it as it is.
std::string RowsOf(const std::string& database, const NodeTable& t, const std::string& node) {
  std::string where = t.where;
  // Each pass replaces the first marker left, so a condition with two markers takes two passes.
  // The search restarts at the beginning, so a node name holding the marker itself would keep the
  // loop going for ever.
  for (size_t at; (at = where.find("%s")) != std::string::npos;) where.replace(at, 2, node);
  return std::to_string(Count(database, std::string(t.table) + " WHERE " + where));
}

}  // namespace

TEST(NodeRegistrationTest, LeavesOneEnabledMagsNodePerStore) {
  // The third name is long on purpose: its node is expected under the shortened id magasin-p-s,
  // while the other two are only put in lower case.
  Registration r("MAG01\nMAG02\nMAGASIN-PORTABLE-SYNC\n");
  // Checks the starting point: without a waiting batch here, finding none after the step would
  // prove nothing.
  ASSERT_EQ(Count(r.central.Path(), "SYM_OUTGOING_BATCH WHERE NODE_ID = 'mag01'"), 1);
  const std::string oldPassword = r.Node("mag01").at(3);

  r.thread.Etape_Creation_Noeuds_Mags();

  EXPECT_EQ(r.thread.NbError(), 0) << r.thread.Status();
  EXPECT_EQ(r.thread.statuses, kStatusesOfSuccess);
  for (const char* node : {"mag01", "mag02", "magasin-p-s"}) {
    SCOPED_TRACE(node);
    auto row = r.Node(node);
    // Stops before the indexing below when the node is missing, since Node() then returns an empty
    // vector.
    ASSERT_EQ(row.size(), 4u);
    EXPECT_EQ(row[0], "mags");
    EXPECT_EQ(row[1], "1");
    EXPECT_EQ(row[2], "1");
  }
  // mag01 existed: it was removed with its waiting batches and made anew.
  EXPECT_NE(r.Node("mag01").at(3), oldPassword);
  EXPECT_EQ(Count(r.central.Path(), "SYM_OUTGOING_BATCH WHERE NODE_ID = 'mag01'"), 0);
  // Two nodes at the start; mag01 is replaced, mag02 and magasin-p-s are added, which makes four.
  EXPECT_EQ(Count(r.central.Path(), "SYM_NODE"), 4);  // the central node and the three stores
}

TEST(NodeRegistrationTest, FailuresAreCountedWithTheirMessage) {
  // In the first case both spellings lead to the node mag02, so the second entry meets the node
  // the first one has just enabled. In the second case no node gets enabled, hence the empty list.
  struct Case {
    const char* name;
    std::string stores;
    std::string engine;
    std::string status;
    std::vector<std::string> enabled;  // nodes enabled before the failure stay so
  } cases[] = {
      {"a store listed twice",
       "MAG02\nmag02\n",
       kEngine,
       "Création des Noeuds Base Magasins : [ERREUR] Noeud déjà actif !",
       {"mag02"}},
      {"the tool fails (unknown engine)",
       "MAG02\n",
       "kova_nosuch",
       "Création des Noeuds Base Magasins : [ERREUR] Noeud déjà actif !",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new database and installation for each case, so that nodes enabled by one case cannot make
    // the next one fail.
    Registration r(c.stores, c.engine);
    r.thread.Etape_Creation_Noeuds_Mags();
    EXPECT_EQ(r.thread.NbError(), 1);
    EXPECT_EQ(r.thread.Status(), c.status);
    for (const auto& node : c.enabled) EXPECT_EQ(r.Node(node).at(1), "1") << node;
  }
}

TEST(NodeRegistrationTest, EmptyListAndMissingDatabase) {
  {
    Registration r("");
    r.thread.Etape_Creation_Noeuds_Mags();
    EXPECT_EQ(r.thread.NbError(), 0);
    // With no store to register the step still posts its full sequence, and the seeded mag01,
    // absent from the list, is left in place.
    EXPECT_EQ(r.thread.statuses, kStatusesOfSuccess);
    EXPECT_EQ(Count(r.central.Path(), "SYM_NODE"), 2);
  }
  {
    Registration r("MAG01\n");
    // Only the thread is pointed at the missing file; the installation still refers to the real
    // database.
    r.thread.set_sORIGINE_IB(FirebirdTestDb::Folder() + "/no-such-database.ib");
    r.thread.Etape_Creation_Noeuds_Mags();
    EXPECT_EQ(r.thread.NbError(), 1);
    EXPECT_EQ(r.thread.Status().rfind("Création des Noeuds Base Magasins : [ERREUR] ", 0), 0u);
    // The text after the prefix comes from the failure itself, so the test asks only that there is
    // some.
    EXPECT_GT(r.thread.Status().size(), std::string("Création des Noeuds Base Magasins : [ERREUR] ").size());
    // A single status means that the step ended before it announced a removal.
    EXPECT_EQ(r.thread.statuses.size(), 1u);
  }
}

TEST(NodeRegistrationTest, ReseededStoreLeavesNoneOfItsOldRowsAndOtherNodesKeepTheirs) {
  for (bool older : {false, true}) {
    SCOPED_TRACE(older ? "older server" : "current server");
    Registration r("MAG01\n", kEngine, kTwoSynchronisedNodes + (older ? kOlderServer : ""));
    const std::string central = r.central.Path();
    // Holds one count per table kept for this server, in table order. The loop after the step must
    // skip the same entries, since it reads the counts back by position: 11 on the current server,
    // 8 on the older one.
    std::vector<std::string> mag02Before;
    for (const auto& t : kNodeTables) {
      if (t.older || !older) {
        // Each table must hold something of mag01 beforehand, or the zero expected after the step
        // would pass without a removal.
        ASSERT_NE(RowsOf(central, t, "mag01"), "0") << t.table;
        mag02Before.push_back(RowsOf(central, t, "mag02"));
      }
    }
    const std::string capturedBefore = Scalar(central, "SELECT COUNT(*) FROM SYM_DATA");

    r.thread.Etape_Creation_Noeuds_Mags();

    EXPECT_EQ(r.thread.NbError(), 0) << r.thread.Status();
    EXPECT_EQ(r.thread.statuses, kStatusesOfSuccess);
    size_t i = 0;
    for (const auto& t : kNodeTables) {
      if (!t.older && older) continue;
      SCOPED_TRACE(t.table);
      // The new node made by the registration tool, nothing of the old one.
      const bool remade = std::string(t.table) == "SYM_NODE" || std::string(t.table) == "SYM_NODE_SECURITY";
      // One row, not two, in the node and security tables: the old row has gone and the tool has
      // written its replacement. The other tables must be empty for mag01.
      EXPECT_EQ(RowsOf(central, t, "mag01"), remade ? "1" : "0");
      // The index moves only for tables that were not skipped, which keeps it in step with the
      // counts taken before.
      EXPECT_EQ(RowsOf(central, t, "mag02"), mag02Before[i++]);
    }
    EXPECT_EQ(r.Node("mag01").at(1), "1");
    EXPECT_EQ(r.Node("mag02").at(1), "1");
    // The removal is not captured for other nodes; the activation is.
    EXPECT_EQ(Count(central, "SYM_DATA WHERE TABLE_NAME = 'SYM_NODE_HOST'"), 0);
    EXPECT_EQ(Count(central, "SYM_DATA WHERE TABLE_NAME = 'SYM_NODE' AND PK_DATA = 'mag01'"), 1);
    // The total also catches captures the two counts above do not look at. The triggers write to
    // SYM_DATA unless sync_triggers_disabled is set in the session, so exactly one more row means
    // the removal ran with it set and the activation, one update of SYM_NODE, without it.
    EXPECT_EQ(std::stoi(Scalar(central, "SELECT COUNT(*) FROM SYM_DATA")), std::stoi(capturedBefore) + 1);
  }
}

TEST(NodeRegistrationTest, LoadSettingsThatWouldOverwriteTheCentralStopTheStepBeforeAnyChange) {
  // The cases fix which value wins: a SYM_PARAMETER row over the engine file, and a row for the
  // central's group over one for ALL. Rows for the stores' group do not count. A refusal names the
  // setting in lower case without blanks, however the file spells it, followed by the place it was
  // found.
  struct Case {
    const char* name;
    std::string engineLines;  // added to the central engine's file
    std::string parameters;   // SYM_PARAMETER rows (external id, group, key, value)
    std::string refusal;      // the setting the status names; empty: the step goes on
  } cases[] = {
      {"engine file", "auto.reload.reverse=true\n", "", "auto.reload.reverse=true (%f)"},
      {"engine file, any case and blanks", "AUTO.RELOAD.REVERSE= True \n", "",
       "auto.reload.reverse=true (%f)"},
      {"all engines", "", "('ALL', 'ALL', 'auto.reload.reverse', 'true')",
       "auto.reload.reverse=true (SYM_PARAMETER ALL/ALL)"},
      {"the central's group", "", "('ALL', 'lame', 'auto.reload.reverse', 'true')",
       "auto.reload.reverse=true (SYM_PARAMETER ALL/lame)"},
      {"the central engine itself", "external.id=s-lame\n",
       "('s-lame', 'lame', 'auto.reload.reverse', 'true')",
       "auto.reload.reverse=true (SYM_PARAMETER s-lame/lame)"},
      {"the database overrides the file", "auto.reload.reverse=true\n",
       "('ALL', 'lame', 'auto.reload.reverse', 'false')", ""},
      {"the group overrides ALL", "",
       "('ALL', 'ALL', 'auto.reload.reverse', 'true'), "
       "('ALL', 'lame', 'auto.reload.reverse', 'false')",
       ""},
      {"the stores' group", "", "('ALL', 'mags', 'auto.reload.reverse', 'true')", ""},
      {"a commented line", "#auto.reload.reverse=true\n", "", ""},
      {"false", "auto.reload.reverse=false\n", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string sql;
    if (!c.parameters.empty()) {
      // One row per parenthesised group.
      std::string rows = c.parameters;
      // Turns each group into an INSERT of its own, because Firebird's VALUES takes one row. For
      // "the group overrides ALL" this gives two statements. Values must hold no parenthesis, as
      // the first closing one ends the group.
      for (size_t start = 0; (start = rows.find('(', start)) != std::string::npos;) {
        size_t end = rows.find(')', start);
        sql += "INSERT INTO SYM_PARAMETER (EXTERNAL_ID, NODE_GROUP_ID, PARAM_KEY, PARAM_VALUE) VALUES " +
               rows.substr(start, end - start + 1) + ";\n";
        start = end;
      }
    }
    Registration r("MAG01\n", kEngine, sql);
    // Comes after the constructor, which creates the installation, and before the step that reads
    // the file.
    r.AddToEngineFile(c.engineLines);
    const std::string oldPassword = r.Node("mag01").at(3);

    r.thread.Etape_Creation_Noeuds_Mags();

    if (c.refusal.empty()) {
      // Comparing the full sequence also shows that the check posted no warning for this setting.
      EXPECT_EQ(r.thread.NbError(), 0) << r.thread.Status();
      EXPECT_EQ(r.thread.statuses, kStatusesOfSuccess);
      continue;
    }
    std::string setting = c.refusal;
    // The engine file lies in a folder with a random name, so its path can be filled in only once
    // the Registration exists.
    if (size_t at = setting.find("%f"); at != std::string::npos) setting.replace(at, 2, r.EngineFile());
    EXPECT_EQ(r.thread.NbError(), 1);
    ASSERT_EQ(r.thread.statuses.size(), 1u);
    // Tests the beginning only: the setting and its source are fixed here, the explanation that
    // follows is left free.
    EXPECT_EQ(
        r.thread.Status().rfind("Contrôle des chargements à l'inscription : [ERREUR] " + setting + " : ", 0),
        0u)
        << r.thread.Status();
    // Nothing changed at the central: the old node is still there, no new one.
    EXPECT_EQ(r.Node("mag01").at(3), oldPassword);
    EXPECT_EQ(Count(r.central.Path(), "SYM_OUTGOING_BATCH WHERE NODE_ID = 'mag01'"), 1);
    EXPECT_EQ(Count(r.central.Path(), "SYM_NODE"), 2);
  }
}

TEST(NodeRegistrationTest, AFullLoadAtRegistrationIsAWarning) {
  Registration r("MAG01\n");
  r.AddToEngineFile("auto.reload=true\ninitial.load.delete.first=true\n");

  r.thread.Etape_Creation_Noeuds_Mags();

  EXPECT_EQ(r.thread.NbError(), 0) << r.thread.Status();
  // Must stop the test when nothing was posted: front() and begin() + 1 below are undefined on an
  // empty vector.
  ASSERT_FALSE(r.thread.statuses.empty());
  EXPECT_EQ(r.thread.statuses.front(),
            "Contrôle des chargements à l'inscription : [ATTENTION] auto.reload=true (" + r.EngineFile() +
                ") : chaque magasin recevra de nouveau un chargement complet à son inscription, ses tables "
                "vidées d'abord (initial.load.delete.first=true (" +
                r.EngineFile() + "))");
  // Past the warning, the step must go through the same six statuses as a run without one.
  EXPECT_EQ(std::vector<std::string>(r.thread.statuses.begin() + 1, r.thread.statuses.end()),
            kStatusesOfSuccess);
  EXPECT_EQ(r.Node("mag01").at(1), "1");
}

// Goes through Run() instead of calling the step, to show where the check stands in a whole run.
// The fixture's preflight does nothing, so the refusal cannot come from there.
TEST(NodeRegistrationTest, RefusedRunStopsBeforeTheShutdown) {
  Registration r("MAG01\nMAG02\n", kEngine,
                 "INSERT INTO SYM_PARAMETER (EXTERNAL_ID, NODE_GROUP_ID, PARAM_KEY, "
                 "PARAM_VALUE) VALUES ('ALL', 'ALL', 'auto.reload.reverse', 'true');\n");
  r.thread.set_Mode(SplitMode::kComplet);
  // The copy path and the script are set as for a run that goes through, so that the load setting
  // is what stops it.
  r.thread.set_sCOPY_IB(r.work / "ALL.ib.sav.tmp");
  r.thread.set_sScriptFile(r.work / "clean.tmp");
  WriteCleaningScript(r.thread.sScriptFile());

  r.thread.Run();

  EXPECT_EQ(r.thread.NbError(), 1);
  // Looks for the refusal among all the statuses, since a whole run may post others around it.
  EXPECT_FALSE(r.thread
                   .PostedStartingWith("Contrôle des chargements à l'inscription : [ERREUR] "
                                       "auto.reload.reverse=true (SYM_PARAMETER ALL/ALL)")
                   .empty());
  EXPECT_TRUE(r.thread.PostedStartingWith("Arrêt de la base").empty())
      << "the central database was shut down";
  EXPECT_TRUE(r.thread.PostedStartingWith("Suppression des Noeuds").empty());
  // No copy, a central database that still accepts attachments and the two seeded nodes: together
  // they show that the run stopped before it touched anything.
  EXPECT_FALSE(FileExists(r.thread.sCOPY_IB()));
  EXPECT_TRUE(AcceptsAttachment(r.central.Path()));
  EXPECT_EQ(Count(r.central.Path(), "SYM_NODE"), 2);
}

}  // namespace kova::test
