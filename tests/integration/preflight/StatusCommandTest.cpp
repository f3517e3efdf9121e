// "kovasplit --status": one verdict per store from the central database's
// replication tables, its archives and run reports; the exit code, the lines
// and the JSON report; nothing changed, one attachment, no transaction that
// could write.
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/DelphiDateTime.h"
#include "platform/FilePath.h"
#include "support/FaultRunFixture.h"

namespace kova::test {
namespace {

// Puts one store into each replication state, runs "--status" for all stores together and then for
// each alone, and compares the verdict lines, JSON report and exit codes with a table of StoreCase
// rows. The fixture's helpers write nodes and batches dated relative to now, and archives named by
// such times. Report then loads the JSON file named in the output, and Store picks one store from
// it. Tables gives a snapshot that must stay equal, while triggers in the database count
// kovasplit's attachments and writable transactions. All stores must be set up before that
// snapshot is taken.
struct StoreCase {
  const char* sender;
  const char* verdict;
  int exitAlone;                    // the exit code of "--status ... sender=<it>"
  const char* reason;               // in its verdict line
  std::vector<std::string> losses;  // the kinds of its known losses, in order
};

// Extra stores of the catalogue, so that every state has a store of its own.
const char* const kExtraStores[] = {"MAG11", "MAG12", "MAG13", "MAG14"};

class StatusCommandTest : public FaultRunFixture {
 protected:
  void Sql(const std::string& statement) { Execute(Central(), statement); }

  // Returns an SQL expression, not a value: Ago(20) is "DATEADD(-20 MINUTE TO CURRENT_TIMESTAMP)".
  // The server works it out when the statement runs, so it must stand unquoted in the SQL.
  static std::string Ago(int minutes) {
    return "DATEADD(" + std::to_string(-minutes) + " MINUTE TO CURRENT_TIMESTAMP)";
  }
  // A store's node: registration open or made `registeredAgo` minutes ago,
  // a heartbeat `heartbeatAgo` minutes ago (none when negative).
  void Node(const std::string& node, bool open, int registeredAgo, int heartbeatAgo) {
    Sql("INSERT INTO SYM_NODE (NODE_ID, NODE_GROUP_ID, EXTERNAL_ID, SYNC_ENABLED, CREATED_AT_NODE_ID) VALUES "
        "('" +
        node + "', 'mags', '" + node + "', 1, 's-lame')");
    // The choice on `open` fills two columns at once: "1, NULL" for an open registration, or 0 and
    // a time for one already made. registeredAgo therefore has no effect when the registration is
    // open.
    Sql("INSERT INTO SYM_NODE_SECURITY (NODE_ID, NODE_PASSWORD, REGISTRATION_ENABLED, REGISTRATION_TIME, "
        "INITIAL_LOAD_ENABLED, REV_INITIAL_LOAD_ENABLED, CREATED_AT_NODE_ID) VALUES ('" +
        node + "', 'secret', " + (open ? "1, NULL" : "0, " + Ago(registeredAgo)) + ", 0, 0, 's-lame')");
    // A negative value leaves out the host row altogether, which is how a store that has never
    // reported looks; 0 means a heartbeat right now.
    if (heartbeatAgo >= 0)
      Sql("INSERT INTO SYM_NODE_HOST (NODE_ID, HOST_NAME, HEARTBEAT_TIME, LAST_RESTART_TIME, CREATE_TIME) "
          "VALUES ('" +
          node + "', 'caisse-" + node + "', " + Ago(heartbeatAgo) +
          ", CURRENT_TIMESTAMP, CURRENT_TIMESTAMP)");
  }
  void Incoming(const std::string& node, int id, const char* status, int createdAgo,
                const std::string& message = "") {
    // An empty message is stored as NULL, not as an empty string. Any other is put between quotes
    // as it stands, so it must not contain an apostrophe. Creation and last update get the same
    // age.
    Sql("INSERT INTO SYM_INCOMING_BATCH (BATCH_ID, NODE_ID, CHANNEL_ID, STATUS, SQL_MESSAGE, CREATE_TIME, "
        "LAST_UPDATE_TIME) VALUES (" +
        std::to_string(id) + ", '" + node + "', 'default', '" + status + "', " +
        (message.empty() ? "NULL" : "'" + message + "'") + ", " + Ago(createdAgo) + ", " + Ago(createdAgo) +
        ")");
  }
  void Outgoing(const std::string& node, int id, const char* status) {
    // Outgoing batches are all made 30 minutes old; the cases differ only in their number and
    // status.
    Sql("INSERT INTO SYM_OUTGOING_BATCH (BATCH_ID, NODE_ID, CHANNEL_ID, STATUS, CREATE_TIME) VALUES (" +
        std::to_string(id) + ", '" + node + "', 'default', '" + status + "', " + Ago(30) + ")");
  }
  // An archive beside the central database.
  void Archive(const std::string& name) { std::ofstream(CentralFolder() + "/" + name) << "7z"; }
  // The local time `minutes` ago as an archive's stamp.
  static std::string Stamp(int minutes) {
    // Now() counts in days, so minutes are divided by 1440: 120 becomes about 0.083. The 24.0
    // matters, as whole-number division would give 0 for anything under a day. In the format, "nn"
    // stands for minutes because "mm" is the month.
    return FormatDateTime("yyyymmdd_hhnnss", Now() - minutes / (24.0 * 60));
  }

