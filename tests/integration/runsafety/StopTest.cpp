// A program asked to end (SIGTERM) at the moments that matter for the central
// database: while gfix shuts it down, and before the shutdown starts; and a
// gfix that never ends.
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "data/uDataMod.h"
#include "runsafety/RunJournal.h"
#include "support/FaultRunFixture.h"

namespace kova::test {
namespace {

using StopTest = FaultRunFixture;
using Clock = std::chrono::steady_clock;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The temporary folder of the runs holds nothing of theirs (script file,
// private folder of the range file).
void ExpectNoTemporaries(const std::string& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.front() == '{' || name.rfind("kovasplit-", 0) == 0) << "left in TMPDIR: " << name;
  }
}

// The end of a program asked to end: the signal's own status (the time
// limit's is 137), after the line that says what became of the database.
#define ExpectEndedBySigterm(code)                                            \
  do {                                                                        \
    const int status = (code);                                                \
    EXPECT_NE(status, 0) << Output();                                         \
    EXPECT_NE(status, 137) << "ended by the time limit\n" << Output();        \
    EXPECT_TRUE(Contains(Output(), "Arrêt demandé (signal 15)")) << Output(); \
  } while (0)

// SIGTERM a second after gfix began a forced shutdown that an attachment
// makes last five seconds: the program lets gfix finish, brings the database
// online, and only then ends. Checked once gfix would surely have finished,
// so that a shutdown completing after the program had ended would show.
TEST_F(StopTest, SigtermWhileGfixShutsDownLeavesTheDatabaseOnline) {
  auto attachment = DataMod().getNewConnexion(SysdbaRef(Central()));
  attachment->Open();
  WrapGfix("", "case \" $* \" in *\" -shut \"*) (sleep 1; kill -TERM $PPID) & ;; esac");
  const auto start = Clock::now();
  ExpectEndedBySigterm(Run("ALL", "complet", 120));
  const auto ended = Clock::now() - start;
  EXPECT_GE(ended, std::chrono::seconds(4)) << "the program did not wait for gfix\n" << Output();
  std::this_thread::sleep_until(start + std::chrono::seconds(8));
  attachment.reset();
  DataMod().FreeInfFDManager(SysdbaRef(Central()));

  EXPECT_TRUE(Online(Central())) << Output();
  EXPECT_TRUE(Contains(Output(), "Arrêt demandé (signal 15) : base centrale " + Central() + " en ligne"))
      << Output();
  // gfix shut the database down, then brought it online; nothing was copied.
  const std::string calls = Calls();
  const size_t shut = calls.find("gfix\t-shut ");
  ASSERT_NE(shut, std::string::npos) << calls;
  EXPECT_NE(calls.find("-online", shut), std::string::npos) << calls;
  EXPECT_FALSE(FileExists(CentralFolder() + "/ALL.ib.sav.tmp"));
  ExpectNoTemporaries(box_.Folder());

  // The journal stayed; the next run finds the database online and works.
  EXPECT_TRUE(FileExists(RunJournalPath(Central())));
  WrapGfix();
  EXPECT_EQ(Run("ALL", "complet"), 0) << Output();
  EXPECT_EQ(FtpFiles().size(), kAllStores.size());
  ExpectCleanCentral(true);
  // Its first restart after the shutdown is the central database's: the
  // working copy waits, not the central database's users.
  const std::string next = Calls().substr(calls.size());
  const size_t online = next.find("gfix\t-online", next.find("gfix\t-shut "));
  ASSERT_NE(online, std::string::npos) << next;
  EXPECT_TRUE(EndsWith(next.substr(online, next.find('\n', online) - online), Central())) << next;
}

// SIGTERM during the node registration: the shutdown never starts.
TEST_F(StopTest, SigtermBeforeTheShutdownPreventsIt) {
  WrapGfix();
  const std::string once = hooks_ / "stopped";
  WrapSymadmin("if [ ! -e '" + once + "' ]; then touch '" + once + "'; kill -TERM $PPID; sleep 1; fi");
  ExpectEndedBySigterm(Run("ALL", "complet", 120));
  EXPECT_FALSE(Contains(Calls(), "gfix\t")) << Calls();
  EXPECT_TRUE(Online(Central()));
  ExpectNoTemporaries(box_.Folder());

  // The lock files of a program that ended so stay, and serve the next run.
  EXPECT_EQ(Run("ALL", "complet"), 0) << Output();
  ExpectCleanCentral(true);
}

// A gfix that does not end is stopped at its time limit, and the step fails
// as a failed gfix. The database was never shut down: no restart is run nor
// claimed.
TEST_F(StopTest, GfixPastItsTimeLimitFailsTheStep) {
  WrapGfix("", "case \" $* \" in *\" -shut \"*) sleep 67.25 ;; esac");
  const auto start = Clock::now();
  EXPECT_EQ(Run("ALL", "complet", 120, {"KOVASPLIT_GFIXTIMEOUT=2"}), 8) << Output();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(40));
  EXPECT_TRUE(
      Contains(Output(),
               "Arrêt de la base et Copie de la base : [ERREUR] gfix -shut full -force 5 : Délai dépassé : "
               "process arrêté après 2000 ms"))
      << Output();
  EXPECT_FALSE(Contains(Output(), "Remise en ligne")) << Output();
  std::istringstream calls(Calls());
  std::string line;
  while (std::getline(calls, line)) EXPECT_FALSE(Contains(line, "-online")) << line;
  // The sleeping wrapper went with gfix's process group.
  EXPECT_EQ(RunProgram({"pgrep", "-f", "sleep 67.25"}), 1);
  ExpectCleanCentral(false);
}

// gfix stopped at its time limit while the server goes on with the forced
// shutdown (an attachment makes it last five seconds): the step fails, and
// the database, shut down once the server is done, is brought back online.
TEST_F(StopTest, ShutdownGoingOnAfterItsGfixWasStoppedIsUndone) {
  auto attachment = DataMod().getNewConnexion(SysdbaRef(Central()));
  attachment->Open();
  WrapGfix();
  EXPECT_EQ(Run("ALL", "complet", 120, {"KOVASPLIT_GFIXTIMEOUT=2"}), 8) << Output();
  attachment.reset();
  DataMod().FreeInfFDManager(SysdbaRef(Central()));
  EXPECT_TRUE(Contains(Output(), "Délai dépassé : process arrêté après 2000 ms")) << Output();
  EXPECT_TRUE(Contains(Output(), "Remise en ligne de la base centrale : [OK]")) << Output();
  EXPECT_FALSE(Contains(Output(), "Copie de la base...")) << Output();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  ExpectCleanCentral(false);
}

}  // namespace
}  // namespace kova::test
