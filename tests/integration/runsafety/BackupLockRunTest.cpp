// Runs in the copy mode "backuplock" stopped while the central database is
// under the backup lock: a signal ends the lock before the program ends; a
// killed run's lock is ended by the next run's recovery, which ends no lock
// that its journal does not claim; a copy that fails part-way ends it at once.
#include <signal.h>

#include <chrono>
#include <thread>

#include "data/uDataMod.h"
#include "support/FaultRunFixture.h"

namespace kova::test {
namespace {

class BackupLockRunTest : public FaultRunFixture {
 protected:
  BackupLockRunTest() { box_.SetSetting("Database", "CopyMode", "backuplock"); }

  // MON$BACKUP_STATE of the central database: 0 normal, 1 locked.
  int BackupState() const { return std::stoi(Query(Central(), "SELECT MON$BACKUP_STATE FROM MON$DATABASE")); }
  bool WaitLocked() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (BackupState() == 1) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
};

struct StopCase {
  const char* name;
  int signal;
  // SIGTERM lets the program end the lock before it ends; SIGKILL leaves
  // it to the next run.
  bool unlockedByTheProgram;
};

class BackupLockStopTest : public BackupLockRunTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(BackupLockStopTest, NextRunFindsTheCentralUnlocked) {
  // Held once the lock is asked for: the run waits to show "Copie de la
  // base...", with the lock on.
  const int stopped = RunHeldAfter(
      "Verrouillage de la base...",
      [&](int pid) {
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(WaitLocked());
        ::kill(pid, GetParam().signal);
        EXPECT_TRUE(WaitGone(pid));
      },
      "ALL", "complet");
  EXPECT_NE(stopped, 0) << Output();
  EXPECT_EQ(Output().find("Copie de la base..."), std::string::npos) << Output();
  const std::string journal = ReadFile(RunJournalPath(Central()));
  if (GetParam().unlockedByTheProgram) {
    EXPECT_EQ(BackupState(), 0);
    EXPECT_NE(ErrorOutput().find("Arrêt demandé (signal 15) : verrou de sauvegarde de la base " + Central() +
                                 " levé"),
              std::string::npos)
        << ErrorOutput();
    EXPECT_NE(journal.find("BackupLock=ended"), std::string::npos) << journal;
  } else {
    EXPECT_EQ(BackupState(), 1);
    EXPECT_NE(journal.find("BackupLock=held"), std::string::npos) << journal;
  }
  // The central database stayed online all along.
  EXPECT_TRUE(Online(Central()));

  EXPECT_EQ(Run("ALL", "complet"), 0) << Output();
  EXPECT_NE(Output().find("Reprise après une exécution inachevée : [OK] base centrale en ligne"),
            std::string::npos)
      << Output();
  EXPECT_EQ(Output().find("verrou de sauvegarde levé") != std::string::npos, !GetParam().unlockedByTheProgram)
      << Output();
  EXPECT_EQ(BackupState(), 0);
  EXPECT_EQ(FtpFiles().size(), kAllStores.size());
  ExpectCleanCentral(true);
}

INSTANTIATE_TEST_SUITE_P(Signals, BackupLockStopTest,
                         ::testing::Values(StopCase{"Terminated", SIGTERM, true},
                                           StopCase{"Killed", SIGKILL, false}),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                           return std::string(info.param.name);
                         });

// A copy cut part-way (a full disk: no file of the program may grow past
// 1 MiB, the limit inherited from the test) fails the run: the lock is ended
// at once, nothing is shipped and nothing is left for the next run.
TEST_F(BackupLockRunTest, CopyCutPartWayEndsTheLock) {
  int code = 0;
  {
    FileSizeLimit limit(1 << 20);
    code = Run("ALL", "complet");
  }
  EXPECT_EQ(code, 8) << Output();
  EXPECT_NE(Output().find("Verrouillage de la base et Copie de la base : [ERREUR] Cannot copy " + Central()),
            std::string::npos)
      << Output();
  EXPECT_NE(Output().find("Déverrouillage de la base : [OK]"), std::string::npos) << Output();
  EXPECT_EQ(BackupState(), 0);
  EXPECT_FALSE(FileExists(Central() + ".delta"));
  EXPECT_TRUE(FtpFiles().empty());
  ExpectCleanCentral(false);
}

// The recovery ends a lock only when the gone run's journal says it may hold
// one: a lock taken since by an operator is not the run's.
TEST_F(BackupLockRunTest, RecoveryEndsOnlyALockItsJournalClaims) {
  struct Case {
    const char* name;
    JournalLock journalLock;
    bool lockOn;
    int stateAfter;
    bool ended;
  };
  const Case cases[] = {
      {"journal holding a lock, lock on", JournalLock::kHeld, true, 0, true},
      {"journal holding a lock, lock ended meanwhile", JournalLock::kHeld, false, 0, false},
      {"journal whose lock was ended, an operator's lock on", JournalLock::kEnded, true, 1, false},
      {"journal of a shutdown run, an operator's lock on", JournalLock::kNone, true, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunJournal journal = JournalOfAGoneRun(CentralFolder() + "/ALL.ib.sav.tmp");
    journal.backupLock = c.journalLock;
    WriteRunJournal(journal);
    if (c.lockOn) DataMod().BeginBackup(Central());
    std::vector<std::string> status;
    RecoverInterruptedRun(Central(), journal.workingCopy, [&](const std::string& s) { status.push_back(s); });
    ASSERT_EQ(status.size(), 2u);
    EXPECT_EQ(status[1].find("verrou de sauvegarde levé") != std::string::npos, c.ended) << status[1];
    EXPECT_EQ(BackupState(), c.stateAfter);
    EXPECT_FALSE(FileExists(RunJournalPath(Central())));
    if (BackupState() != 0) DataMod().EndBackup(Central());
  }
  DataMod().FreeInfFDManager(SysdbaRef(Central()));
  ExpectCleanCentral(false);
}

}  // namespace
}  // namespace kova::test
