// A run killed while it works: the next run finds the killed run's journal,
// brings the central database online, removes that run's working files (and
// only those), and then does its own work.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "env/SymmetricDS.Commun.h"
#include "platform/FileLock.h"
#include "runsafety/Gfix.h"
#include "runsafety/ProcessStat.h"
#include "runsafety/RunJournal.h"
#include "runsafety/RunLocks.h"
#include "runsafety/RunRecovery.h"
#include "support/FaultRunFixture.h"

namespace kova::test {
namespace {

using KilledRunTest = FaultRunFixture;

struct KillCase {
  const char* name;
  const char* signal;
  // SIGTERM lets the program bring the central database back online before
  // it ends; SIGKILL leaves it shut down for the next run.
  bool onlineAfterTheKill;
};

class KilledAfterTheShutdownTest : public FaultRunFixture, public ::testing::WithParamInterface<KillCase> {};

TEST_P(KilledAfterTheShutdownTest, NextRunRecoversAndSucceeds) {
  // The wrapper kills the run as soon as gfix has shut the central database
  // down, and leaves the start of a copy as a copy ended half-way does.
  const std::string halfCopy = CentralFolder() + "/ALL.ib.sav.tmp.0badc0de.tmp";
  WrapGfix("case \" $* \" in *\" -shut \"*) head -c 65536 '" + Central() + "' > '" + halfCopy + "'; kill -" +
           GetParam().signal + " $PPID ;; esac");
  const int killed = Run("ALL", "complet", 120);
  EXPECT_NE(killed, 0) << Output();
  EXPECT_NE(killed, 137) << "the run was not killed by the hook but by the time limit";
  EXPECT_EQ(Online(Central()), GetParam().onlineAfterTheKill) << Output();
  ASSERT_TRUE(FileExists(RunJournalPath(Central())));
  // A run asked to end leaves its JSON report, written once the central
  // database is back; a killed one leaves none.
  std::vector<std::string> reports;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(box_.Folder() + "/logs", ec))
    if (entry.path().extension() == ".json") reports.push_back(entry.path().string());
  if (GetParam().onlineAfterTheKill) {
    ASSERT_EQ(reports.size(), 1u) << Output();
    EXPECT_NE(Output().find("Rapport de l'exécution : " + reports[0]), std::string::npos) << Output();
    const nlohmann::json report = nlohmann::json::parse(ReadFile(reports[0]));
    const nlohmann::json& run = report["run"];
    EXPECT_EQ(run["exit_code"], 128 + SIGTERM) << report.dump(2);
    EXPECT_EQ(run["stopped_by"]["step"], "Arrêt demandé") << report.dump(2);
    EXPECT_EQ(run["stopped_by"]["message"], "signal 15") << report.dump(2);
    EXPECT_EQ(run["mode"], "complet");
    EXPECT_EQ(run["central"]["nodes_registered"], true) << report.dump(2);
    EXPECT_EQ(run["central"]["still_offline"], false) << report.dump(2);
    // Every store is in it, none shipped, each stopped by the signal.
    ASSERT_EQ(report["stores"].size(), kAllStores.size()) << report.dump(2);
    for (const auto& store : report["stores"]) {
      EXPECT_EQ(store["shipped"], false);
      EXPECT_EQ(store["failed_step"], "Arrêt demandé") << report.dump(2);
    }
  } else {
    EXPECT_TRUE(reports.empty()) << Output();
  }

