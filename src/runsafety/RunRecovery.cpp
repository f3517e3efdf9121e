#include "runsafety/RunRecovery.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "archive/BlockCache.h"
#include "env/SymmetricDS.Commun.h"
#include "log/uLog.h"
#include "platform/AtomicFile.h"
#include "platform/Error.h"
#include "platform/FileLock.h"
#include "platform/FilePath.h"
#include "platform/Settings.h"
#include "runsafety/BackupLock.h"
#include "runsafety/DatabaseOnline.h"
#include "runsafety/Gfix.h"
#include "runsafety/ProcessStat.h"
#include "runsafety/RunJournal.h"
#include "runsafety/RunLocks.h"
#include "runsafety/StoreNames.h"

namespace kova {
namespace {

const char* const kStatus = "Reprise après une exécution inachevée : ";

bool IsOwnedByLiveProcess(const RunJournal& journal) {
  return journal.pid > 0 && journal.startTicks != 0 && ProcessStartTicks(journal.pid) == journal.startTicks;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.tmp", upper-case hexadecimal: the
// name GetUniqueFileName gives the script file.
bool IsScriptFileName(const std::string& name) {
  static const std::string kShape = "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}.tmp";
  if (name.size() != kShape.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (kShape[i] != 'x' ? c != kShape[i] : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// The working copy the journal names, when it is one: "<name>.ib.sav.tmp" in
// the central database's folder. Empty otherwise.
std::string JournalWorkingCopy(const RunJournal& journal) {
  const std::string folder = FolderOf(journal.centralDatabase);
  const std::string name = FileNameOf(journal.workingCopy);
  if (FolderOf(journal.workingCopy) != folder || !name.ends_with(".ib.sav.tmp")) return {};
  if (name == FileNameOf(journal.centralDatabase)) return {};
  return journal.workingCopy;
}

// The files the journal's run may have left, limited to names that run
// makes: a journal never makes the recovery delete anything else. The
// working copy is left out when `withWorkingCopy` is false.
std::vector<std::string> LeftoverFiles(const RunJournal& journal, bool withWorkingCopy) {
  const std::string folder = FolderOf(journal.centralDatabase);
  std::vector<std::string> bases;  // names in `folder`
  const std::string workingCopy = JournalWorkingCopy(journal);
  // The working copy's compressed blocks go with it.
  if (withWorkingCopy && !workingCopy.empty()) {
    bases.push_back(FileNameOf(workingCopy));
    bases.push_back(FileNameOf(archive::BlockCachePath(workingCopy)));
  }
  // Store files carry the run's time stamp, which must be a real one: a
  // journal cannot make "MAG01_*" or another store's name match.
  if (IsRunStamp(journal.stamp)) {
    for (const auto& store : journal.stores) {
      if (!IsUsableStoreName(store)) continue;
      bases.push_back(store + "_" + journal.stamp + ".ib");
      bases.push_back(store + "_" + journal.stamp + ".inf");
      bases.push_back(store + "_" + journal.stamp + ".split");
    }
  }
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder.empty() ? "." : folder, ec)) {
    const std::string name = entry.path().filename().string();
    for (const auto& base : bases) {
      // A finished archive is kept; its half-written form is not.
      const bool whole = name == base && !base.ends_with(".split");
      if (whole || IsTemporarySiblingOf(name, base)) files.push_back(folder + name);
    }
  }
  // The script file: a "{GUID}.tmp" of this program's temporary folder.
  if (FolderOf(journal.scriptFile) == GetTempDir() && IsScriptFileName(FileNameOf(journal.scriptFile)))
    files.push_back(journal.scriptFile);
  return files;
}

// Waits until the shutdown gfix the journal names is gone; one that still
// runs after the gfix time limit and the forced shutdown's delay is killed
// with what it started (it leads its own process group). Returns a line for
// the log when there was one to wait for.
std::string WaitForJournalGfix(const RunJournal& journal) {
  if (journal.gfixPid <= 0 || journal.gfixStartTicks == 0) return {};
  // A zombie (an orphan its new parent has not reaped yet) has ended.
  const auto alive = [&] {
    return ProcessStartTicks(journal.gfixPid) == journal.gfixStartTicks && !IsZombie(journal.gfixPid);
  };
  if (!alive()) return {};
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(GfixTimeoutSeconds()) + ShutdownSettle();
  while (alive() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (!alive()) return "gfix de l'exécution inachevée (pid " + std::to_string(journal.gfixPid) + ") attendu";
  ::kill(-static_cast<pid_t>(journal.gfixPid), SIGKILL);
  ::kill(static_cast<pid_t>(journal.gfixPid), SIGKILL);
  return "gfix de l'exécution inachevée (pid " + std::to_string(journal.gfixPid) + ") arrêté après " +
         std::to_string(GfixTimeoutSeconds()) + " s";
}

}  // namespace

void RecoverInterruptedRun(const std::string& centralDatabase, const std::string& ownWorkingCopy,
                           const std::function<void(const std::string&)>& status) {
  RunJournal journal;
  if (!ReadRunJournal(centralDatabase, journal)) return;
  if (IsOwnedByLiveProcess(journal))
    throw Error("Une autre exécution (pid " + std::to_string(journal.pid) + ") travaille sur la base " +
                centralDatabase);

  status(std::string(kStatus) + "[En Cours]");
  const auto fail = [&](const std::string& message) {
    GLog.Log("Splittage", "Reprise", std::string(kStatus) + "[ERREUR] " + message, logCritical, true, 0,
             ltBoth);
    return Error(message);
  };
  // The journal acts only on the database it was written for: a file put in
  // its place since (a restored dossier) keeps whatever state it has.
  std::string other;
  if (!journal.identity.empty()) {
    std::string identity;
    try {
      identity = DatabaseIdentity(centralDatabase);
    } catch (const std::exception& e) {
      identity = e.what();
    }
    if (identity != journal.identity)
      other =
          " ; le journal est celui d'une autre base (fichier remplacé depuis) : base centrale laissée telle "
          "quelle";
  }
  std::string unlocked;
  if (other.empty() && journal.backupLock == JournalLock::kHeld) {
    // The killed run may have left its backup lock on.
    const UnlockResult unlock = EndBackupLock(centralDatabase);
    if (!unlock.unlocked)
      throw fail("La base centrale " + centralDatabase +
                 " est toujours verrouillée pour sauvegarde : " + unlock.message);
    if (unlock.ended) unlocked = ", verrou de sauvegarde levé";
  }
  // Only a run in the mode "shutdown" shuts the central database down. Its
  // gfix may outlive it, and the forced shutdown may land after the gfix is
  // gone: the database is judged only after both.
  if (other.empty() && journal.backupLock == JournalLock::kNone) {
    RestartResult restart;
    if (journal.gfixEnded) {
      restart = RestartDataBase(centralDatabase);
    } else {
      const std::string waited = WaitForJournalGfix(journal);
      if (!waited.empty())
        GLog.Log("Splittage", "Reprise", std::string(kStatus) + waited, logWarning, true, 0, ltLocal);
      // A header that shows the shutdown has it landed already.
      std::string state;
      if (!HeaderShowsShutdown(centralDatabase, state)) std::this_thread::sleep_for(ShutdownSettle());
      restart = RestartDataBaseSettled(centralDatabase);
    }
    if (!restart.online) throw fail(StillShutDownMessage(centralDatabase, restart));
  }

  // The killed run's working copy may have become another run's since (a
  // dossier of the same folder run with the same sender): it goes only
  // under that working copy's lock.
  std::optional<FileLock> workingCopyLock;
  std::string kept;
  const std::string workingCopy = JournalWorkingCopy(journal);
  bool withWorkingCopy = workingCopy == ownWorkingCopy;
  if (!workingCopy.empty() && !withWorkingCopy) {
    try {
      workingCopyLock = FileLock::TryLock(RunLockPath(workingCopy));
    } catch (const Error& e) {
      kept = " ; copie de travail " + workingCopy + " conservée : " + e.what();
    }
    withWorkingCopy = workingCopyLock.has_value();
    if (!withWorkingCopy && kept.empty())
      kept = " ; copie de travail " + workingCopy + " conservée : une autre exécution l'utilise";
  }

  std::string removed;
  std::string failed;
  int count = 0;
  for (const auto& file : LeftoverFiles(journal, withWorkingCopy)) {
    std::error_code ec;
    if (std::filesystem::remove(file, ec)) {
      removed += (removed.empty() ? "" : ", ") + file;
      ++count;
    } else if (ec) {
      failed += (failed.empty() ? "" : ", ") + file + " (" + ec.message() + ")";
    }
  }
  ::unlink(RunJournalPath(centralDatabase).c_str());

  const std::string central = other.empty() ? "base centrale en ligne" : "base centrale laissée telle quelle";
  std::string line = "Exécution inachevée (pid " + std::to_string(journal.pid) + ") sur " + centralDatabase +
                     " : " + central + unlocked +
                     " ; fichiers supprimés : " + (removed.empty() ? "aucun" : removed);
  if (!failed.empty()) line += " ; non supprimés : " + failed;
  line += kept + other;
  GLog.Log("Splittage", "Reprise", line, failed.empty() && other.empty() ? logWarning : logError, true, 0,
           ltBoth);
  status(std::string(kStatus) + "[OK] " + central + unlocked + ", " + std::to_string(count) +
         " fichier(s) de travail supprimé(s)");
}

}  // namespace kova
