// The recovery of a run killed on a central database, from the journal it
// left (RunJournal.h, which tells what the recovery does and what a journal
// may make it delete): the next run calls RecoverInterruptedRun under its run
// locks (RunLocks.h), before it first opens the central database.
//
// Threads: the window's thread. Failures: RecoverInterruptedRun throws
// kova::Error (see below).
#pragma once

#include <functional>
#include <string>

namespace kova {

// Cleans up after a run killed on `centralDatabase`; does nothing when there
// is no journal. `ownWorkingCopy` is the working copy of the calling run,
// whose lock it holds. `status` receives the status lines, the log one line.
// Throws kova::Error when the journal's owner still runs (two runs must not
// work on one database), when the journal is refused or cannot be read, or
// when the central database stays shut down or locked.
void RecoverInterruptedRun(const std::string& centralDatabase, const std::string& ownWorkingCopy,
                           const std::function<void(const std::string&)>& status);

}  // namespace kova
