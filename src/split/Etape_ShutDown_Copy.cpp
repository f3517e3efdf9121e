// Database shutdown and copy step: the central database is shut down with
// gfix (which ends every attachment, the replication server's included) and
// copied to the working copy. The copy is made only once gfix has reported
// the shutdown: a database that may still be online is never copied, since
// its file could change while it is read. In the copy mode "backuplock" the
// central database stays online and is copied under a backup lock instead
// (Etape_BackupLock_Copy.cpp).
#include <filesystem>

#include "platform/Error.h"
#include "platform/FileCopy.h"
#include "split/CentralGuard.h"
#include "split/Gfix.h"
#include "split/RunJournal.h"
#include "split/uSplit.h"

namespace kova {

void TSplitThread::CopyToWorkingCopy() {
  PostStatus("Copie de la base...");
  std::filesystem::path folder = std::filesystem::path(FCOPY_IB).parent_path();
  std::error_code ec;
  if (!folder.empty() && !std::filesystem::create_directories(folder, ec) && ec) {
    throw Error("Cannot create the folder", folder.string(), ec.message());
  }
  KernelCopyFile(FORIGINE_IB, FCOPY_IB);
}

void TSplitThread::Etape_ShutDown_Copy() {
  if (FCopyMode == DatabaseCopyMode::kBackupLock) {
    CopyUnderBackupLock();
    return;
  }
  try {
    PostStatus("Arrêt de la base...");
    std::error_code ignored;
    std::filesystem::remove(FCOPY_IB, ignored);  // a leftover of an earlier run

    // From here on the central database may be shut down: the journal lets
    // the next run bring it back if this one is killed.
    WriteRunJournal(RunJournalOf(*this));
    // New attachments are refused from the start of gfix on.
    CentralWentOffline();
    GfixResult shutdown = RunGfix(GfixShutdownOptions(), FORIGINE_IB);
    // Shut down is what gfix reported, or what the database shows after a
    // failed or stopped gfix; until a restart has run, EnsureCentralOnline
    // brings it back if the run ends early. A database that accepts
    // attachments was not shut down, and no restart is claimed for it.
    std::string refusal;
    if (shutdown.Ok() || !AcceptsAttachment(FORIGINE_IB, refusal)) FCentralShutDown = true;
    if (!FCentralShutDown) FOfflineSince.reset();  // it never went offline
    if (!shutdown.Ok()) throw Error(shutdown.Describe());

    CopyToWorkingCopy();
    PostStatus("Arrêt de la base et Copie de la base : [OK]");
  } catch (const std::exception& e) {
    PostStatus(std::string("Arrêt de la base et Copie de la base : [ERREUR] ") + e.what());
    ++FnbError;
  }
}

}  // namespace kova
