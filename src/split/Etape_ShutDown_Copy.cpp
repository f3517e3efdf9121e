// Database shutdown and copy step: the central database is shut down with
// gfix (which ends every attachment, the replication server's included) and
// copied to the working copy. The copy is made only once gfix has reported
// the shutdown: a database that may still be online is never copied, since
// its file could change while it is read. In the copy mode "backuplock" the
// central database stays online and is copied under a backup lock instead
// (CopyUnderBackupLock.cpp).
#include <chrono>
#include <filesystem>
#include <thread>

#include "data/DatabaseHeader.h"
#include "log/uLog.h"
#include "platform/Settings.h"

#include "platform/Error.h"
#include "platform/FileCopy.h"
#include "runsafety/DatabaseOnline.h"
#include "runsafety/Gfix.h"
#include "runsafety/RunJournal.h"
#include "split/uSplit.h"

namespace kova {

void TSplitThread::CopyToWorkingCopy() {
  PostStatus("Copie de la base...");
  std::filesystem::path folder = std::filesystem::path(FCOPY_IB).parent_path();
  std::error_code ec;
  if (!folder.empty() && !std::filesystem::create_directories(folder, ec) && ec) {
    throw Error("Cannot create the folder", folder.string(), ec.message());
  }
  CopyMethod method = CopyMethod::kBytes;
  const auto start = std::chrono::steady_clock::now();
  const std::uint64_t bytes = KernelCopyFile(FORIGINE_IB, FCOPY_IB, &method);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  GLog.Log("Splittage", "Copie",
           "Copie de la base centrale " + std::string(CopyMethodText(method)) + " : " +
               std::to_string(bytes) + " octets en " + std::to_string(ms) + " ms",
           logInfo, true, 0, ltLocal);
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

    // The database's own header judges the shutdown: it must be readable
    // before anything is shut down.
    ReadDatabaseHeader(FORIGINE_IB);
    // From here on the central database may be shut down: the journal lets
    // the next run bring it back if this one is killed, and names the gfix,
    // which may outlive the program.
    WriteRunJournal(RunJournalOf(*this));
    // New attachments are refused from the start of gfix on.
    CentralWentOffline();
    GfixResult shutdown =
        RunGfix(GfixShutdownOptions(), FORIGINE_IB, std::chrono::seconds(GfixTimeoutSeconds()),
                [](long pid) { NoteJournalGfix(pid); });
    NoteJournalGfixEnded();
    // Shut down is what the header shows once gfix has ended (and, after a
    // gfix that did not end with 0, once the forced shutdown's delay has
    // passed: RunGfix waits it out). A header that cannot be read counts as
    // shut down, so that the end of the run brings the database back. Until a
    // restart has run, EnsureCentralOnline brings it back if the run ends
    // early. A database whose header shows no shutdown was not shut down, and
    // no restart is claimed for it.
    std::string state;
    FCentralShutDown = HeaderShowsShutdown(FORIGINE_IB, state);
    // gfix said the shutdown took effect: give the header the same margin.
    const auto deadline = std::chrono::steady_clock::now() + ShutdownSettle();
    while (shutdown.Ok() && !FCentralShutDown && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      FCentralShutDown = HeaderShowsShutdown(FORIGINE_IB, state);
    }
    if (!FCentralShutDown) FOfflineSince.reset();  // it never went offline
    if (!shutdown.Ok())
      throw Error(shutdown.Describe() + (FCentralShutDown ? "" : " ; base centrale en ligne"));
    if (!FCentralShutDown)
      throw Error("gfix -shut : la base " + FORIGINE_IB + " ne montre aucun arrêt ; elle n'est pas copiée");
    // A header that could not be read cannot be copied either.
    ReadDatabaseHeader(FORIGINE_IB);

    CopyToWorkingCopy();
    PostStatus("Arrêt de la base et Copie de la base : [OK]");
  } catch (const std::exception& e) {
    PostStatus(std::string("Arrêt de la base et Copie de la base : [ERREUR] ") + e.what());
    ++FnbError;
  }
}

}  // namespace kova
