// The copy of the central database in both copy modes, against the real
// server, with a program that writes to it and one that sits attached while
// it is copied: under the backup lock both go on undisturbed, and the copy
// holds exactly what was committed before the lock; a shutdown ends both.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "CompletFixture.h"
#include "platform/FileCopy.h"
#include "platform/Settings.h"
#include "runsafety/RunJournal.h"
#include "support/PeerProcess.h"

namespace kova::test {
namespace {

using Clock = std::chrono::steady_clock;

const char* const kTable = "CREATE TABLE TEST_WRITES (ID INTEGER NOT NULL PRIMARY KEY);\n";

// The highest row the writer has committed (0 before its first).
int LastWrite(const std::string& database) {
  const std::string value = Scalar(database, "SELECT COALESCE(MAX(ID), 0) FROM TEST_WRITES");
  DataMod().FreeInfFDManager(SysdbaRef(database));
  return std::stoi(value);
}

// Another program's attachment that commits one row after the other
// (1, 2, 3, ... in that order) until it is stopped or fails: isql-fb fed by
// a shell loop, which stops at its first error (-b) and says so in its log.
class Writer {
 public:
  Writer(const std::string& database, const std::string& logPath) {
    ScopedEnv user("ISC_USER", "SYSDBA");
    ScopedEnv password("ISC_PASSWORD", SysdbaPassword());
    process_ = std::make_unique<PeerProcess>(
        std::vector<std::string>{
            "/bin/sh", "-c",
            "i=0; while :; do i=$((i+1)); echo \"INSERT INTO TEST_WRITES (ID) VALUES ($i); "
            "COMMIT;\"; sleep 0.005; done | isql-fb -b -q 'localhost/3050:" +
                database + "'; echo \"writer ended: $?\""},
        logPath);
  }
  // Whether it still runs (the shell loop ends with isql-fb).
  bool Running() {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(process_->Pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
  }
  std::string Log() const { return ReadFile(process_->LogPath()); }
  void Stop() { process_->Stop(); }

 private:
  std::unique_ptr<PeerProcess> process_;
};

// Waits until the writer has committed row `id`.
bool WaitForWrite(const std::string& database, int id) {
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < deadline) {
    if (LastWrite(database) >= id) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

struct ModeCase {
  const char* name;
  DatabaseCopyMode mode;
  std::vector<std::string> statuses;
};

class CopyModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(CopyModeTest, AttachmentsSurviveOnlyTheBackupLock) {
  const bool backupLock = GetParam().mode == DatabaseCopyMode::kBackupLock;
  FirebirdTestDb central(FirebirdTestDb::Content::kSchemaAndData, kTable);
  WorkFolder work;
  TempDir logs;
  CompletThread thread;
  thread.set_sORIGINE_IB(central.Path());
  thread.set_sCOPY_IB(work / "ALL.ib.sav.tmp");
  thread.set_sScriptFile(work / "clean.tmp");
  thread.set_CopyMode(GetParam().mode);

  // An idle attachment (a till left open, the replication server between
  // two jobs) and a writer.
  auto idle = DataMod().getNewConnexion(SysdbaRef(central.Path()));
  auto idleQuery = DataMod().getNewQuery(*idle);
  idleQuery->SQL.Add("SELECT COUNT(*) FROM K");
  idleQuery->Open();
  const std::string stores = idleQuery->Fields(0).AsString();
  idleQuery->Close();
  Writer writer(central.Path(), logs / "writer.log");
  ASSERT_TRUE(WaitForWrite(central.Path(), 20)) << writer.Log();

  // The rows committed before the lock, when it began, and during the copy.
  int beforeLock = 0, atLock = 0, afterCopy = 0;
  thread.onStatus = [&](const std::string& status) {
    if (status == "Verrouillage de la base...") beforeLock = LastWrite(central.Path());
    if (status == "Copie de la base...") {
      if (!backupLock) return;
      atLock = LastWrite(central.Path());
      // A copy long enough for the writer to commit more under the lock.
      EXPECT_TRUE(WaitForWrite(central.Path(), atLock + 30)) << writer.Log();
    }
    if (status == "Déverrouillage de la base : [OK]") afterCopy = LastWrite(central.Path());
  };
  thread.Etape_ShutDown_Copy();
  EXPECT_EQ(thread.statuses, GetParam().statuses);
  EXPECT_EQ(thread.NbError(), 0) << thread.Status();

  if (!backupLock) {
    // The shutdown ended both attachments.
    EXPECT_THROW(idleQuery->Open(), std::exception);
    thread.EnsureCentralOnline();
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (writer.Running() && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(writer.Running()) << writer.Log();
    EXPECT_NE(writer.Log().find("writer ended"), std::string::npos) << writer.Log();
    idleQuery.reset();
    idle.reset();
    DataMod().FreeInfFDManager(SysdbaRef(central.Path()));
    RemoveRunJournal(central.Path());
    return;
  }

  // Both went on through the whole copy, without a single error.
  ASSERT_TRUE(WaitForWrite(central.Path(), afterCopy + 10)) << writer.Log();
  EXPECT_TRUE(writer.Running()) << writer.Log();
  writer.Stop();
  EXPECT_EQ(writer.Log().find("Statement failed"), std::string::npos) << writer.Log();
  EXPECT_EQ(writer.Log().find("writer ended"), std::string::npos) << writer.Log();
  idleQuery->Open();
  EXPECT_EQ(idleQuery->Fields(0).AsString(), stores);
  idleQuery->Close();
  idleQuery.reset();
  idle.reset();

  // The copy is a sound database of its own ...
  std::string output;
  EXPECT_EQ(RunProgram({"gfix", "-v", "-full", "localhost/3050:" + thread.sCOPY_IB()}, &output,
                       {"ISC_USER=SYSDBA", "ISC_PASSWORD=" + SysdbaPassword()}),
            0)
      << output;
  EXPECT_EQ(output, "");
  // ... holding every row committed before the lock and none committed
  // after it: the rows 1 to N with N between the two counts.
  const auto copied = Row(thread.sCOPY_IB(), "SELECT COUNT(*), COALESCE(MAX(ID), 0) FROM TEST_WRITES");
  DataMod().FreeInfFDManager(SysdbaRef(thread.sCOPY_IB()));
  ASSERT_EQ(copied.size(), 2u);
  EXPECT_EQ(copied[0], copied[1]);
  EXPECT_GE(std::stoi(copied[1]), beforeLock);
  EXPECT_LE(std::stoi(copied[1]), atLock);
  EXPECT_GE(afterCopy, atLock + 30);
  // The central database keeps every row, and shows no lock.
  const auto kept = Row(central.Path(), "SELECT COUNT(*), MAX(ID) FROM TEST_WRITES");
  EXPECT_EQ(kept[0], kept[1]);
  EXPECT_GE(std::stoi(kept[1]), afterCopy + 10);
  EXPECT_EQ(DataMod().BackupState(central.Path()), 0);
  EXPECT_FALSE(FileExists(central.Path() + ".delta"));
  EXPECT_EQ(ReadFile(RunJournalPath(central.Path())).find("BackupLock=held"), std::string::npos);

  // The restart and cleaning step takes the copy as it is, and leaves the
  // central database alone.
  WriteCleaningScript(thread.sScriptFile());
  thread.statuses.clear();
  thread.Etape_Script();
  EXPECT_EQ(thread.NbError(), 0) << thread.Status();
  EXPECT_EQ(thread.Status(), "Nettoyage de la Copie : [OK]");
  EXPECT_EQ(Count(thread.sCOPY_IB(), "SYM_NODE"), 0);
  DataMod().FreeInfFDManager(SysdbaRef(thread.sCOPY_IB()));
  DataMod().FreeInfFDManager(SysdbaRef(central.Path()));
  RemoveRunJournal(central.Path());
}

INSTANTIATE_TEST_SUITE_P(Modes, CopyModeTest,
                         ::testing::Values(ModeCase{"Shutdown",
                                                    DatabaseCopyMode::kShutdown,
                                                    {"Arrêt de la base...", "Copie de la base...",
                                                     "Arrêt de la base et Copie de la base : [OK]"}},
                                           ModeCase{"BackupLock",
                                                    DatabaseCopyMode::kBackupLock,
                                                    {"Verrouillage de la base...", "Copie de la base...",
                                                     "Déverrouillage de la base : [OK]",
                                                     "Verrouillage de la base et Copie de la base : [OK]"}}),
                         [](const ::testing::TestParamInfo<ModeCase>& info) {
                           return std::string(info.param.name);
                         });

// A failure in the middle of the copy, or of its fix-up, ends the lock all the
// same, and counts one error.
TEST(BackupLockCopyTest, FailureEndsTheLock) {
  struct Case {
    const char* name;
    bool copyFails;
    bool diskFull;        // the working copy cannot grow past 1 MiB
    const char* nbackup;  // the NbackupPath setting; empty: the real one
    std::string failure;  // the step's error status begins so
  };
  const Case cases[] = {
      {"copy into a folder that is a file", true, false, "",
       "Verrouillage de la base et Copie de la base : [ERREUR] Cannot create the folder"},
      {"disk full part-way through the copy", false, true, "",
       "Verrouillage de la base et Copie de la base : [ERREUR] Cannot copy "},
      {"nbackup that fails", false, false, "/bin/false",
       "Verrouillage de la base et Copie de la base : [ERREUR] nbackup -F : Retour du process : \"1\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FirebirdTestDb central;
    WorkFolder work;
    WriteFile(work / "not-a-folder", "");
    CompletThread thread;
    thread.set_sORIGINE_IB(central.Path());
    thread.set_sCOPY_IB(work / (c.copyFails ? "not-a-folder/ALL.ib.sav.tmp" : "ALL.ib.sav.tmp"));
    thread.set_CopyMode(DatabaseCopyMode::kBackupLock);
    std::unique_ptr<ScopedEnv> nbackup;
    if (*c.nbackup) nbackup = std::make_unique<ScopedEnv>("KOVASPLIT_NBACKUPPATH", c.nbackup);
    std::unique_ptr<FileSizeLimit> limit;
    thread.onStatus = [&](const std::string& status) {
      if (c.diskFull && status == "Copie de la base...") limit = std::make_unique<FileSizeLimit>(1 << 20);
      if (status == "Déverrouillage de la base : [OK]") limit.reset();
    };

    thread.Etape_ShutDown_Copy();
    limit.reset();
    EXPECT_EQ(thread.NbError(), 1);
    const std::string failure = thread.PostedStartingWith("Verrouillage de la base et Copie de la base : ");
    EXPECT_EQ(failure.rfind(c.failure, 0), 0u) << failure;
    EXPECT_TRUE(thread.Posted("Déverrouillage de la base : [OK]"));
    EXPECT_EQ(DataMod().BackupState(central.Path()), 0);
    EXPECT_FALSE(FileExists(central.Path() + ".delta"));
    EXPECT_NE(ReadFile(RunJournalPath(central.Path())).find("BackupLock=ended"), std::string::npos);
    // Nothing is left for the end of the run to end.
    thread.statuses.clear();
    thread.EnsureCentralOnline();
    EXPECT_TRUE(thread.statuses.empty()) << thread.statuses.front();
    DataMod().FreeInfFDManager(SysdbaRef(central.Path()));
    RemoveRunJournal(central.Path());
    std::error_code ignored;
    std::filesystem::remove(thread.sCOPY_IB(), ignored);
  }
}

// The tools of both copy modes get a path as one argument and read it in a
// UTF-8 locale, whatever the program's own is: gfix (shutdown, restart) the
// central database's and the copy's, nbackup the copy's.
TEST(CopyModeTest, PathsWithBlanksQuotesAndAccentsReachTheToolsAsOneArgument) {
  struct Case {
    DatabaseCopyMode mode;
    std::string copyName;
    std::string copyStatus;
  };
  const Case cases[] = {
      {DatabaseCopyMode::kShutdown, "copie 'x\".ib.sav.tmp", "Arrêt de la base et Copie de la base : [OK]"},
      {DatabaseCopyMode::kBackupLock, "copie 'x\" Été.ib.sav.tmp",
       "Verrouillage de la base et Copie de la base : [OK]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.copyStatus);
    FirebirdTestDb source;
    WorkFolder work("central 'q\" x");
    const std::string central = work / "Base d'essai \"1\" Été.ib";
    ScopedEnv lang("LANG", ""), all("LC_ALL", ""), ctype("LC_CTYPE", "");
    KernelCopyFile(source.Path(), central);
    CompletThread thread;
    thread.set_sORIGINE_IB(central);
    thread.set_sCOPY_IB(work / c.copyName);
    thread.set_CopyMode(c.mode);
    thread.set_sScriptFile(work / "clean.tmp");
    WriteCleaningScript(thread.sScriptFile());

    thread.Etape_ShutDown_Copy();
    EXPECT_EQ(thread.Status(), c.copyStatus);
    if (c.mode == DatabaseCopyMode::kShutdown) {
      EXPECT_FALSE(AcceptsAttachment(central));
      thread.Etape_Script();
      EXPECT_EQ(thread.Status(), "Nettoyage de la Copie : [OK]");
      EXPECT_EQ(thread.NbError(), 0);
      EXPECT_TRUE(AcceptsAttachment(central));
      EXPECT_EQ(Count(thread.sCOPY_IB(), "SYM_NODE"), 0);
    } else {
      EXPECT_EQ(thread.NbError(), 0);
      EXPECT_EQ(Count(thread.sCOPY_IB(), "SYM_NODE"), 2);
    }
    DataMod().FreeInfFDManager(SysdbaRef(thread.sCOPY_IB()));
    DataMod().FreeInfFDManager(SysdbaRef(central));
    if (c.mode == DatabaseCopyMode::kBackupLock) RemoveRunJournal(central);
  }
}

// A lock that is not the run's (an operator's nbackup) is refused as a
// failure and left as it is: neither the step nor the next run ends it.
TEST(BackupLockCopyTest, AnotherProgramsLockIsLeftAlone) {
  FirebirdTestDb central;
  WorkFolder work;
  DataMod().BeginBackup(central.Path());
  CompletThread thread;
  thread.set_sORIGINE_IB(central.Path());
  thread.set_sCOPY_IB(work / "ALL.ib.sav.tmp");
  thread.set_CopyMode(DatabaseCopyMode::kBackupLock);

  thread.Etape_ShutDown_Copy();
  EXPECT_EQ(thread.NbError(), 1);
  const std::string failure =
      thread.PostedStartingWith("Verrouillage de la base et Copie de la base : [ERREUR] ");
  EXPECT_NE(failure.find("already in the physical backup mode"), std::string::npos) << failure;
  EXPECT_FALSE(thread.Posted("Copie de la base..."));
  thread.EnsureCentralOnline();
  EXPECT_EQ(thread.PostedStartingWith("Déverrouillage"), "");
  EXPECT_EQ(DataMod().BackupState(central.Path()), 1);
  EXPECT_NE(ReadFile(RunJournalPath(central.Path())).find("BackupLock=ended"), std::string::npos);

  DataMod().EndBackup(central.Path());
  DataMod().FreeInfFDManager(SysdbaRef(central.Path()));
  RemoveRunJournal(central.Path());
}

}  // namespace
}  // namespace kova::test
