// The central database is never copied while it may be online, and always
// comes back online: a failed shutdown, a failed copy, a failed restart.
#include <chrono>
#include <thread>

#include "CompletFixture.h"
#include "log/uLog.h"
#include "platform/FileCopy.h"
#include "runsafety/DatabaseOnline.h"

namespace kova::test {
namespace {

// A whole run in mode complet, with the node registration left out (it has
// tests of its own and needs the replication server stand-in).
class CompletRunThread : public CompletThread {
 public:
  void Etape_Creation_Noeuds_Mags() override {}
  std::vector<int> progress;
};

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The program's logger, writing its local log files into `dir`.
void OpenProgramLogger(const TempDir& dir) {
  GLog.SetConfigFileName(dir / "kovasplit.ini");
  GLog.SetStorageFileName(dir / "kovasplit.log.tmp");
  GLog.SetLogFileName(dir / "logs/log_{%APP}_{%INST}_{%DATE}.log");
  GLog.readIni("");
  GLog.SetServers({});
  GLog.Open();
}

// Waits (the logger writes about once a second) for a local log line holding `text`.
bool LoggedLocally(const TempDir& dir, const std::string& text) {
  for (int i = 0; i < 200; ++i) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "logs", ec))
      if (Contains(ReadFile(entry.path().string()), text)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace

TEST(CentralOnlineTest, FailedShutdownIsCountedAndNothingIsCopied) {
  FirebirdTestDb central;
  WorkFolder work;
  CompletThread thread;
  thread.set_sORIGINE_IB(central.Path());
  thread.set_sCOPY_IB(work / "ALL.ib.sav.tmp");
  ASSERT_TRUE(AcceptsAttachment(central.Path()));  // registers the reference with the right password
  {
    // gfix is refused by the server.
    ScopedEnv password("KOVASPLIT_SYSDBAPASSWORD", "not-the-password");
    thread.Etape_ShutDown_Copy();
  }
  EXPECT_EQ(thread.NbError(), 1);
  const std::string status = thread.Status();
  EXPECT_EQ(status.rfind("Arrêt de la base et Copie de la base : [ERREUR] gfix -shut full -force 5 : ", 0),
            0u)
      << status;
  EXPECT_TRUE(Contains(status, "Retour du process : \"1\"")) << status;
  EXPECT_FALSE(Contains(status, "not-the-password"));
  EXPECT_FALSE(thread.Posted("Copie de la base..."));
  EXPECT_FALSE(FileExists(thread.sCOPY_IB()));
  EXPECT_TRUE(AcceptsAttachment(central.Path()));

  // A database that was never shut down needs no restart, and no status
  // line claims one.
  EXPECT_FALSE(thread.CentralShutDownPending());
  thread.statuses.clear();
  thread.EnsureCentralOnline();
  EXPECT_TRUE(thread.statuses.empty()) << thread.statuses.front();
}

TEST(CentralOnlineTest, RunEndingWithACopyErrorBringsTheCentralDatabaseBack) {
  TempDir logDir;
  OpenProgramLogger(logDir);
  FirebirdTestDb central;
  WorkFolder work;
  WriteFile(work / "not-a-folder", "");
  CompletRunThread thread;
  thread.set_sORIGINE_IB(central.Path());
  thread.set_sCOPY_IB(work / "not-a-folder/ALL.ib.sav.tmp");
  thread.set_sScriptFile(work / "clean.tmp");
  WriteCleaningScript(thread.sScriptFile());
  thread.set_sBases("MAG01\n");
  thread.set_Mode(SplitMode::kComplet);

  thread.Run();

  EXPECT_EQ(thread.NbError(), 1);
  std::string failure = thread.PostedStartingWith("Arrêt de la base et Copie de la base : [ERREUR] ");
  EXPECT_TRUE(Contains(failure, "not-a-folder")) << failure;
  EXPECT_FALSE(thread.Posted("Restart de la copie : [En Cours]")) << "later steps ran after the error";
  EXPECT_TRUE(thread.Posted("Remise en ligne de la base centrale : [OK]"));
  EXPECT_TRUE(AcceptsAttachment(central.Path())) << "the central database was left shut down";
  EXPECT_EQ(thread.Progress(), 100);
  EXPECT_TRUE(LoggedLocally(logDir, "Remise en ligne : [OK] " + central.Path()));
  GLog.Close();
}

TEST(CentralOnlineTest, FailedRestartIsRetriedThenReportedPlainly) {
  FirebirdTestDb central;
  WorkFolder work;
  CompletThread thread;
  thread.set_sORIGINE_IB(central.Path());
  thread.set_sCOPY_IB(work / "ALL.ib.sav.tmp");
  thread.set_sScriptFile(work / "clean.tmp");
  WriteCleaningScript(thread.sScriptFile());
  ASSERT_TRUE(AcceptsAttachment(central.Path()));  // registers the reference with the right password
  thread.Etape_ShutDown_Copy();
  ASSERT_EQ(thread.NbError(), 0) << thread.Status();
  {
    // The server refuses gfix from now on.
    ScopedEnv password("KOVASPLIT_SYSDBAPASSWORD", "not-the-password");
    thread.Etape_Script();
  }
  EXPECT_EQ(thread.NbError(), 1);
  const std::string status = thread.Status();
  EXPECT_EQ(status.rfind("Restart de la copie : [ERREUR] La base centrale " + central.Path() +
                             " est toujours arrêtée après 2 tentatives de remise en ligne : gfix -online : ",
                         0),
            0u)
      << status;
  EXPECT_FALSE(thread.Posted("Nettoyage de la Copie : [En Cours]"));
  EXPECT_FALSE(AcceptsAttachment(central.Path()));

  // Its restart has run (and failed): the end of the run does not try a third time.
  thread.statuses.clear();
  thread.EnsureCentralOnline();
  EXPECT_TRUE(thread.statuses.empty());
  DataMod().FreeInfFDManager(SysdbaRef(thread.sCOPY_IB()));
  EXPECT_TRUE(RestartDataBase(central.Path()).online);
  EXPECT_TRUE(AcceptsAttachment(central.Path()));
}

}  // namespace kova::test
