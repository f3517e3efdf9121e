// Whole runs of the executable against real peers.
#include <signal.h>

#include <filesystem>
#include <regex>

#include "data/uDataMod.h"
#include "platform/IniFile.h"
#include "support/FaultRunFixture.h"
#include "support/ScopedEnv.h"

namespace kova::test {
namespace {

// First column of the first row of a select on a database file.
std::string Value(const std::string& database, const std::string& select) {
  auto connection = DataMod().getNewConnexion(SysdbaRef(database));
  auto query = DataMod().getNewQuery(*connection);
  query->SQL.Add(select);
  query->Open();
  std::string value = query->Eof() ? "" : query->Fields(0).AsString();
  query.reset();
  connection.reset();
  DataMod().FreeInfFDManager(SysdbaRef(database));
  return value;
}

std::string Find(const std::string& folder, const std::string& extension) {
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == extension) return entry.path().string();
  return "";
}

std::vector<std::string> SplitFilesIn(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.path().extension() == ".split") files.push_back(entry.path().string());
  return files;
}

// The line of the log that holds `text` ("" when none).
std::string LogLine(const std::string& log, const std::string& text) {
  size_t at = log.find(text);
  if (at == std::string::npos) return "";
  size_t begin = log.rfind('\n', at);
  begin = begin == std::string::npos ? 0 : begin + 1;
  return log.substr(begin, log.find('\n', at) - begin);
}

// The lines of the output that begin with `prefix`.
std::vector<std::string> LinesStartingWith(const std::string& output, const std::string& prefix) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(start, end - start);
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// The archives the log says the 7-Zip library read back (test-extracted).
size_t ReadBackArchives(const std::string& log) {
  const std::regex line("MAG[0-9]+_[0-9_]+\\.split : relue par 7-Zip \\(test complet\\) \\[OK\\]");
  return static_cast<size_t>(std::distance(std::sregex_iterator(log.begin(), log.end(), line), {}));
}

// The central database lies in a folder of the test's own: the runs' lock
// and working files do not meet those of other test programs.
class SplitRunTest : public FaultRunFixture {
 protected:
  // User attachments to the central database other than the one counting them.
  int Attachments() const {
    return std::stoi(Query(Central(),
                           "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0 AND "
                           "MON$ATTACHMENT_ID <> CURRENT_CONNECTION"));
  }
};

// Both ways of copying the central database give the same stores.
class CompleteRunTest : public SplitRunTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(CompleteRunTest, ShipsOneCheckedDatabasePerStore) {
  const std::string copyMode = GetParam();
  box_.SetSetting("Database", "CopyMode", copyMode);
  // MAG01 is seeded again: the central still holds what its old node sent
  // (batches 1 and 2, which its new node will number again) and its host.
  for (const char* statement :
       {"INSERT INTO SYM_INCOMING_BATCH (BATCH_ID, NODE_ID, CHANNEL_ID, STATUS, CREATE_TIME) "
        "VALUES (1, 'mag01', 'default', 'OK', CURRENT_TIMESTAMP)",
        "INSERT INTO SYM_INCOMING_BATCH (BATCH_ID, NODE_ID, CHANNEL_ID, STATUS, CREATE_TIME) "
        "VALUES (2, 'mag01', 'default', 'OK', CURRENT_TIMESTAMP)",
        "INSERT INTO SYM_NODE_HOST (NODE_ID, HOST_NAME, IP_ADDRESS, LAST_RESTART_TIME, CREATE_TIME) "
        "VALUES ('mag01', 'mag01', '10.0.1.1', CURRENT_TIMESTAMP, CURRENT_TIMESTAMP)"})
    Execute(Central(), statement);
  const std::string capturedBefore = Value(Central(), "SELECT COUNT(*) FROM SYM_DATA");
  ASSERT_NE(capturedBefore, "0");
  ASSERT_EQ(Run("ALL", "complet"), 0) << Output();

