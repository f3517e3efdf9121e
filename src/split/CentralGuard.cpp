// The split thread's guard of the central database: the time it spent
// offline, the journal of its run, and the last safeguard of a run
// (EnsureCentralOnline).
#include <unistd.h>

#include <chrono>
#include <exception>

#include "log/uLog.h"
#include "platform/DelphiDateTime.h"
#include "runsafety/DatabaseOnline.h"
#include "runsafety/ProcessStat.h"
#include "runsafety/RunJournal.h"
#include "split/uSplit.h"

namespace kova {

RunJournal RunJournalOf(const TSplitThread& thread) {
  RunJournal journal;
  journal.centralDatabase = thread.sORIGINE_IB();
  journal.pid = static_cast<long>(::getpid());
  journal.startTicks = ProcessStartTicks(journal.pid);
  try {
    journal.identity = DatabaseIdentity(journal.centralDatabase);
  } catch (const std::exception&) {
    // Without it the journal is trusted by its path, as an earlier one.
  }
  journal.workingCopy = thread.sCOPY_IB();
  journal.scriptFile = thread.sScriptFile();
  journal.stamp = FormatDateTime("yyyymmdd_hhnnss", thread.CreateTime());
  journal.stores = thread.ListBases();
  return journal;
}

void TSplitThread::CentralWentOffline() { FOfflineSince = std::chrono::steady_clock::now(); }

void TSplitThread::CentralBackOnline() {
  if (!FOfflineSince) return;
  FOffline += std::chrono::steady_clock::now() - *FOfflineSince;
  FOfflineSince.reset();
}

double TSplitThread::OfflineSeconds() const {
  auto offline = FOffline;
  if (FOfflineSince) offline += std::chrono::steady_clock::now() - *FOfflineSince;
  return std::chrono::duration<double>(offline).count();
}

void TSplitThread::EnsureCentralOnline() noexcept {
  if (FCentralLocked) {
    try {
      EndCentralBackupLock();
    } catch (...) {
      // A failing status callback must not stop the end of the run.
    }
  }
  if (!FCentralShutDown) return;
  try {
    PostStatus("Remise en ligne de la base centrale : [En Cours]");
    RestartResult restart = RestartDataBase(FORIGINE_IB);
    FCentralShutDown = !restart.online;
    if (restart.online) CentralBackOnline();
    // The run ended before its restart step: say so in the log as well.
    if (restart.online) {
      GLog.Log("Splittage", "Base centrale", "Remise en ligne : [OK] " + FORIGINE_IB, logWarning, true, 0,
               ltLocal);
      PostStatus("Remise en ligne de la base centrale : [OK]");
    } else {
      const std::string message = StillShutDownMessage(FORIGINE_IB, restart);
      GLog.Log("Splittage", "Base centrale", "Remise en ligne : [ERREUR] " + message, logCritical, true, 0,
               ltLocal);
      PostStatus("Remise en ligne de la base centrale : [ERREUR] " + message);
    }
  } catch (...) {
    // A failing status callback must not stop the end of the run.
  }
}

}  // namespace kova
