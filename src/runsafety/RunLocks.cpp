/*
 * Takes the database's lock, then the working copy's if one is named, and throws when either is
 * already held.
 */
#include "runsafety/RunLocks.h"

#include "platform/Error.h"

namespace kova {

std::string RunLockPath(const std::string& file) { return file + ".kovasplit-lock"; }

RunLocks::RunLocks(const std::string& centralDatabase, const std::string& workingCopy)
    : workingCopy_(workingCopy) {
  central_ = FileLock::TryLock(RunLockPath(centralDatabase));
  if (!central_) throw Error("Une autre exécution travaille sur la base " + centralDatabase);
  if (workingCopy.empty()) return;
  copy_ = FileLock::TryLock(RunLockPath(workingCopy));
  // Throwing here destroys the central_ member already set, so no lock outlasts the failure.
  if (!copy_) throw Error("Une autre exécution utilise la copie de travail " + workingCopy);
}

}  // namespace kova