  auto files = FtpFiles();
  ASSERT_EQ(files.size(), kAllStores.size()) << Output();
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(files[i].rfind("parisnord/" + kAllStores[i] + "_", 0), 0u) << files[i];
    EXPECT_EQ(std::filesystem::path(files[i]).extension(), ".split");
  }

  // The first store's database: its identity, its generators, no replication state.
  std::string folder = Extract(ftpRoot_ / files[0]);
  std::string database = Find(folder, ".ib");
  std::string info = Find(folder, ".inf");
  ASSERT_FALSE(database.empty());
  ASSERT_FALSE(info.empty());
  EXPECT_EQ(Value(database, "SELECT PAR_STRING FROM GENPARAMBASE WHERE PAR_NOM = 'IDGENERATEUR'"), "1");
  EXPECT_EQ(Value(database, "SELECT GEN_ID(GENERAL_ID, 0) FROM RDB$DATABASE"), "1000777");
  // A run leaves the trigger flag off whatever the range file says of it.
  EXPECT_EQ(Value(database, "SELECT GEN_ID(GENTRIGGER, 0) FROM RDB$DATABASE"), "0");
  EXPECT_EQ(Value(database, "SELECT COUNT(*) FROM SYM_DATA"), "0");
  EXPECT_EQ(Value(database, "SELECT COUNT(*) FROM SYM_NODE"), "0");
  EXPECT_NE(Value(database, "SELECT COUNT(*) FROM SYM_TRIGGER"), "0");

  IniFile inf(info);
  EXPECT_EQ(inf.ReadSection("SPLIT"),
            (std::vector<std::string>{"CREATE", "DLC", "NOMPOURNOUS", "SENDER", "NOEUD", "VERSION"}));
  EXPECT_EQ(inf.ReadString("SPLIT", "SENDER", ""), "MAG01");
  EXPECT_EQ(inf.ReadString("SPLIT", "NOEUD", ""), "mag01");

  // The central database is online, carries the store nodes, and the working copy is gone.
  EXPECT_EQ(
      Value(Central(), "SELECT COUNT(*) FROM SYM_NODE WHERE NODE_GROUP_ID = 'mags' AND SYNC_ENABLED = 1"),
      std::to_string(kAllStores.size()));
  EXPECT_EQ(Value(Central(), "SELECT COUNT(*) FROM SYM_DATA"), capturedBefore);
  EXPECT_FALSE(FileExists(std::filesystem::path(Central()).parent_path() / "ALL.ib.sav.tmp"));
  EXPECT_FALSE(FileExists(std::filesystem::path(Central()).parent_path() / "ALL.ib.sav.tmp.blocks"));
  // Every store was packed from the working copy's blocks: the log says how
  // many blocks each one needed anew.
  EXPECT_NE(Output().find("Compression de la base commune : [OK]"), std::string::npos) << Output();
  const std::string log = box_.LocalLog();
  for (const auto& store : kAllStores)
    EXPECT_TRUE(
        std::regex_search(log, std::regex(store + "_[0-9_]+\\.split : [0-9]+ bloc\\(s\\) recompress")))
        << store << "\n"
        << log;
  // The test programs run with Archive/VerifyFull=1: every archive was read
  // back by the 7-Zip library before it was shipped.
  EXPECT_EQ(ReadBackArchives(log), kAllStores.size()) << log;
  EXPECT_EQ(Attachments(), 0);
  EXPECT_EQ(Value(Central(), "SELECT COUNT(*) FROM SYM_INCOMING_BATCH WHERE NODE_ID = 'mag01'"), "0");
  EXPECT_EQ(Value(Central(), "SELECT COUNT(*) FROM SYM_NODE_HOST WHERE NODE_ID = 'mag01'"), "0");
  // The log states each store's node at the central once, when every store
  // is packed.
  for (const auto& store : kAllStores) {
    std::string node = store;
    for (char& c : node) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string key = "Noeud " + node + " ";
    const std::string line = LogLine(log, key);
    EXPECT_NE(line.find("SYNC_ENABLED=1, inscription ouverte, aucun lot entrant restant"), std::string::npos)
        << node << ": " << line;
    std::size_t count = 0;
    for (auto at = log.find(key); at != std::string::npos; at = log.find(key, at + 1)) ++count;
    EXPECT_EQ(count, 1u) << node;
  }

  ASSERT_TRUE(receiver_.WaitForRequests(1));
  std::string bodies = MonitorBodies();
  EXPECT_NE(bodies.find("Lancement"), std::string::npos) << bodies;
  EXPECT_NE(bodies.find("Arr"), std::string::npos) << bodies;

  // How the copy was made, and what it cost the central database's users.
  const bool backupLock = copyMode == "backuplock";
  EXPECT_NE(Output().find(backupLock ? "Verrouillage de la base et Copie de la base : [OK]"
                                     : "Arrêt de la base et Copie de la base : [OK]"),
            std::string::npos)
      << Output();
  const auto total = LinesStartingWith(Output(), "Rapport - total : ");
  ASSERT_EQ(total.size(), 1u) << Output();
  EXPECT_NE(total[0].find("4 magasin(s), 4 expédié(s), durée "), std::string::npos) << total[0];
  EXPECT_EQ(total[0].find("hors ligne 0,0 s") != std::string::npos, backupLock) << total[0];
}