  WrapGfix();
  EXPECT_EQ(Run("ALL", "complet"), 0) << Output();
  EXPECT_NE(Output().find("Reprise après une exécution inachevée : [OK] base centrale en ligne"),
            std::string::npos)
      << Output();
  // The local log is in the ANSI code page: only ASCII parts are looked for.
  const std::string log = box_.LocalLog();
  EXPECT_NE(log.find("cution inachev"), std::string::npos) << log;
  if (GetParam().onlineAfterTheKill) {
    EXPECT_NE(log.find("(signal 15) : base centrale " + Central() + " en ligne"), std::string::npos) << log;
  }
  EXPECT_EQ(FtpFiles().size(), kAllStores.size());
  ExpectCleanCentral(true);
}

INSTANTIATE_TEST_SUITE_P(Signals, KilledAfterTheShutdownTest,
                         ::testing::Values(KillCase{"Terminated", "TERM", true},
                                           KillCase{"Killed", "KILL", false}),
                         [](const ::testing::TestParamInfo<KillCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(KilledRunTest, KilledInTheMiddleOfAStore) {
  GateRangeFile([this](int get) {
    if (get != 2) return;
    // The second store is being made while the first is packed and
    // shipped: the kill comes once the first has its name on the server.
    const auto shipped = [this] {
      const auto files = FtpFiles();
      return std::any_of(files.begin(), files.end(),
                         [](const std::string& f) { return f.ends_with(".split"); });
    };
    for (int i = 0; i < 600 && !shipped(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::kill(RunningPid(), SIGKILL);
  });
  Run("ALL", "complet");
  // The first store was shipped; the second store's database, the working
  // copy, its compressed blocks and the script file are left.
  ASSERT_EQ(FtpFiles().size(), 1u) << Output();
  const auto left = FolderEntries();
  ASSERT_TRUE(FileExists(CentralFolder() + "/ALL.ib.sav.tmp")) << ::testing::PrintToString(left);
  ASSERT_TRUE(FileExists(CentralFolder() + "/ALL.ib.sav.tmp.blocks")) << ::testing::PrintToString(left);
  // The second store's database is in the run's own folder.
  const std::string runFolder = Central() + ".kovasplit-work";
  int storeFiles = 0;
  for (const auto& entry : std::filesystem::directory_iterator(runFolder))
    storeFiles += entry.path().filename().string().rfind("MAG02_", 0) == 0;
  EXPECT_EQ(storeFiles, 1) << ::testing::PrintToString(left);

  EXPECT_EQ(Run("ALL", "complet"), 0) << Output();
  // The recovery removes the working copy, its blocks and the script file;
  // the next run empties the run's folder when it starts.
  EXPECT_NE(Output().find("Reprise après une exécution inachevée : [OK] base centrale en ligne, 3 fichier"),
            std::string::npos)
      << Output();
  EXPECT_FALSE(FileExists(runFolder));
  // The killed run's first archive is kept beside the new ones.
  EXPECT_EQ(FtpFiles().size(), 1 + kAllStores.size());
  EXPECT_EQ(FolderEntries().size(), 1 + kAllStores.size()) << ::testing::PrintToString(FolderEntries());
  ExpectCleanCentral(true);
}

TEST_F(KilledRunTest, RecoveryRemovesOnlyTheKilledRunsFiles) {
  RunJournal journal = JournalOfAGoneRun(CentralFolder() + "/ALL.ib.sav.tmp");
  journal.scriptFile = GetTempDir() + "{6F9619FF-8B86-D011-B42D-00C04FC964FF}.tmp";
  journal.stamp = "20240102_030405";
  journal.stores = {"MAG01", "MAG02"};
  WriteRunJournal(journal);

  const std::vector<std::string> removed = {"ALL.ib.sav.tmp",
                                            "ALL.ib.sav.tmp.0123abcd.tmp",
                                            "ALL.ib.sav.tmp.blocks",
                                            "ALL.ib.sav.tmp.blocks.4567cdef.tmp",
                                            "MAG01_20240102_030405.ib",
                                            "MAG01_20240102_030405.ib.deadbeef.tmp",
                                            "MAG01_20240102_030405.inf",
                                            "MAG02_20240102_030405.split.89abcdef.tmp"};
  const std::vector<std::string> kept = {"ALL.ib.sav.tmp.0123abcd.tmpx",
                                         "ALL.ib.sav.tmp.blocks.old",
                                         "ALL.ib.sav.tmp.notes",
                                         "MAG01_20240102_030405.split",
                                         "MAG01_20990101_000000.ib",
                                         "MAG09_20240102_030405.ib",
                                         "OTHER.ib.sav.tmp"};
  for (const auto& name : removed) WriteFile(CentralFolder() + "/" + name, "x");
  for (const auto& name : kept) WriteFile(CentralFolder() + "/" + name, "x");
  WriteFile(journal.scriptFile, "x");

  std::vector<std::string> status;
  RecoverInterruptedRun(Central(), journal.workingCopy, [&](const std::string& s) { status.push_back(s); });
  EXPECT_EQ(FolderEntries(), kept);
  EXPECT_FALSE(FileExists(journal.scriptFile));
  ASSERT_EQ(status.size(), 2u);
  EXPECT_EQ(status[1],
            "Reprise après une exécution inachevée : [OK] base centrale en ligne, 9 fichier(s) de travail "
            "supprimé(s)");

  // Without a journal there is nothing to do.
  RecoverInterruptedRun(Central(), journal.workingCopy, [&](const std::string& s) { status.push_back(s); });
  EXPECT_EQ(status.size(), 2u);
}

// A journal is outside input: whatever it names, the recovery deletes only
// files it recognises as a run's own.
TEST_F(KilledRunTest, JournalNamingFilesElsewhereDeletesNothing) {
  TempDir elsewhere("elsewhere");
  const std::string guid = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}.tmp";
  const std::string reachOut = "../" + std::filesystem::path(elsewhere.Path()).filename().string() + "/MAG01";
  struct Case {
    const char* name;
    std::string workingCopy;
    std::string scriptFile;
    std::string stamp;
    std::vector<std::string> stores;
  };
  const Case cases[] = {
      {"files of another folder", elsewhere / "ALL.ib.sav.tmp", elsewhere / guid, "", {}},
      {"a script file not named by a GUID", "", GetTempDir() + "notes.tmp", "", {}},
      {"the central database as working copy", Central(), "", "", {}},
      {"store names that reach out", "", "", "20240102_030405", {reachOut, "MAG*", "-x", "..", ""}},
      {"a time stamp that is no date", "", "", "20241399_030405", {"MAG01"}},
  };
  const std::vector<std::string> outside = {elsewhere / "ALL.ib.sav.tmp", elsewhere / guid,
                                            elsewhere / "MAG01_20240102_030405.ib",
                                            GetTempDir() + "notes.tmp"};
  for (const auto& file : outside) WriteFile(file, "x");
  const std::vector<std::string> kept = {"MAG01_20241399_030405.ib", "MAG02_20240102_030405.ib"};
  for (const auto& name : kept) WriteFile(CentralFolder() + "/" + name, "x");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunJournal journal = JournalOfAGoneRun(c.workingCopy);
    journal.scriptFile = c.scriptFile;
    journal.stamp = c.stamp;
    journal.stores = c.stores;
    WriteRunJournal(journal);
    std::vector<std::string> status;
    RecoverInterruptedRun(Central(), CentralFolder() + "/MAG09.ib.sav.tmp",
                          [&](const std::string& s) { status.push_back(s); });
    ASSERT_EQ(status.size(), 2u);
    EXPECT_EQ(status[1],
              "Reprise après une exécution inachevée : [OK] base centrale en ligne, 0 fichier(s) de travail "
              "supprimé(s)");
    EXPECT_FALSE(FileExists(RunJournalPath(Central())));
  }
  EXPECT_TRUE(Online(Central()));
  EXPECT_EQ(FolderEntries(), kept);
  for (const auto& file : outside) EXPECT_TRUE(FileExists(file)) << file;
  std::filesystem::remove(GetTempDir() + "notes.tmp");
}

// A journal acts only on the database it was written for: once the file has
// been replaced (a dossier restored under the same name), whatever shutdown
// that file is in is left to the operator, and only the run's working files
// go. The journal of the same file brings it online.
TEST_F(KilledRunTest, JournalOfAReplacedDatabaseLeavesItAsItIs) {
  ASSERT_TRUE(RunGfix(GfixShutdownOptions(), Central()).Ok());
  ASSERT_FALSE(Online(Central()));
  const std::string identity = DatabaseIdentity(Central());
  for (const bool replaced : {true, false}) {
    SCOPED_TRACE(replaced ? "replaced" : "same file");
    RunJournal journal = JournalOfAGoneRun(CentralFolder() + "/ALL.ib.sav.tmp");
    journal.identity = replaced ? "1:2:0000000000000000" : identity;
    WriteRunJournal(journal);
    WriteFile(journal.workingCopy, "x");
    std::vector<std::string> status;
    RecoverInterruptedRun(Central(), journal.workingCopy, [&](const std::string& s) { status.push_back(s); });
    ASSERT_EQ(status.size(), 2u);
    EXPECT_EQ(status[1], std::string("Reprise après une exécution inachevée : [OK] base centrale ") +
                             (replaced ? "laissée telle quelle" : "en ligne") +
                             ", 1 fichier(s) de travail supprimé(s)");
    EXPECT_EQ(Online(Central()), !replaced);
    EXPECT_FALSE(FileExists(RunJournalPath(Central())));
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{});
  }
}

// The killed run's working copy may be another run's by now (a dossier of
// the same folder run with the same sender): it is kept while that run
// holds its lock.
TEST_F(KilledRunTest, WorkingCopyOfARunningDossierIsKept) {
  const RunJournal journal = JournalOfAGoneRun(CentralFolder() + "/ALL.ib.sav.tmp");
  WriteRunJournal(journal);
  WriteFile(journal.workingCopy, "another dossier's copy");
  {
    auto held = FileLock::TryLock(RunLockPath(journal.workingCopy));
    ASSERT_TRUE(held.has_value());
    RecoverInterruptedRun(Central(), CentralFolder() + "/MAG01.ib.sav.tmp", [](const std::string&) {});
    EXPECT_EQ(ReadFile(journal.workingCopy), "another dossier's copy");
  }
  // Once no run holds it, a killed run's working copy goes.
  WriteRunJournal(journal);
  RecoverInterruptedRun(Central(), CentralFolder() + "/MAG01.ib.sav.tmp", [](const std::string&) {});
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{});
}

// A journal that is not a regular file of a journal's size is refused: the
// run stops before it touches anything, and what the journal's name points
// at is left as it is.
TEST_F(KilledRunTest, UnusableJournalStopsTheRun) {
  WrapSymadmin();
  WrapGfix();
  TempDir elsewhere("elsewhere");
  const std::string target = elsewhere / "precious";
  const std::string journal = RunJournalPath(Central());
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* why;
  };
  const Case cases[] = {
      {"symbolic link", [&] { std::filesystem::create_symlink(target, journal); }, "lien symbolique"},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(journal.c_str(), 0600), 0); }, "pas un fichier ordinaire"},
      {"folder", [&] { std::filesystem::create_directory(journal); }, "pas un fichier ordinaire"},
      {"too large", [&] { WriteFile(journal, "Pid=1\n" + std::string(70000, '#')); }, "plus de 64 Kio"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(target, "Pid=1\nWorkingCopy=" + target + "\n");
    c.make();
    EXPECT_EQ(Run("ALL", "complet", 60), 9) << Output();
    EXPECT_NE(Output().find("Préparation : [ERREUR] Journal d'exécution " + journal + " refusé : " + c.why),
              std::string::npos)
        << Output();
    EXPECT_EQ(ReadFile(target), "Pid=1\nWorkingCopy=" + target + "\n");
    std::filesystem::remove_all(journal);
  }
  EXPECT_EQ(Calls(), "");
  ExpectCleanCentral(false);
}

TEST_F(KilledRunTest, JournalOfARunStillGoingStopsTheNewRun) {
  RunJournal journal;
  journal.centralDatabase = Central();
  journal.pid = ::getpid();
  journal.startTicks = ProcessStartTicks(::getpid());
  journal.workingCopy = CentralFolder() + "/ALL.ib.sav.tmp";
  WriteRunJournal(journal);
  WriteFile(journal.workingCopy, "x");

  EXPECT_EQ(Run("ALL", "complet"), 9) << Output();
  EXPECT_NE(Output().find("Une autre exécution (pid " + std::to_string(::getpid()) + ")"), std::string::npos)
      << Output();
  EXPECT_TRUE(FileExists(journal.workingCopy));
  EXPECT_TRUE(Online(Central()));
  std::filesystem::remove(journal.workingCopy);
  std::filesystem::remove(RunJournalPath(Central()));
}

}  // namespace
}  // namespace kova::test
