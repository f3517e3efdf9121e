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
// Threads: any; no shared state. Failures: nothing is thrown; the outcome is
// in the result.
#pragma once

#include <string>
#include <vector>

namespace kova {

struct TGfixResult {
  std::vector<std::string> options;  // what gfix was asked, without the database
  int exitCode = -1;                 // -1: gfix could not be started
  std::string message;               // ExecAndWait's "Retour du process" or "Code" text
  std::string output;                // gfix's own words (output and errors), trimmed

  bool Ok() const { return exitCode == 0; }
  // One line for a status text or the log: the options, the message and
  // gfix's own words, e.g.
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

// Runs gfix with `options` followed by the database and waits for it.
TGfixResult RunGfix(const std::vector<std::string>& options, const std::string& databasePath);

}  // namespace kova
