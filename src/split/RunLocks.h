// One run per dossier: the locks a run holds from before it first touches
// the central database (attachment count, node registration, recovery of a
// killed run) to its end.
//
// Two lock files (FileLock): "<central database>.kovasplit-lock" beside the
// central database, so that two runs on one dossier never overlap (the
// second would register nodes, shut the database down under the first one's
// copy, or bring it online while it is copied), and
// "<working copy>.kovasplit-lock" in the working copy's folder, so that two
// dossiers of one folder run with the same sender never share a working copy.
// A mini split takes a third, "<folder>/splits.kovasplit-lock" beside the
// mini split's working folder: the dossiers of one folder share that folder
// and the extract files in it, so that two mini splits there at once would
// ship one dossier's parameter rows to the other's stores.
//
// Ownership: the run controller holds the object until the split thread has
// ended. Threads: the window's thread. Failures: the constructor throws
// kova::Error when a lock is held by another run (the text names the
// database, the working copy or the mini split's folder) or a lock file
// cannot be used; it then holds none.
#pragma once

#include <optional>
#include <string>

#include "platform/FileLock.h"

namespace kova {

std::string RunLockPath(const std::string& file);

class RunLocks final {
 public:
  // `miniSplitFolder`: the mini split's working folder, empty for a
  // complete split.
  RunLocks(const std::string& centralDatabase, const std::string& workingCopy,
           const std::string& miniSplitFolder = "");

  const std::string& WorkingCopy() const { return workingCopy_; }

 private:
  std::string workingCopy_;
  std::optional<FileLock> central_;
  std::optional<FileLock> copy_;
  std::optional<FileLock> miniSplit_;
};

}  // namespace kova
