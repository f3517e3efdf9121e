#include "runsafety/EndOnSignal.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "log/uLog.h"
#include "platform/Settings.h"
#include "runsafety/BackupLock.h"
#include "runsafety/DatabaseOnline.h"
#include "runsafety/Gfix.h"
#include "runsafety/RunJournal.h"
#include "runsafety/RunTemporaries.h"

namespace kova {
namespace {

// A program asked to end waits at most this long for a gfix under way.
constexpr int kMaxStopWaitSeconds = 60;

}  // namespace

bool EndRunOnSignal(int signalNumber) noexcept {
  bool stillOffline = false;
  try {
    // A gfix under way may be shutting the central database down: it is
    // let finish (or stopped) before the restart, which it would otherwise
    // undo; and no other gfix starts from here on.
    StopGfixForEnd(std::chrono::seconds(std::min(GfixTimeoutSeconds() + 5, kMaxStopWaitSeconds)));
    // A backup lock this process holds is ended, after a BEGIN or an END
    // under way (an END merging a large delta may take a while).
    const std::string unlock = EndBackupLockForEnd(std::chrono::seconds(kMaxStopWaitSeconds));
    RunJournal journal = ActiveRunJournal();
    const std::string central = journal.centralDatabase;
    std::string line = "Arrêt demandé (signal " + std::to_string(signalNumber) + ")";
    if (!unlock.empty()) line += " : " + unlock;
    if (!central.empty() && journal.backupLock == JournalLock::kHeld && unlock.rfind("[ERREUR]", 0) != 0) {
      // The journal stays for the working files; it no longer claims a lock
      // that the next run would end (by then it may be an operator's).
      journal.backupLock = JournalLock::kEnded;
      WriteRunJournal(journal);
    }
    // Only a run in the mode "shutdown" may have shut the central database down.
    if (!central.empty() && journal.backupLock == JournalLock::kNone) {
      // Online only once the header shows no shutdown; StopGfixForEnd has
      // let a forced shutdown of this run land first.
      const RestartResult restart = RestartDataBase(central);
      stillOffline = !restart.online;
      line += restart.online ? " : base centrale " + central + " en ligne"
                             : " : " + StillShutDownMessage(central, restart);
    }
    RemoveAllRunTemporaries();
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    GLog.Log("Splittage", "Arret", line, central.empty() && unlock.empty() ? logWarning : logCritical, true,
             0, ltBoth);
  } catch (...) {
    // The process ends all the same; the next run finds the journal.
  }
  return stillOffline;
}

}  // namespace kova
