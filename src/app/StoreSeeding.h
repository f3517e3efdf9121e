// When each store of a dossier was last seeded, and with which archive, as
// the complete runs left it: their archives beside the central database
// ("<store>_<yyyymmdd_hhnnss>.split", ArchiveRetention.h) and their JSON
// reports in the report folder (RunReport.h).
//
// A run's report that says a store's archive was shipped makes that run a
// seeding of the store, also once the archive is gone (Archive/KeepRuns); an
// archive beside the central database is one too unless its run's report
// says it was not shipped (a failed upload leaves the archive). Reports of
// mini runs, of another database, or that are no JSON report are left out;
// stores are matched by sender without regard to letter case.
//
// Reading only (directory listings and report files of at most 16 MiB).
// Plain functions on the calling thread; nothing throws: an unreadable
// report is skipped.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/DelphiDateTime.h"

namespace kova {

struct StoreSeeding {
  std::string stamp;    // the run's stamp, "yyyymmdd_hhnnss" (local time)
  TDateTime time = 0;   // the same as a date-time
  std::string archive;  // the archive's file name
  // Shipped according to the run's report; empty when no report tells.
  std::optional<bool> shipped;
  std::string report;  // the run report's path; empty when none tells
};

// The last seeding of each sender of `senders` that has one, keyed by the
// sender as `senders` spells it. `database`: the central database's path;
// `reportFolder` ends with "/".
std::map<std::string, StoreSeeding> LastSeedings(const std::string& database,
                                                 const std::vector<std::string>& senders,
                                                 const std::string& reportFolder);

// "yyyymmdd_hhnnss" as a date-time; false when the text is no such stamp.
bool StampToDateTime(const std::string& stamp, TDateTime& time);

}  // namespace kova
