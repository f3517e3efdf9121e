// A run killed while it works: the next run finds the killed run's journal,
// brings the central database online, removes that run's working files (and
// only those), and then does its own work.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "split/RunJournal.h"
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
    if (get == 2) ::kill(RunningPid(), SIGKILL);
  });
  Run("ALL", "complet");
  // The first store was shipped; the second store's database, the working
  // copy, its compressed blocks and the script file are left.
  ASSERT_EQ(FtpFiles().size(), 1u) << Output();
  const auto left = FolderEntries();
  ASSERT_TRUE(FileExists(CentralFolder() + "/ALL.ib.sav.tmp")) << ::testing::PrintToString(left);
  ASSERT_TRUE(FileExists(CentralFolder() + "/ALL.ib.sav.tmp.blocks")) << ::testing::PrintToString(left);

  EXPECT_EQ(Run("ALL", "complet"), 0) << Output();
  EXPECT_NE(Output().find("Reprise après une exécution inachevée : [OK] base centrale en ligne, 4 fichier"),
            std::string::npos)
      << Output();
  // The killed run's first archive is kept beside the new ones.
  EXPECT_EQ(FtpFiles().size(), 1 + kAllStores.size());
  EXPECT_EQ(FolderEntries().size(), 1 + kAllStores.size()) << ::testing::PrintToString(FolderEntries());
  ExpectCleanCentral(true);
}

TEST_F(KilledRunTest, RecoveryRemovesOnlyTheKilledRunsFiles) {
  // A process that no longer runs.
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);

  TempDir temp("scripttmp");
  TRunJournal journal;
  journal.centralDatabase = Central();
  journal.pid = gone;
  journal.startTicks = 12345;
  journal.workingCopy = CentralFolder() + "/ALL.ib.sav.tmp";
  journal.scriptFile = temp / "{6F9619FF-8B86-D011-B42D-00C04FC964FF}.tmp";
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
  RecoverInterruptedRun(Central(), [&](const std::string& s) { status.push_back(s); });
  EXPECT_EQ(FolderEntries(), kept);
  EXPECT_FALSE(FileExists(journal.scriptFile));
  ASSERT_EQ(status.size(), 2u);
  EXPECT_EQ(status[1],
            "Reprise après une exécution inachevée : [OK] base centrale en ligne, 9 fichier(s) de travail "
            "supprimé(s)");

  // Without a journal there is nothing to do.
  RecoverInterruptedRun(Central(), [&](const std::string& s) { status.push_back(s); });
  EXPECT_EQ(status.size(), 2u);
}

TEST_F(KilledRunTest, JournalOfARunStillGoingStopsTheNewRun) {
  TRunJournal journal;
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
