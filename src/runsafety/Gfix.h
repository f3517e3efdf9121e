// gfix, the database server's maintenance tool, run on one database: the
// shutdown before the central database is copied, the restart of the central
// database and of its working copy, and the sweep of the working copy.
//
// The program is the GfixPath setting. The database is named server-qualified
// ("localhost/3050:/path"), so that gfix works through the server that owns
// the file. The administrator's name and password reach gfix through ISC_USER
// and ISC_PASSWORD in its environment, never on its command line. Paths with
// blanks or quotes are one argument (no shell is involved).
//
// A gfix that every account may change (platform/FileTrust.h) is not started:
// the result is then a failure (-1) whose message says so.
//
// Every call has a time limit (setting Database/GfixTimeout): gfix and what
// it started are then stopped, and the call fails like a failed gfix. The
// server goes on with a forced shutdown whose gfix is gone: it lands when its
// delay has passed, and until then the database still accepts attachments,
// shows no shutdown on its header and refuses "gfix -online" ("Target
// shutdown mode is invalid"). A shutdown call that did not end with 0
// (failed, timed out, stopped, killed by a signal) therefore returns only
// once the forced shutdown's delay and a margin have passed
// (ShutdownSettle), so that what the database then shows is its outcome.
//
// A gfix that shuts the central database down or brings it back online must
// not be cut short by the end of the program: a forced shutdown left running
// would complete after the program had brought the database online, and
// leave it shut down. The last action of a program asked to end therefore
// calls StopGfixForEnd, which waits for the gfix under way (or stops it) and
// lets no other thread start one.
//
// Threads: any; the gfix under way and the stop are process-wide state,
// guarded by a mutex in Gfix.cpp. Failures: nothing is thrown; the outcome is
// in the result.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kova {

struct GfixResult {
  std::string tool = "gfix";         // the tool's name in Describe (nbackup for the fix-up)
  std::vector<std::string> options;  // what gfix was asked, without the database
  int exitCode = -1;                 // -1: gfix could not be started (or was refused)
  std::string message;               // ExecAndWait's "Retour du process" or "Code" text
  std::string output;                // gfix's own words (output and errors), trimmed

  bool Ok() const { return exitCode == 0; }
  // One line for a status text or the log: the tool, the options, the
  // message and the tool's own words, e.g.
  //   gfix -online : Retour du process : "1" - Target shutdown mode is invalid ...
  std::string Describe() const;
};

// Options of the forced shutdown: no attachment is left and none is accepted
// until the restart ("full": not even the administrator's, so that nothing can
// write to the file while it is copied).
const std::vector<std::string>& GfixShutdownOptions();
// Options of the restart.
const std::vector<std::string>& GfixOnlineOptions();
// Options of the sweep: the record versions no transaction can see any more
// are removed, and the transaction counters are brought forward.
const std::vector<std::string>& GfixSweepOptions();

// "localhost/3050:" + path, the name gfix is given.
std::string ServerQualifiedDatabase(const std::string& databasePath);

// What a Firebird tool run on a database (gfix, nbackup) gets in its
// environment: the administrator's credentials, and a UTF-8 locale, since the
// tools read a database's file name in their locale's character set and ours
// are UTF-8 (with no locale set, an accented path is refused as "Bad
// international character").
std::vector<std::string> FirebirdToolEnvironment();

// Whether `program` (gfix, nbackup) may be started with the administrator's
// password: false when every account may change it (platform/FileTrust.h),
// and then `result.message` says so.
bool FirebirdToolTrusted(const std::string& program, GfixResult& result);

// How long a forced shutdown whose gfix is gone may still take to land: its
// delay and a margin. Only once that much time has passed since the gfix
// ended does the database's header tell whether it is shut down.
std::chrono::seconds ShutdownSettle();

// Runs gfix with `options` followed by the database and waits for it. Once
// StopGfixForEnd has begun, a call from any other thread starts nothing and
// fails at once.
GfixResult RunGfix(const std::vector<std::string>& options, const std::string& databasePath);
// The same with its own time limit instead of the setting's.
GfixResult RunGfix(const std::vector<std::string>& options, const std::string& databasePath,
                   std::chrono::seconds limit);
// The same, telling `started` the gfix process's pid as soon as it runs (the
// run journal records it, so that a recovery waits for a gfix that outlived
// its program). `started` is called on the calling thread and must not throw.
GfixResult RunGfix(const std::vector<std::string>& options, const std::string& databasePath,
                   std::chrono::seconds limit, const std::function<void(long)>& started);

// From now on only the calling thread may start gfix. A gfix started by
// another thread and still running is waited for up to `wait`; then it is
// killed with its process group. Returns once its caller has reaped it (and,
// for a shutdown, let the forced shutdown's delay pass), or some seconds after
// the kill. Never throws.
void StopGfixForEnd(std::chrono::milliseconds wait) noexcept;

}  // namespace kova
