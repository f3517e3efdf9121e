// What a run leaves for those who were not watching it: its JSON report, the
// errors in its log and on the standard error, and the archives it keeps.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>

#include "support/FaultRunFixture.h"

namespace kova::test {
namespace {

using nlohmann::json;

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

class RunReportFileTest : public FaultRunFixture {
 protected:
  // The JSON reports in the sandbox's log folder.
  std::vector<std::string> Reports() const {
    std::vector<std::string> reports;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(box_.Folder() + "/logs", ec))
      if (entry.path().extension() == ".json") reports.push_back(entry.path().string());
    std::sort(reports.begin(), reports.end());
    return reports;
  }

  // The one report of the run, read by the JSON parser; its path in `path`.
  json OnlyReport(std::string& path) const {
    const auto reports = Reports();
    if (reports.size() != 1) {
      ADD_FAILURE() << reports.size() << " report(s)\n" << Output();
      return json::object();
    }
    path = reports[0];
    return json::parse(ReadFile(path));
  }

  // Runs kovasplit on the central database with its standard error apart
  // (in `errors`); returns the exit code.
  int RunApart(const std::string& sender, const std::string& mode, std::string& errors) {
    const std::string errorFile = hooks_ / "stderr.txt";
    std::vector<std::string> argv{
        "/bin/sh",          "-c",          "\"$0\" \"$@\" 2>\"$KOVA_ERRORS\"", box_.Exe(), "ib=" + Central(),
        "sender=" + sender, "mode=" + mode};
    std::string output;
    const int code = RunProgram(
        argv, &output, {"KOVASPLIT_UI=console", "TMPDIR=" + box_.Folder(), "KOVA_ERRORS=" + errorFile});
    errors = ReadFile(errorFile);
    return code;
  }

  std::vector<std::string> ArchivesBesideCentral() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(CentralFolder()))
      if (entry.path().extension() == ".split") names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Three stores, the second one failing: the report names its step and
// message, the others' archives as the FTP server holds them.
TEST_F(RunReportFileTest, ThreeStoreRunWithOneFailingStore) {
  box_.SetSetting("Database", "CopyMode", "backuplock");
  // A sender with a blank is not among ALL: three stores remain.
  Execute(Central(), "UPDATE GENBASES SET BAS_SENDER = 'MAG 10' WHERE BAS_SENDER = 'MAG10'");
  GateRangeFile([this](int get) {
    if (get != 2) return;
    // The store database is in the run's own folder, beside the central one.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(CentralFolder())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("MAG02_", 0) == 0 && entry.path().extension() == ".ib")
        Execute(entry.path().string(), "DELETE FROM GENPARAMBASE WHERE PAR_NOM = 'IDGENERATEUR'");
    }
  });
  ASSERT_EQ(Run("ALL", "complet"), 8) << Output();

  std::string path;
  const json report = OnlyReport(path);
  ASSERT_TRUE(report.contains("run")) << report.dump(2);
  // Its name carries the database's file name and the run's stamp, and the
  // last status line says where it is.
  EXPECT_TRUE(
      std::regex_match(std::filesystem::path(path).filename().string(),
                       std::regex("kovasplit-" + std::filesystem::path(Central()).filename().string() +
                                  "-[0-9]{8}_[0-9]{6}\\.json")))
      << path;
  const auto said = LinesStartingWith(Output(), "Rapport de l'exécution : ");
  ASSERT_EQ(said.size(), 1u) << Output();
  EXPECT_EQ(said[0], "Rapport de l'exécution : " + path);
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0640));

  const json& run = report["run"];
  EXPECT_EQ(run["exit_code"], 8);
  EXPECT_EQ(run["mode"], "complet");
  EXPECT_EQ(run["copy_mode"], "backuplock");
  EXPECT_EQ(run["database"], Central());
  const std::regex iso("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{2}:[0-9]{2}");
  EXPECT_TRUE(std::regex_match(run["started_at"].get<std::string>(), iso)) << run;
  EXPECT_TRUE(std::regex_match(run["ended_at"].get<std::string>(), iso)) << run;
  EXPECT_LE(run["started_at"].get<std::string>(), run["ended_at"].get<std::string>());
  EXPECT_TRUE(run["central"]["offline_seconds"].is_number()) << run;
  EXPECT_EQ(run["central"]["offline_seconds"], 0.0);
  EXPECT_EQ(run["central"]["backup_lock"], true);
  EXPECT_EQ(run["central"]["shut_down"], false);
  EXPECT_EQ(run["central"]["nodes_registered"], true);
  EXPECT_EQ(run["central"]["changed"], true);
  EXPECT_EQ(run["left_behind"], json::array()) << run;
  EXPECT_TRUE(run["stopped_by"].is_null()) << run;
  // /proc/self/io is there on Linux: what was written is known, for the run
  // and for each store, and the run's includes every store's.
  ASSERT_TRUE(run["bytes_written"].is_number()) << run;
  long long storesWritten = 0;
  for (const json& store : report["stores"]) {
    ASSERT_TRUE(store["bytes_written"].is_number()) << store;
    storesWritten += store["bytes_written"].get<long long>();
  }
  EXPECT_GE(run["bytes_written"].get<long long>(), storesWritten) << report.dump(2);

  const auto files = FtpFiles();
  ASSERT_EQ(files.size(), 2u) << Output();
  const json& stores = report["stores"];
  ASSERT_EQ(stores.size(), 3u) << report.dump(2);
  struct Expected {
    const char* sender;
    int ftpFile;  // index in FtpFiles, -1: not shipped
  };
  const Expected expected[] = {{"MAG01", 0}, {"MAG02", -1}, {"MAG09", 1}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].sender);
    const json& store = stores[i];
    EXPECT_EQ(store["sender"], expected[i].sender);
    if (expected[i].ftpFile < 0) {
      EXPECT_EQ(store["shipped"], false);
      EXPECT_TRUE(store["archive"].is_null()) << store;
      EXPECT_EQ(store["failed_step"], "Récupération des ID");
      EXPECT_EQ(store["failure"], "2 : pas de paramètre IDGENERATEUR");
      continue;
    }
    const std::string shipped = files[static_cast<size_t>(expected[i].ftpFile)];
    EXPECT_EQ(store["archive"], std::filesystem::path(shipped).filename().string());
    EXPECT_EQ(store["size"], std::filesystem::file_size(ftpRoot_ / shipped));
    EXPECT_TRUE(store["pack_seconds"].is_number()) << store;
    EXPECT_EQ(store["shipped"], true);
    EXPECT_EQ(store["result"], "dépôt [OK]");
    EXPECT_TRUE(store["failed_step"].is_null()) << store;
    EXPECT_TRUE(store["failure"].is_null()) << store;
  }

  // The failing store's status line is in the log; the monitoring server's
  // last entry says the run failed.
  EXPECT_NE(box_.LocalLog().find("[ERREUR] 2 : pas de param"), std::string::npos);
  ASSERT_TRUE(receiver_.WaitForRequests(1));
  const std::string bodies = MonitorBodies();
  const size_t stop = bodies.find("\"val\":\"Arr\\u00EAt (code 8)\"");
  ASSERT_NE(stop, std::string::npos) << bodies;
  const std::string entry = bodies.substr(stop, bodies.find('}', stop) - stop);
  EXPECT_NE(entry.find("\"lvl\":6,"), std::string::npos) << entry;  // logError
}

