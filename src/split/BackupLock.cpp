#include "split/BackupLock.h"

#include <atomic>
#include <exception>
#include <mutex>

#include "data/uDataMod.h"
#include "platform/Error.h"
#include "platform/Settings.h"
#include "platform/TextTrim.h"
#include "proc/uCommun.h"

namespace kova {
namespace {

// Held while a BEGIN or an END runs, and to read or change `held`.
std::timed_mutex lockMutex;
std::string held;  // guarded by lockMutex: the database whose lock this process began
std::atomic<bool> ending{false};

UnlockResult EndWithMutexHeld(const std::string& database) {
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

}  // namespace

void BeginBackupLock(const std::string& database) {
  std::lock_guard<std::timed_mutex> lock(lockMutex);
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
  std::lock_guard<std::timed_mutex> lock(lockMutex);
  return EndWithMutexHeld(database);
}

bool BackupLockHeld() {
  std::lock_guard<std::timed_mutex> lock(lockMutex);
  return !held.empty();
}

std::string EndBackupLockForEnd(std::chrono::milliseconds wait) noexcept {
  try {
    ending = true;
    std::unique_lock<std::timed_mutex> lock(lockMutex, std::defer_lock);
    if (!lock.try_lock_for(wait))
      return "[ERREUR] verrou de sauvegarde de la base centrale : opération en cours depuis plus de " +
             std::to_string(wait.count() / 1000) + " s, laissée à l'exécution suivante";
    if (held.empty()) return "";
    const std::string database = held;
    const UnlockResult result = EndWithMutexHeld(database);
    return result.unlocked ? "verrou de sauvegarde de la base " + database + " levé"
                           : "[ERREUR] verrou de sauvegarde de la base " + database +
                                 " toujours posé : " + result.message;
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
