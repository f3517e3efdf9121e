// The last action of a process asked to end (SIGTERM, SIGINT, SIGHUP;
// platform/Termination.h), run on the termination thread while a run may
// have the central database shut down or under its backup lock.
//
// Threads: the termination thread. Failures: nothing is thrown.
#pragma once

namespace kova {

// Lets a gfix under way finish (or stops it, StopGfixForEnd), ends the backup
// lock this process holds (EndBackupLockForEnd), then brings back online the
// central database whose journal this process holds in the mode "shutdown"
// (the run may have shut it down and has not ended) and checks that its
// header shows no shutdown, removes the run's temporary files, tells the
// outcome on the standard error and in the log. The journal stays: the next
// run removes the working files. Returns true when the central database it
// brought back still shows a shutdown. Never throws.
bool EndRunOnSignal(int signalNumber) noexcept;

}  // namespace kova