// Runs refused before the split thread starts: the reason reaches the log,
// the standard error and the report, whose stores were never reached.
TEST_F(RunReportFileTest, RunRefusedEarlyGivesItsReasonEverywhere) {
  struct Case {
    const char* name;
    std::string sender;
    std::string mode;
    int exitCode;
    std::string reason;
  };
  const Case cases[] = {
      {"unusable sender", "MAG/01", "complet", 9, "Préparation : [ERREUR] Nom de magasin inutilisable"},
      {"unknown sender", "MAG77", "complet", 5, "Préparation : [ERREUR] Magasin inconnu du catalogue : "},
      {"bad mode", "ALL", "entier", 3, "Préparation : [ERREUR] Mode inconnu : \"entier\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& report : Reports()) std::filesystem::remove(report);
    std::filesystem::remove_all(box_.Folder() + "/logs");
    std::string errors;
    EXPECT_EQ(RunApart(c.sender, c.mode, errors), c.exitCode) << errors;
    EXPECT_NE(errors.find(c.reason), std::string::npos) << errors;
    // The log file is in the ANSI code page: its ASCII part.
    const std::string ascii = c.reason.substr(c.reason.find("[ERREUR]"));
    EXPECT_NE(box_.LocalLog().find(ascii), std::string::npos) << box_.LocalLog();
    std::string path;
    const json report = OnlyReport(path);
    EXPECT_EQ(report["run"]["exit_code"], c.exitCode);
    EXPECT_EQ(report["run"]["stopped_by"]["step"], "Préparation") << report.dump(2);
    EXPECT_EQ(report["run"]["central"]["changed"], false);
    EXPECT_EQ(report["stores"], json::array());
  }
}

// With Archive/KeepRuns=2, three runs leave the archives of the last two;
// another dossier's archive and other files stay.
TEST_F(RunReportFileTest, KeepRunsLeavesTheMostRecentRunsArchives) {
  box_.SetSetting("Archive", "KeepRuns", "2");
  const std::string foreign = CentralFolder() + "/AUTRE_20200101_000000.split";
  const std::string older = CentralFolder() + "/MAG02_20200101_000000.split";
  WriteFile(foreign, "x");
  WriteFile(older, "x");
  std::vector<std::string> stamps;
  for (int run = 0; run < 3; ++run) {
    ASSERT_EQ(Run("MAG01", "complet"), 0) << Output();
    for (const std::string& name : ArchivesBesideCentral()) {
      const std::string stamp = name.substr(name.size() - 21, 15);
      if (name.rfind("MAG01_", 0) == 0 && std::find(stamps.begin(), stamps.end(), stamp) == stamps.end())
        stamps.push_back(stamp);
    }
  }
  std::sort(stamps.begin(), stamps.end());
  ASSERT_GE(stamps.size(), 2u);
  const std::vector<std::string> expected{"AUTRE_20200101_000000.split",
                                          "MAG01_" + stamps[stamps.size() - 2] + ".split",
                                          "MAG01_" + stamps.back() + ".split"};
  EXPECT_EQ(ArchivesBesideCentral(), expected);
  EXPECT_EQ(stamps.size(), 3u);
  const std::string log = box_.LocalLog();
  EXPECT_NE(log.find("(Archive/KeepRuns=2) : " + older), std::string::npos) << log;
  EXPECT_NE(log.find("(Archive/KeepRuns=2) : " + CentralFolder() + "/MAG01_" + stamps[0] + ".split"),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace kova::test