INSTANTIATE_TEST_SUITE_P(CopyModes, CompleteRunTest, ::testing::Values("shutdown", "backuplock"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

// The report: one line per store, with its archive as the FTP server holds
// it, or why it was not shipped; then the whole run.
TEST_F(SplitRunTest, ReportNamesEachStoreOfAThreeStoreRun) {
  box_.SetSetting("Database", "CopyMode", "backuplock");
  // A sender with a blank is not among ALL: three stores remain.
  Execute(Central(), "UPDATE GENBASES SET BAS_SENDER = 'MAG 10' WHERE BAS_SENDER = 'MAG10'");
  // MAG02's database (in the run's own folder) loses its identity before its
  // identifiers are reset.
  GateRangeFile([this](int get) {
    if (get != 2) return;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(CentralFolder())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("MAG02_", 0) == 0 && entry.path().extension() == ".ib")
        Execute(entry.path().string(), "DELETE FROM GENPARAMBASE WHERE PAR_NOM = 'IDGENERATEUR'");
    }
  });
  EXPECT_EQ(Run("ALL", "complet"), 8) << Output();

  const auto files = FtpFiles();
  ASSERT_EQ(files.size(), 2u) << Output();
  const auto report = LinesStartingWith(Output(), "Rapport - ");
  ASSERT_EQ(report.size(), 4u) << Output();
  const std::string shipped[] = {files[0], "", files[1]};
  const char* const stores[] = {"MAG01", "MAG02", "MAG09"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(stores[i]);
    const std::string line = report[i];
    EXPECT_EQ(line.rfind(std::string("Rapport - ") + stores[i] + " : ", 0), 0u) << line;
    if (shipped[i].empty()) {
      EXPECT_EQ(
          line,
          "Rapport - MAG02 : non expédié (Récupération des ID : [ERREUR] 2 : pas de paramètre IDGENERATEUR)");
      continue;
    }
    const std::string archive = std::filesystem::path(shipped[i]).filename().string();
    const auto size = std::filesystem::file_size(ftpRoot_ / shipped[i]);
    EXPECT_EQ(line.rfind("Rapport - " + std::string(stores[i]) + " : " + archive + ", " +
                             std::to_string(size) + " octets, compression ",
                         0),
              0u)
        << line;
    EXPECT_TRUE(EndsWith(line, " s, dépôt [OK]")) << line;
  }
  EXPECT_EQ(report[3].rfind("Rapport - total : 3 magasin(s), 2 expédié(s), durée ", 0), 0u) << report[3];
  EXPECT_TRUE(EndsWith(report[3], " Mio écrits, base centrale hors ligne 0,0 s")) << report[3];
  // The log records the same lines (in the ANSI code page: ASCII parts).
  const std::string log = box_.LocalLog();
  EXPECT_NE(log.find("Rapport - total : 3 magasin(s), 2 exp"), std::string::npos) << log;
  EXPECT_NE(log.find("Rapport - MAG02 : non exp"), std::string::npos) << log;
}

// By default one archive per run is read back, the first: it proves the
// password, the encryption and the blocks the other archives are made of.
TEST_F(SplitRunTest, TheRunsFirstArchiveIsReadBackByDefault) {
  ScopedEnv verifyFull("KOVASPLIT_VERIFYFULL", std::nullopt);
  ASSERT_EQ(Run("ALL", "complet"), 0) << Output();
  EXPECT_EQ(FtpFiles().size(), kAllStores.size()) << Output();
  const std::string log = box_.LocalLog();
  EXPECT_EQ(ReadBackArchives(log), 1u) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex(kAllStores[0] + "_[0-9_]+\\.split : relue par 7-Zip")))
      << log;
}

