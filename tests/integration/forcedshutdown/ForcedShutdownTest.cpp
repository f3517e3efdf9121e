// A complete run cut short while gfix shuts the central database down, with
// an attachment open, so that the forced shutdown lands seconds after it was
// asked for: whatever dies (the program, gfix, both) and whenever the next
// run starts (at once, or once the shutdown has landed), the central
// database never stays shut down with nothing left to bring it back: some
// time after the runs have ended it is online, or the run journal is still
// there for the next run, which then ends with it online.
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/Settings.h"
#include "runsafety/Gfix.h"
#include "runsafety/RunJournal.h"
#include "support/FaultRunFixture.h"
#include "support/PeerProcess.h"
#include "support/ScopedEnv.h"

namespace kova::test {
namespace {

// An attachment held open by isql until the test ends (or the server ends
// it at the forced shutdown).
class HeldAttachment {
 public:
  explicit HeldAttachment(const std::string& database)
      : user_("ISC_USER", std::string("SYSDBA")),
        password_("ISC_PASSWORD", SysdbaPassword()),
        isql_({"sh", "-c",
               "(echo 'SELECT 1 FROM RDB$DATABASE;'; sleep 600) | isql-fb -q '" +
                   ServerQualifiedDatabase(database) + "'"},
              "/dev/null") {}

 private:
  ScopedEnv user_;
  ScopedEnv password_;
  PeerProcess isql_;
};

struct KillCase {
  const char* name;
  // Shell text run by the gfix wrapper before the shutdown call: $PPID is
  // kovasplit, $$ the wrapper, which leads the process group of gfix.
  const char* beforeShutdown;
  bool nextRunAtOnce;  // or once the forced shutdown has surely landed
};

class ShutdownKillFixture : public FaultRunFixture {
 protected:
  // Waits until a user attachment other than the asking one is open.
  bool WaitForOtherAttachment() const {
    for (int i = 0; i < 100; ++i) {
      const std::string count = Query(Central(),
                                      "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0 AND "
                                      "MON$ATTACHMENT_ID <> CURRENT_CONNECTION");
      if (count != "0") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
};

using ShutdownSignalTest = ShutdownKillFixture;

class ForcedShutdownTest : public ShutdownKillFixture, public ::testing::WithParamInterface<KillCase> {};

TEST_P(ForcedShutdownTest, CentralDatabaseComesBack) {
  HeldAttachment attachment(Central());
  ASSERT_TRUE(WaitForOtherAttachment());
  WrapGfix("", std::string("case \" $* \" in *\" -shut \"*) ") + GetParam().beforeShutdown + " ;; esac");

  const int killed = Run("ALL", "complet", 120);
  EXPECT_NE(killed, 0) << Output();
  EXPECT_NE(killed, 124) << Output();
  if (!GetParam().nextRunAtOnce) std::this_thread::sleep_for(ShutdownSettle() + std::chrono::seconds(1));

  // The next run: a mini one at once (it touches the central database
  // without shutting it down), a complete one after the landing.
  WrapGfix();
  const std::string mode = GetParam().nextRunAtOnce ? "mini" : "complet";
  const int next = Run("ALL", mode);
  const std::string nextOutput = Output();
  // A shutdown still pending when a run ended would have landed by now.
  std::this_thread::sleep_for(std::chrono::seconds(15));
  EXPECT_TRUE(Online(Central()) || FileExists(RunJournalPath(Central())))
      << "the central database is shut down and no journal is left\n"
      << nextOutput;
  EXPECT_EQ(next, 0) << nextOutput;
  EXPECT_TRUE(Online(Central())) << nextOutput;

  if (mode == "mini") {
    EXPECT_EQ(Run("ALL", "complet"), 0) << Output();
    EXPECT_TRUE(Online(Central())) << Output();
  }
  EXPECT_FALSE(FileExists(RunJournalPath(Central())));
  // The log never said online while the database was not.
  const std::string log = box_.LocalLog();
  EXPECT_EQ(log.find("toujours arr"), std::string::npos) << log;
}

constexpr const char* kProgramKilled = "(sleep 1; kill -9 $PPID) &";
constexpr const char* kGfixKilled = "(sleep 1; kill -9 -$$) &";
constexpr const char* kBothTerminated = "(sleep 1; kill -15 $PPID; kill -15 -$$) &";
constexpr const char* kKilledBeforeGfix = "kill -9 $PPID; sleep 0.5";

INSTANTIATE_TEST_SUITE_P(
    Kills, ForcedShutdownTest,
    ::testing::Values(KillCase{"ProgramKilled_NextAtOnce", kProgramKilled, true},
                      KillCase{"ProgramKilled_NextAfterLanding", kProgramKilled, false},
                      KillCase{"GfixKilled_NextAtOnce", kGfixKilled, true},
                      KillCase{"GfixKilled_NextAfterLanding", kGfixKilled, false},
                      KillCase{"BothTerminated_NextAtOnce", kBothTerminated, true},
                      KillCase{"BothTerminated_NextAfterLanding", kBothTerminated, false},
                      KillCase{"KilledBeforeGfix_NextAtOnce", kKilledBeforeGfix, true},
                      KillCase{"KilledBeforeGfix_NextAfterLanding", kKilledBeforeGfix, false}),
    [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

// Both terminated: the program's last action waits for the shutdown to land
// before it brings the database online, so that its closing line is true.
TEST_F(ShutdownSignalTest, TerminatedDuringTheShutdownEndsOnline) {
  HeldAttachment attachment(Central());
  ASSERT_TRUE(WaitForOtherAttachment());
  WrapGfix("", std::string("case \" $* \" in *\" -shut \"*) ") + kBothTerminated + " ;; esac");
  const int code = Run("ALL", "complet", 120);
  EXPECT_NE(code, 0) << Output();
  EXPECT_NE(code, 137) << Output();
  std::this_thread::sleep_for(ShutdownSettle());
  EXPECT_TRUE(Online(Central()));
  const std::string log = box_.LocalLog();
  EXPECT_NE(log.find("(signal 15) : base centrale " + Central() + " en ligne"), std::string::npos) << log;
}

}  // namespace
}  // namespace kova::test
