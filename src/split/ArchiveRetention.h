// How many runs' archives stay beside the central database.
//
// A complete run leaves one archive per store beside the central database,
// "<sender>_<yyyymmdd_hhnnss>.split", the stamp being the run's. They are
// kept so that a store can be uploaded again; with the setting
// Archive/KeepRuns=N (KOVASPLIT_KEEPRUNS) a successful complete run deletes,
// at its end, the archives of the dossier's stores whose stamp is not among
// the N most recent stamps there (its own included), each with a log line.
// 0, a missing or an unreadable value keeps every archive.
//
// Only the names of that shape whose sender is one of the dossier's stores
// are ever deleted: another dossier's archives in the same folder, files
// under a temporary name and everything else stay.
//
// Threads: plain functions, no shared state. Failures: a file that cannot be
// deleted is logged and kept; nothing throws.
#pragma once

#include <string>
#include <vector>

namespace kova {

// Archive/KeepRuns: the number of runs whose archives are kept; 0 for all.
int KeepRunsSetting();

// Whether `name` is an archive's file name, "<sender>_<yyyymmdd_hhnnss>.split"
// (the sender at least one character); sets its two parts when it is.
bool ParseArchiveName(const std::string& name, std::string& sender, std::string& stamp);

// The archives of one run: its stamp, its files (full paths) and their size.
struct RunArchives {
  std::string stamp;
  std::vector<std::string> files;
  long long bytes = 0;
};

// The archives in `folder` (ending with "/") of the stores `senders`, one
// entry per stamp, the most recent first.
std::vector<RunArchives> DossierArchives(const std::string& folder, const std::vector<std::string>& senders);

// Deletes the archives of the runs beyond the `keep` most recent stamps
// (nothing when `keep` is 0), logging each one; returns the deleted paths.
std::vector<std::string> DeleteOlderRunsArchives(const std::string& folder,
                                                 const std::vector<std::string>& senders, int keep);

}  // namespace kova