// The central database holds record versions nobody has collected yet (an
// article range rewritten, then half purged): the store databases may each
// rewrite those pages when their identifier recovery scans the articles
// (when the server's garbage collector gets to them), unless the working copy
// was swept before it was compressed. Small blocks make each page count: a
// store differs in the header, generator, transaction inventory and the
// GENPARAMBASE pages.
TEST_F(SplitRunTest, StoresShareAllButAFewBlocksWithTheWorkingCopy) {
  for (const char* statement :
       {"INSERT INTO ARTARTICLE (ART_ID, ART_CODE, ART_NOM, ART_PRIX) "
        "SELECT 50000000 + N, 'X-' || N, 'Article en fin de série ' || N, 1.5 FROM "
        "(SELECT ROW_NUMBER() OVER () AS N FROM RDB$FIELDS A CROSS JOIN RDB$FIELDS B ROWS 30000)",
        "UPDATE ARTARTICLE SET ART_PRIX = 2.5 WHERE ART_ID >= 50000000",
        "DELETE FROM ARTARTICLE WHERE ART_ID >= 50000000 AND MOD(ART_ID, 2) = 0"})
    Execute(Central(), statement);
  box_.SetSetting("Archive", "BlockSize", "32768");
  ASSERT_EQ(Run("ALL", "complet"), 0) << Output();

  const std::string log = box_.LocalLog();
  const std::regex line("(MAG[0-9]+)_[0-9_]+\\.split : ([0-9]+) bloc\\(s\\) recompress[^ ]* sur ([0-9]+)");
  int stores = 0;
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it, ++stores) {
    SCOPED_TRACE((*it)[0].str());
    EXPECT_GT(std::stoi((*it)[3]), 100);  // the database's blocks
    EXPECT_LE(std::stoi((*it)[2]), 6);    // compressed anew: about one page each
  }
  EXPECT_EQ(stores, static_cast<int>(kAllStores.size())) << log;
}

TEST_F(SplitRunTest, RegistrationThatWouldOverwriteTheCentralIsRefusedBeforeAnything) {
  const std::string engineFile = install_ / "engines/kova_parisnord.properties";
  WriteFile(engineFile, ReadFile(engineFile) + "auto.reload.reverse=true\n");
  const std::string nodesBefore = Value(Central(), "SELECT COUNT(*) FROM SYM_NODE");

  EXPECT_EQ(Run("ALL", "complet"), 8) << Output();
  EXPECT_NE(Output().find("[ERREUR] auto.reload.reverse=true (" + engineFile + ")"), std::string::npos)
      << Output();
  EXPECT_EQ(Output().find("Arr\xC3\xAAt de la base"), std::string::npos) << "the central was shut down";
  EXPECT_NE(LogLine(box_.LocalLog(), "auto.reload.reverse=true"), "");
  EXPECT_TRUE(FtpFiles().empty());
  EXPECT_EQ(Value(Central(), "SELECT COUNT(*) FROM SYM_NODE"), nodesBefore);
  EXPECT_EQ(Attachments(), 0);
}

TEST_F(SplitRunTest, StoreTypedInAnotherCaseIsNotShippedWithoutIdentity) {
  EXPECT_EQ(Run("mag01", "complet"), 8) << Output();
  EXPECT_TRUE(FtpFiles().empty());
  EXPECT_NE(Output().find("Récupération des ID : [ERREUR]"), std::string::npos) << Output();
  EXPECT_EQ(Attachments(), 0);
  // The central database is back online: a new connection works.
  EXPECT_EQ(Value(Central(), "SELECT COUNT(*) FROM GENBASES WHERE BAS_SENDER = 'MAG01'"), "1");
}

