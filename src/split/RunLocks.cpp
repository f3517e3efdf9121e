/*
 * Takes a run's locks in a fixed order and throws at the first one it cannot get; the members
 * already filled are destroyed as the constructor unwinds, so a refused run keeps none.
 */
#include "split/RunLocks.h"

#include "platform/Error.h"
#include "platform/FilePath.h"

namespace kova {

std::string RunLockPath(const std::string& file) { return file + ".kovasplit-lock"; }

RunLocks::RunLocks(const std::string& centralDatabase, const std::string& workingCopy,
                   const std::string& miniSplitFolder)
    : workingCopy_(workingCopy) {
  central_ = FileLock::TryLock(RunLockPath(centralDatabase));
  if (!central_) throw Error("Une autre exécution travaille sur la base " + centralDatabase);
  copy_ = FileLock::TryLock(RunLockPath(workingCopy));
  if (!copy_) throw Error("Une autre exécution utilise la copie de travail " + workingCopy);
  // Without a mini split folder two locks are enough, and miniSplit_ stays empty.
  if (miniSplitFolder.empty()) return;
  miniSplit_ = FileLock::TryLock(RunLockPath(FileDirOf(miniSplitFolder)));
  if (!miniSplit_) throw Error("Une autre exécution fait un mini splittage dans " + miniSplitFolder);
}

}  // namespace kova
