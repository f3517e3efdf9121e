// The shutdown and copy step in the copy mode "backuplock": the central
// database stays online, every attachment goes on working, and its file is
// copied under a backup lock (BackupLock.h), which is ended on every path
// before the copy is fixed up into a normal database.
//
// What was committed before the lock began is in the copy; what is committed
// while it is copied is not (it waits in the delta file, merged back into the
// central database at the end of the lock). Transactions under way at the
// lock are not committed in the copy, as with a shutdown.
#include <filesystem>

#include "log/uLog.h"
#include "platform/Error.h"
#include "platform/IniFile.h"
#include "platform/TextCase.h"
#include "runsafety/BackupLock.h"
#include "runsafety/RunJournal.h"
#include "split/uSplit.h"

namespace kova {
namespace {

const char* const kStepFailure = "Verrouillage de la base et Copie de la base : [ERREUR] ";

}  // namespace

bool ParseCopyMode(const std::string& text, DatabaseCopyMode& mode) {
  if (SameTextAscii(text, "shutdown")) {
    mode = DatabaseCopyMode::kShutdown;
    return true;
  }
  if (SameTextAscii(text, "backuplock")) {
    mode = DatabaseCopyMode::kBackupLock;
    return true;
  }
  return false;
}

bool TSplitThread::EndCentralBackupLock() {
  const UnlockResult unlock = EndBackupLock(FORIGINE_IB);
  if (!unlock.unlocked) {
    // Left on, the lock grows the delta file with every change: the journal
    // keeps it for the next run, and the operator must know.
    GLog.Log("Splittage", "Base centrale",
             "Déverrouillage : [ERREUR] " + FORIGINE_IB + " toujours verrouillée : " + unlock.message,
             logCritical, true, 0, ltLocal);
    PostStatus("Déverrouillage de la base : [ERREUR] " + unlock.message);
    return false;
  }
  FCentralLocked = false;
  // The journal stays for the working files; it no longer claims a lock
  // that the next run would end (by then it may be an operator's).
  RunJournal journal = RunJournalOf(*this);
  journal.backupLock = JournalLock::kEnded;
  try {
    WriteRunJournal(journal);
  } catch (const std::exception& e) {
    GLog.Log("Splittage", "Journal", e.what(), logWarning, true, 0, ltLocal);
  }
  PostStatus("Déverrouillage de la base : [OK]");
  return true;
}

void TSplitThread::CopyUnderBackupLock() {
  try {
    PostStatus("Verrouillage de la base...");
    std::error_code ignored;
    std::filesystem::remove(FCOPY_IB, ignored);  // a leftover of an earlier run

    // From here on the central database may be locked: the journal lets the
    // next run end the lock if this one is killed.
    RunJournal journal = RunJournalOf(*this);
    journal.backupLock = JournalLock::kHeld;
    WriteRunJournal(journal);
    try {
      BeginBackupLock(FORIGINE_IB);
    } catch (...) {
      if (BackupLockHeld()) {
        // The lock took effect all the same: it is ended below, and the
        // journal keeps "held" until then.
        FCentralLocked = true;
        FBackupLockBegun = true;
      } else {
        // Nothing was locked (an operator's lock may be on): the journal
        // must not make the next run end it.
        journal.backupLock = JournalLock::kEnded;
        WriteRunJournal(journal);
      }
      throw;
    }
    FCentralLocked = true;
    FBackupLockBegun = true;
    CopyToWorkingCopy();
  } catch (const std::exception& e) {
    PostStatus(kStepFailure + std::string(e.what()));
    ++FnbError;
    if (FCentralLocked) EndCentralBackupLock();
    return;
  }

  if (!EndCentralBackupLock()) {
    ++FnbError;
    return;
  }
  // The copy still carries the lock in its header.
  const GfixResult fixup = FixUpCopy(FCOPY_IB);
  if (!fixup.Ok()) {
    PostStatus(kStepFailure + fixup.Describe());
    ++FnbError;
    return;
  }
  PostStatus("Verrouillage de la base et Copie de la base : [OK]");
}

}  // namespace kova