TEST_F(SplitRunTest, MiniRunShipsExtractsAndRecordsTheState) {
  ASSERT_EQ(Run("ALL", "mini"), 0) << Output();
  auto files = FtpFiles();
  ASSERT_EQ(files.size(), kAllStores.size());
  std::string folder = Extract(ftpRoot_ / files[1]);
  EXPECT_FALSE(Find(folder, ".inf").empty());
  std::string genparam = ReadFile(folder + "/GENPARAM.csv");
  std::string k = ReadFile(folder + "/K.csv");
  EXPECT_EQ(genparam.substr(genparam.size() - 2), "\r\n");
  EXPECT_EQ(k.substr(k.size() - 2), "\r\n");
  EXPECT_NE(k.find("'2024-03-05 14:07:09'"), std::string::npos) << k;

  EXPECT_EQ(Value(Central(),
                  "SELECT PRM_INTEGER FROM GENPARAM WHERE PRM_TYPE = 80 AND PRM_CODE = 2 AND PRM_POS = 1001"),
            "2500");

  ASSERT_TRUE(receiver_.WaitForRequests(1));
  std::string bodies = MonitorBodies();
  size_t previous = 0;
  for (const auto& store : kAllStores) {
    size_t begun = bodies.find("Mini split en cours... " + store, previous);
    size_t done = bodies.find("Mini split termin", begun);
    ASSERT_NE(begun, std::string::npos) << store << " in " << bodies;
    ASSERT_NE(done, std::string::npos) << store;
    previous = done;
  }
  EXPECT_NE(bodies.find("Fin Mini split"), std::string::npos);
  EXPECT_EQ(LinesStartingWith(Output(), "Rapport - MAG").size(), kAllStores.size()) << Output();
  EXPECT_NE(Output().find("Rapport - total : 4 magasin(s), 4 expédié(s), durée "), std::string::npos)
      << Output();
}

TEST_F(SplitRunTest, FtpServerDownLeavesArchivesLocally) {
  // The server goes down after the run's preflight has reached it: when the
  // store's identifiers are recovered.
  GateRangeFile([this](int) { ::kill(ftp_.Pid(), SIGKILL); });
  EXPECT_EQ(Run("MAG02", "complet"), 8) << Output();
  std::string folder = std::filesystem::path(Central()).parent_path().string();
  auto archives = SplitFilesIn(folder);
  bool found = false;
  for (const auto& archive : archives) {
    if (archive.find("/MAG02_") != std::string::npos) found = true;
    std::filesystem::remove(archive);
  }
  EXPECT_TRUE(found) << Output();
  EXPECT_EQ(Attachments(), 0);
  const auto report = LinesStartingWith(Output(), "Rapport - ");
  ASSERT_EQ(report.size(), 2u) << Output();
  EXPECT_NE(report[0].find(" octets, compression "), std::string::npos) << report[0];
  EXPECT_NE(report[0].find(", dépôt [ERREUR] "), std::string::npos) << report[0];
  EXPECT_EQ(report[1].rfind("Rapport - total : 1 magasin(s), 0 expédié(s)", 0), 0u) << report[1];
}

TEST_F(SplitRunTest, RangeServerDownShipsNothing) {
  BreakRangeServer();
  EXPECT_EQ(Run("MAG02", "complet"), 8) << Output();
  EXPECT_TRUE(FtpFiles().empty());
  // The run's preflight finds it down before anything is touched.
  EXPECT_NE(Output().find("Contrôle du fichier des plages : [ERREUR]"), std::string::npos) << Output();
  EXPECT_EQ(Attachments(), 0);
}

TEST_F(SplitRunTest, MonitoringServerDownKeepsEntriesForTheNextStart) {
  receiver_.Stop();
  box_.UseMonitor(UnusedLoopbackPort());
  box_.SetSetting("FTP", "Port", std::to_string(ftp_.Port()));
  EXPECT_EQ(Run("ALL", "mini"), 0) << Output();
  ASSERT_TRUE(FileExists(box_.StorageFile()));
  EXPECT_GT(ReadFile(box_.StorageFile()).size(), 640u);

  MonitorReceiver later;
  box_.UseMonitor(later.Port());
  EXPECT_EQ(box_.Run({"ib=/nonexistent/X.IB", "sender=ALL", "mode=bad"}), 3);
  ASSERT_TRUE(later.WaitForRequests(1));
  std::string bodies;
  for (const auto& request : later.Requests()) bodies += MonitorReceiver::Body(request);
  EXPECT_NE(bodies.find("Mini split en cours... MAG01"), std::string::npos) << bodies;
}

}  // namespace
}  // namespace kova::test
