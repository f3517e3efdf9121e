#include "runsafety/BackupLock.h"

#include <atomic>
#include <exception>

#include "data/uDataMod.h"
#include "platform/Error.h"
#include "platform/Mutex.h"
#include "platform/Settings.h"
#include "platform/TextTrim.h"
#include "proc/uCommun.h"

namespace kova {
namespace {

// Held while a BEGIN or an END runs, and to read or change `held`.
TimedMutex lockMutex;
std::string held KOVA_GUARDED_BY(lockMutex);  // the database whose lock this process began
std::atomic<bool> ending{false};

UnlockResult EndWithMutexHeld(const std::string& database) KOVA_REQUIRES(lockMutex) {
  UnlockResult result;
  try {
    if (DataMod().BackupState(database) != 0) {
      try {
        DataMod().EndBackup(database);
        result.ended = true;
      } catch (const std::exception& e) {
        // Judged by the state below: another program may have ended it.
        result.message = e.what();
      }
    }
    result.unlocked = DataMod().BackupState(database) == 0;
  } catch (const std::exception& e) {
    result.message = e.what();
  }
  if (result.unlocked) {
    result.message.clear();
    if (held == database) held.clear();
  } else if (result.message.empty()) {
    result.message = "la base est toujours en mode sauvegarde";
  }
  return result;
}

// The closing line's text for the lock this process holds, ended now; ""
// when it holds none.
std::string EndHeldLock() KOVA_REQUIRES(lockMutex) {
  if (held.empty()) return "";
  const std::string database = held;
  const UnlockResult result = EndWithMutexHeld(database);
  return result.unlocked
             ? "verrou de sauvegarde de la base " + database + " levé"
             : "[ERREUR] verrou de sauvegarde de la base " + database + " toujours posé : " + result.message;
}

}  // namespace

void BeginBackupLock(const std::string& database) {
  TimedMutexLock lock(lockMutex);
  if (ending) throw Error("Arrêt du programme demandé : verrou de sauvegarde non posé");
  const int before = DataMod().BackupState(database);
  try {
    DataMod().BeginBackup(database);
  } catch (...) {
    // The lock may have taken effect although the client saw an error (a
    // connection lost on the answer): a database that had none and shows
    // one now (or cannot tell) is this process's to end.
    int after = -1;
    try {
      after = DataMod().BackupState(database);
    } catch (...) {
    }
    if (before == 0 && after != 0) held = database;
    throw;
  }
  held = database;
}

UnlockResult EndBackupLock(const std::string& database) {
  TimedMutexLock lock(lockMutex);
  return EndWithMutexHeld(database);
}

bool BackupLockHeld() {
  TimedMutexLock lock(lockMutex);
  return !held.empty();
}

std::string EndBackupLockForEnd(std::chrono::milliseconds wait) noexcept {
  try {
    ending = true;
    if (!lockMutex.TryLockFor(wait))
      return "[ERREUR] verrou de sauvegarde de la base centrale : opération en cours depuis plus de " +
             std::to_string(wait.count() / 1000) + " s, laissée à l'exécution suivante";
    std::string line;
    try {
      line = EndHeldLock();
    } catch (...) {
      lockMutex.Unlock();
      throw;
    }
    lockMutex.Unlock();
    return line;
  } catch (...) {
    return "[ERREUR] verrou de sauvegarde de la base centrale : fin impossible";
  }
}

GfixResult FixUpCopy(const std::string& copy) {
  GfixResult result;
  result.tool = "nbackup";
  result.options = {"-F"};
  const std::string program = NbackupPath();
  if (!FirebirdToolTrusted(program, result)) return result;
  ExecOptions exec;
  exec.Environment = FirebirdToolEnvironment();
  exec.Timeout = std::chrono::seconds(GfixTimeoutSeconds());
  std::string output;
  result.exitCode = ExecAndWait(program, {"-F", copy}, false, "", true, 100, result.message, exec, &output);
  result.output = Trim(output, kControlsAndSpace);
  return result;
}

}  // namespace kova