  // What the command must leave as it is: the replication tables' rows and
  // the catalogue.
  std::string Tables() const {
    std::string all;
    // Each select yields one string of row count and row contents, so a changed status shows even
    // if the count does not. COALESCE is there because LIST over an empty table is NULL and would
    // wipe out the count too. SYM_INCOMING_ERROR and SYM_DATA are compared by count alone.
    for (const char* select :
         {"SELECT COUNT(*) || ':' || COALESCE(LIST(NODE_ID || '/' || SYNC_ENABLED), '') FROM SYM_NODE",
          "SELECT COUNT(*) || ':' || COALESCE(LIST(NODE_ID || '/' || REGISTRATION_ENABLED || '/' || "
          "COALESCE(CAST(REGISTRATION_TIME AS VARCHAR(30)), '-')), '') FROM SYM_NODE_SECURITY",
          "SELECT COUNT(*) || ':' || COALESCE(LIST(NODE_ID || '/' || HEARTBEAT_TIME), '') FROM SYM_NODE_HOST",
          "SELECT COUNT(*) || ':' || COALESCE(LIST(NODE_ID || '/' || BATCH_ID || '/' || STATUS || '/' || "
          "LAST_UPDATE_TIME), '') FROM SYM_INCOMING_BATCH",
          "SELECT COUNT(*) || ':' || COALESCE(LIST(NODE_ID || '/' || BATCH_ID || '/' || STATUS), '') "
          "FROM SYM_OUTGOING_BATCH",
          "SELECT COUNT(*) FROM SYM_INCOMING_ERROR", "SELECT COUNT(*) FROM SYM_DATA",
          "SELECT COUNT(*) || ':' || LIST(BAS_SENDER) FROM GENBASES"})
      all += Query(Central(), select) + "\n";
    return all;
  }

  // The JSON report whose path is the output's last "Rapport de l'état" line.
  nlohmann::json Report() const {
    const std::string marker = "Rapport de l'état : ";
    const std::string& output = box_.Output();
    const size_t at = output.rfind(marker);
    // A null document makes the caller's is_object() check fail and print the output, where
    // parsing a missing path would throw.
    if (at == std::string::npos) return nullptr;
    // The path runs from the end of the marker to the end of the line. With the marker at 100, 21
    // bytes long, and the line break at 160, that is 160 - 100 - 21 = 39 bytes from position 121.
    const std::string path = output.substr(at + marker.size(), output.find('\n', at) - at - marker.size());
    return nlohmann::json::parse(ReadFile(path));
  }
  // The result points into `report`, so it may be used only while that document lives; nullptr
  // means the store is not in it.
  static const nlohmann::json* Store(const nlohmann::json& report, const std::string& sender) {
    for (const nlohmann::json& store : report["stores"])
      if (store["sender"] == sender) return &store;
    return nullptr;
  }

