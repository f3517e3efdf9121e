// Bringing a database back online: the one way the program does it, after
// the forced shutdown of the split and for the data module's own use.
//
// The central database is shut down (full shutdown) for as long as its copy
// takes; it must come back online whatever happens afterwards. RestartDataBase
// runs "gfix -online" and tries once more when that fails. gfix is not taken
// at its word: "gfix -online" also fails on a database that is already online
// (it was never shut down, or another program restarted it) and on one whose
// forced shutdown is still pending. Nor is an accepted attachment: a database
// whose forced shutdown has not landed yet accepts them. After each call the
// database's own header (data/DatabaseHeader.h) says whether it is shut down.
//
// A forced shutdown whose gfix did not end with 0 may land seconds after it
// (Gfix.h): whoever judges the database after such a gfix waits
// ShutdownSettle first. RestartDataBaseSettled is the form for a
// database whose shutdown may still be pending (the recovery of a killed run):
// it brings the database online, waits ShutdownSettle, and checks again.
//
// TSplitThread::EnsureCentralOnline (split/CentralGuard.cpp) is the run's
// last safeguard: the run calls it before it ends, and it restarts the
// central database when a shutdown was begun and no restart has run since,
// and ends a backup lock the copy step could not end.
//
// Threads: any (gfix itself is serialised by Gfix.h). Failures: nothing is
// thrown; the outcome is in the result.
#pragma once

#include <string>

namespace kova {

struct RestartResult {
  bool online = false;
  int attempts = 0;
  // The last gfix failure (GfixResult::Describe), or the attachment's
  // refusal after a gfix that reported success.
  std::string message;

  // True when the database was brought online (its header shows no shutdown).
  explicit operator bool() const { return online; }
};

// Brings `databasePath` online (the database file's path). Online means its
// header shows no shutdown after the call, whatever gfix said: a database
// that was online already is online.
RestartResult RestartDataBase(const std::string& databasePath);

// RestartDataBase, then ShutdownSettle later the header is read again;
// a shutdown that landed meanwhile is undone the same way, up to three
// rounds. Online only when the last check found it so.
RestartResult RestartDataBaseSettled(const std::string& databasePath);

// Whether the database's header shows a shutdown now; `error` gets why the
// header could not be read (the result is then true: not known to be online).
bool HeaderShowsShutdown(const std::string& databasePath, std::string& error);

// Whether the database accepts an attachment now (a shut-down database
// refuses it, one whose forced shutdown is pending still accepts it);
// `error` gets the refusal.
bool AcceptsAttachment(const std::string& databasePath, std::string& error);

// The plain words of a central database left shut down:
// "La base centrale <path> est toujours arrêtée après 2 tentatives de remise
// en ligne : <message>".
std::string StillShutDownMessage(const std::string& databasePath, const RestartResult& restart);

}  // namespace kova
