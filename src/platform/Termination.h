// Ending the program when it is asked to (SIGTERM, SIGINT, SIGHUP), after a
// last action.
//
// The database client library catches SIGINT and SIGTERM for itself: it cuts
// its attachments and lets the program go on, so a program asked to stop
// would go on working on broken connections. InstallTerminationHandling takes
// these signals away from it: it blocks them in the calling thread, which
// every thread started later inherits (so call it first in main, before any
// thread exists), and starts a thread that waits for them. On the first one
// it runs `lastAction` on that thread while the others go on, then ends the
// process by the signal's default action (status 128 + the signal number for
// the caller). Child processes start with no signal blocked (proc/uCommun.h).
//
// Threads: call once, from main. Failures: throws kova::Error when the
// signals cannot be blocked or the thread cannot start. `lastAction` must not
// throw (what it throws is dropped).
#pragma once

#include <functional>

namespace kova {

void InstallTerminationHandling(std::function<void(int signalNumber)> lastAction);

// For a worker thread, at the points where it is about to start something
// new: once the program is ending, the thread stops there for good (the
// process ends soon after), so that nothing new starts in the meantime (no
// upload, no copy). Returns at once otherwise. Any thread.
void StopHereIfEnding();

// Ends the process with `code` at once, for the end of main once everything
// the program wrote is closed: the standard streams are flushed, but neither
// the exit handlers nor the libraries' destructors run. While a signal's last
// action runs, waits for it to end the process instead (StopHereIfEnding).
// Under the address sanitizer, checks for leaks first, as exit would.
[[noreturn]] void EndProcessNow(int code) noexcept;

}  // namespace kova
