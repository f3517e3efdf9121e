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
// A mini run makes no working copy and takes the database's lock alone: two
// dossiers of one folder run mini splits side by side, each in its own run
// folder (RunWorkFolder.h).
//
// Ownership: the run controller holds the object until the split thread has
// ended. Threads: the window's thread. Failures: the constructor throws
// kova::Error when a lock is held by another run (the text names the
// database or the working copy) or a lock file cannot be used; it then holds
// none.
#pragma once

#include <optional>
#include <string>

#include "platform/FileLock.h"

namespace kova {

std::string RunLockPath(const std::string& file);

class RunLocks final {
 public:
  // `workingCopy` empty: the run makes none, only the database's lock is taken.
  RunLocks(const std::string& centralDatabase, const std::string& workingCopy);

  const std::string& WorkingCopy() const { return workingCopy_; }

 private:
  std::string workingCopy_;
  std::optional<FileLock> central_;
  std::optional<FileLock> copy_;
};

}  // namespace kova