  int Status(const std::string& sender) {
    return box_.Run({"--status", "ib=" + Central(), "sender=" + sender});
  }
};

// Builds the states first, then takes the snapshot, checks the run over all stores and the runs
// for single ones, and last changes the schema, which is why that step comes after the final
// comparison of the tables.
TEST_F(StatusCommandTest, EachStoreStateGivesItsVerdictAndNothingChanges) {
  // Four more stores in the catalogue, and no store node yet.
  int id = 1011;
  for (const char* sender : kExtraStores) {
    // The K row and the catalogue row share one id. For 1011 the store gets number 11 and a GUID
    // that starts with A1000011.
    Sql("INSERT INTO K (K_ID, KTB_ID, K_VERSION, K_ENABLED, K_INSERTED, K_UPDATED) VALUES (" +
        std::to_string(id) + ", 1, 1, 1, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP)");
    Sql("INSERT INTO GENBASES (BAS_ID, BAS_IDENT, BAS_SENDER, BAS_GUID, BAS_NOM, BAS_NOMPOURNOUS, BAS_MAGID, "
        "BAS_CENTRALE, BAS_PLAGE) VALUES (" +
        std::to_string(id) + ", '" + std::to_string(id - 1000) + "', '" + sender + "', '{A10000" +
        std::to_string(id - 1000) + "-0000-4000-8000-000000000000}', 'M', 'ParisNord', " +
        std::to_string(id - 1000) + ", 0, '')");
    ++id;
  }
  // Rows that refer to a node go before the node itself, and 's-lame' stays because it is the
  // central node that created the others. MAG01 gets no new node afterwards, which makes it the
  // store never prepared.
  Sql("DELETE FROM SYM_NODE_HOST WHERE NODE_ID <> 's-lame'");
  Sql("DELETE FROM SYM_NODE_SECURITY WHERE NODE_ID <> 's-lame'");
  Sql("DELETE FROM SYM_NODE WHERE NODE_ID <> 's-lame'");
  Sql("INSERT INTO SYM_PARAMETER (EXTERNAL_ID, NODE_GROUP_ID, PARAM_KEY, PARAM_VALUE) "
      "VALUES ('ALL', 'ALL', 'cache.node.group.link.time.ms', '300000')");

  // Seedings: archives two hours ago beside the central database; MAG02's
  // from a run report alone (its archive gone), which also says MAG09's
  // archive of an hour ago was not shipped.
  const std::string seeded = Stamp(120), failed = Stamp(60);
  for (const char* sender : {"MAG09", "MAG10", "MAG11", "MAG12", "MAG13", "MAG14"})
    Archive(std::string(sender) + "_" + seeded + ".split");
  // A newer archive of MAG09 that the run report below marks as not shipped. The store's seeding
  // must remain the one of two hours ago.
  Archive("MAG09_" + failed + ".split");
  std::filesystem::create_directories(box_.Folder() + "/logs");
  const std::string runReport =
      box_.Folder() + "/logs/kovasplit-" + FileNameOf(Central()) + "-" + failed + ".json";
  // The stream is a temporary, so the file is closed at the end of this statement and complete
  // before the command reads it. Lists of pairs that begin with a string become JSON objects, and
  // the two store objects become an array.
  std::ofstream(runReport) << nlohmann::json{
      {"format", 1},
      {"run", {{"database", Central()}, {"mode", "complet"}}},
      {"stores",
       {{{"sender", "MAG02"}, {"archive", "MAG02_" + failed + ".split"}, {"shipped", true}},
        {{"sender", "MAG09"}, {"archive", "MAG09_" + failed + ".split"}, {"shipped", false}}}}};

  Node("mag02", true, 0, -1);
  // Registered 20 minutes ago with a fresh heartbeat but no batch either way, so only the node
  // cache can be offered as an explanation.
  Node("mag09", false, 20, 1);
  Node("mag10", false, 100, 2);
  // The batches are 80, 60 and 40 minutes old, all later than the registration at 100 and the
  // seeding at 120, so none counts as a loss.
  for (int batch = 1; batch <= 3; ++batch) Incoming("mag10", batch, "OK", 100 - 20 * batch);
  for (int batch = 1; batch <= 5; ++batch) Outgoing("mag10", batch, "OK");
  // "NE" is the one batch still waiting, and the store must count as replicating all the same.
  Outgoing("mag10", 6, "NE");
  Node("mag11", false, 100, 2);
  Incoming("mag11", 1, "OK", 80);
  // A good batch comes first, so the verdict has to follow the failed one. The error row below
  // carries the same batch and node id and supplies the table and row number for the reason.
  Incoming("mag11", 2, "ER", 70, "violation of PRIMARY or UNIQUE KEY constraint");
  Sql("INSERT INTO SYM_INCOMING_ERROR (BATCH_ID, NODE_ID, FAILED_ROW_NUMBER, TARGET_TABLE_NAME, EVENT_TYPE, "
      "COLUMN_NAMES, PK_COLUMN_NAMES, LAST_UPDATE_TIME) VALUES (2, 'mag11', 3, 'ARTARTICLE', 'I', 'ART_ID', "
      "'ART_ID', CURRENT_TIMESTAMP)");
  Outgoing("mag11", 1, "OK");
  // Sound apart from its heartbeat, which at 300 minutes is well past the 60-minute threshold.
  Node("mag12", false, 110, 300);
  Incoming("mag12", 1, "OK", 100);
  Outgoing("mag12", 1, "OK");
  Node("mag13", false, 100, 2);
  // At 180 minutes this batch is older than the seeding at 120. Only batches 1 and 2 count as
  // received since then, and the drop from 7 to 1 is not a jump.
  Incoming("mag13", 7, "OK", 180);  // from before the seeding
  Incoming("mag13", 1, "OK", 90);
  Incoming("mag13", 2, "OK", 80);
  Outgoing("mag13", 1, "OK");
  Node("mag14", false, 100, 2);
  // Ids 4, 5 and 8 give two losses at once: the first batch is not 1, and 6 and 7 are absent
  // between 5 and 8.
  Incoming("mag14", 4, "OK", 90);
  Incoming("mag14", 5, "OK", 80);
  Incoming("mag14", 8, "OK", 70);
  Outgoing("mag14", 1, "OK");

  // Every attachment kovasplit makes, and every transaction of its that
  // could write, is counted.
  Sql("CREATE SEQUENCE STATUS_ATTACHMENTS");
  // Sequences are not undone by a rollback, so the count holds however a transaction ends. They
  // must exist before the triggers that use them.
  Sql("CREATE SEQUENCE STATUS_WRITABLE");
  // The test's own queries also attach to this database; the filter on the process name keeps them
  // out of the count.
  Sql("CREATE TRIGGER STATUS_AUDIT_CONNECT ON CONNECT AS DECLARE V BIGINT; BEGIN "
      "IF (EXISTS (SELECT 1 FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION "
      "AND MON$REMOTE_PROCESS LIKE '%/kovasplit')) THEN V = GEN_ID(STATUS_ATTACHMENTS, 1); END");
  Sql("CREATE TRIGGER STATUS_AUDIT_TRANSACTION ON TRANSACTION START AS DECLARE V BIGINT; BEGIN "
      "IF (EXISTS (SELECT 1 FROM MON$TRANSACTIONS T JOIN MON$ATTACHMENTS A "
      "ON A.MON$ATTACHMENT_ID = T.MON$ATTACHMENT_ID WHERE T.MON$TRANSACTION_ID = CURRENT_TRANSACTION "
      "AND T.MON$READ_ONLY = 0 AND A.MON$REMOTE_PROCESS LIKE '%/kovasplit')) THEN "
      "V = GEN_ID(STATUS_WRITABLE, 1); END");

  // The exit code is not tied to the verdict alone: MAG13 and MAG14 read "réplique" like MAG10 but
  // end with 8 because of their known losses.
  const std::vector<StoreCase> cases = {
      {"MAG01", "jamais préparé", 8, "aucun noeud mag01 à la base centrale ; aucune préparation connue", {}},
      {"MAG02",
       "en attente d'inscription",
       8,
       "inscription ouverte, le magasin ne s'est pas encore inscrit",
       {}},
      {"MAG09",
       "inscrit, aucun lot",
       8,
       "aucun lot reçu ni envoyé ; le cache des noeuds du serveur de réplication peut retarder l'envoi à un "
       "nouveau noeud jusqu'à 5 min (cache.node.group.link.time.ms=300000, SYM_PARAMETER ALL/ALL)",
       {}},
      {"MAG10", "réplique", 0, "3 lot(s) reçu(s)", {}},
      {"MAG11",
       "en erreur",
       8,
       "lot reçu 2 en erreur : violation of PRIMARY or UNIQUE KEY constraint (table ARTARTICLE, ligne 3)",
       {}},
      {"MAG12", "silencieux", 8, ", au-delà du seuil (Status/SilenceMinutes=60)", {}},
      {"MAG13", "réplique", 8, "2 lot(s) reçu(s)", {"batches_before_seeding"}},
      {"MAG14", "réplique", 8, "3 lot(s) reçu(s)", {"first_batch_not_1", "batch_id_jump"}},
  };

  // Taken after the last insert and before the first run, so it is the reference for both
  // comparisons further down.
  const std::string before = Tables();
  // One store in trouble is enough for 8, although MAG10 alone would give 0.
  ASSERT_EQ(Status("ALL"), 8) << box_.Output();
  // A step of 0 reads the sequence without moving it. The value 1 holds only here, as every later
  // run attaches again.
  EXPECT_EQ(Query(Central(), "SELECT GEN_ID(STATUS_ATTACHMENTS, 0) FROM RDB$DATABASE"), "1");
  EXPECT_EQ(Query(Central(), "SELECT GEN_ID(STATUS_WRITABLE, 0) FROM RDB$DATABASE"), "0");
  EXPECT_EQ(Tables(), before);
  const nlohmann::json report = Report();
  ASSERT_TRUE(report.is_object()) << box_.Output();
  EXPECT_EQ(report["format"], 1);
  EXPECT_EQ(report["status"]["database"], Central());
  EXPECT_EQ(report["status"]["exit_code"], 8);
  EXPECT_EQ(report["status"]["settings"]["node_cache_ms"], 300000);
  EXPECT_EQ(report["stores"].size(), 8U);
  for (const StoreCase& c : cases) {
    SCOPED_TRACE(c.sender);
    // The closing " (" pins the whole verdict, so that a longer text beginning with the same words
    // does not match.
    const std::string line = std::string("État - ") + c.sender + " : " + c.verdict + " (";
    const size_t at = box_.Output().find(line);
    ASSERT_NE(at, std::string::npos) << box_.Output();
    // Cut down to its own line, so that a reason printed for another store cannot satisfy the
    // check.
    const std::string verdictLine = box_.Output().substr(at, box_.Output().find('\n', at) - at);
    EXPECT_NE(verdictLine.find(c.reason), std::string::npos) << verdictLine;
    const nlohmann::json* store = Store(report, c.sender);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ((*store)["verdict"], c.verdict);
    // Follows the exit code and not the verdict's wording: a store with known losses reads
    // "réplique" yet has false here.
    EXPECT_EQ((*store)["replicates"], c.exitAlone == 0);
    std::vector<std::string> kinds;
    for (const nlohmann::json& loss : (*store)["losses"]) kinds.push_back(loss["kind"]);
    // Compares whole lists, so a missing, extra or reordered loss fails.
    EXPECT_EQ(kinds, c.losses);
    EXPECT_EQ(verdictLine.find("perte connue") != std::string::npos, !c.losses.empty()) << verdictLine;
    EXPECT_TRUE((*store)["not_recorded"].empty()) << (*store)["not_recorded"];
  }
  // A few facts as the report gives them.
  const nlohmann::json& mag10 = *Store(report, "MAG10");
  EXPECT_EQ(mag10["sync_enabled"], 1);
  EXPECT_EQ(mag10["registration"]["open"], false);
  EXPECT_TRUE(mag10["registration"]["time"].is_string());
  EXPECT_EQ(mag10["reverse_load"]["enabled"], false);
  EXPECT_TRUE(mag10["heartbeat"].is_string());
  EXPECT_EQ(mag10["incoming"]["count"], 3);
  EXPECT_EQ(mag10["incoming"]["first_batch_id"], 1);
  EXPECT_EQ(mag10["incoming"]["last_batch_id"], 3);
  EXPECT_EQ(mag10["incoming"]["since_seeding"], 3);
  EXPECT_EQ(mag10["incoming"]["jumps"], 0);
  EXPECT_EQ(mag10["outgoing"]["by_status"], (nlohmann::json{{"NE", 1}, {"OK", 5}}));
  EXPECT_EQ(mag10["outgoing"]["waiting"], 1);
  EXPECT_EQ(mag10["seeding"]["archive"], "MAG10_" + seeded + ".split");
  // Null, not false: the archive is there, but no run report says whether it was shipped.
  EXPECT_TRUE(mag10["seeding"]["shipped"].is_null());
  const nlohmann::json& mag01 = *Store(report, "MAG01");
  EXPECT_EQ(mag01["node_exists"], false);
  EXPECT_TRUE(mag01["seeding"].is_null());
  const nlohmann::json& mag02 = *Store(report, "MAG02");
  EXPECT_EQ(mag02["registration"]["open"], true);
  EXPECT_EQ(mag02["seeding"]["archive"], "MAG02_" + failed + ".split");
  // MAG02 has no archive on disk, so these facts can come only from the run report, whose path is
  // given as the source.
  EXPECT_EQ(mag02["seeding"]["shipped"], true);
  EXPECT_EQ(mag02["seeding"]["report"], runReport);
  // The older archive wins, because the newer one is recorded as not shipped.
  EXPECT_EQ(Store(report, "MAG09")->at("seeding")["archive"], "MAG09_" + seeded + ".split");
  const nlohmann::json& error = Store(report, "MAG11")->at("incoming")["error"];
  EXPECT_EQ(error["batch_id"], 2);
  EXPECT_EQ(error["message"], "violation of PRIMARY or UNIQUE KEY constraint");
  EXPECT_EQ(error["table"], "ARTARTICLE");
  EXPECT_EQ(Store(report, "MAG13")->at("incoming")["before_seeding"], 1);
  EXPECT_EQ(Store(report, "MAG14")->at("incoming")["first_batch_id_since_seeding"], 4);

  // Each store alone: its exit code.
  for (const StoreCase& c : cases) {
    SCOPED_TRACE(c.sender);
    EXPECT_EQ(Status(c.sender), c.exitAlone) << box_.Output();
    // Every run writes its own report, and Report() follows the path in the latest output, which
    // must hold just the store asked for.
    EXPECT_EQ(Report()["stores"].size(), 1U);
  }
  EXPECT_EQ(Tables(), before);
  // Still 0 after the run over all stores and the eight single ones.
  EXPECT_EQ(Query(Central(), "SELECT GEN_ID(STATUS_WRITABLE, 0) FROM RDB$DATABASE"), "0");

  // A server version without the reverse initial load: "inconnu".
  Sql("ALTER TABLE SYM_NODE_SECURITY DROP REV_INITIAL_LOAD_ENABLED, DROP REV_INITIAL_LOAD_TIME");
  // The absent columns are no fault of the store, so the code stays 0. The sender is given in
  // lower case here and is still found, as MAG10 in the report.
  EXPECT_EQ(Status("mag10"), 0) << box_.Output();
  EXPECT_NE(box_.Output().find(", chargement inverse : inconnu,"), std::string::npos) << box_.Output();
  // Copied because the report is a temporary that ends with this statement; a reference like those
  // above would be left dangling.
  const nlohmann::json older = *Store(Report(), "MAG10");
  EXPECT_TRUE(older["reverse_load"]["enabled"].is_null());
  // Fields the schema cannot supply are null and are also named here, whereas this list was empty
  // for all stores before the columns were dropped.
  EXPECT_EQ(older["not_recorded"], (nlohmann::json{"reverse_load.enabled", "reverse_load.time"}));

  // The command line keeps its exit codes.
  EXPECT_EQ(box_.Run({"--status"}), 1);
  // A mode belongs to a run, so "--status" refuses it as a command-line error, even with a valid
  // database.
  EXPECT_EQ(box_.Run({"--status", "ib=" + Central(), "mode=complet"}), 1);
  EXPECT_EQ(box_.Run({"--status", "ib=/nonexistent/X.IB"}), 2);
  EXPECT_EQ(box_.Run({"--status", "ib=" + Central(), "sender=MAG77"}), 5);
  EXPECT_NE(box_.Output().find("État : [ERREUR] Magasin inconnu du catalogue : "), std::string::npos)
      << box_.Output();
  // An empty sender is treated like an unknown store and is not taken to mean ALL.
  EXPECT_EQ(box_.Run({"--status", "ib=" + Central(), "sender="}), 5);
}

}  // namespace
}  // namespace kova::test
