// The status command: "kovasplit --status ib=<base> [sender=<magasin|ALL>]"
// tells, for the stores of the dossier's catalogue (sender ALL, the default)
// or the one store named, whether each replicates since its seeding.
//
// It only reads: one attachment to the central database with one read-only
// transaction (the server refuses any change in it), the archives and run
// reports beside it, and the replication engine's file. No lock, no node, no
// monitoring entry of its own; the log gets its lines locally. For each store
// it prints a verdict line and a facts line on the standard output
// (StoreVerdict.h), and writes its JSON report,
// "kovasplit-status-<database file name>-<yyyymmdd_hhnnss>.json", in
// Report/ReportFolder, whose path is its last line.
//
// Exit codes: 0 every store asked about replicates and none has a known loss,
// 8 otherwise; 1 the parameters are not ib= and at most a sender=, 2 no such
// database file, 5 an empty sender or one the catalogue does not hold, 9 the
// settings file cannot be read or the central database cannot be read.
//
// Runs on the main thread, before and without any window. Failures are
// status lines "État : [ERREUR] ..." (standard error and the log) and exit 9.
#pragma once

#include <string>
#include <vector>

namespace kova {

// Runs the command on the parameters that follow "--status"; returns the
// exit code. The caller prints the usage for 1 and ends the logger.
int RunStatusCommand(const std::vector<std::string>& parameters);

// Status/SilenceMinutes: minutes without a heartbeat after which a store is
// "silencieux"; 60 when missing or not a positive number, a year at most.
int SilenceMinutesSetting();

}  // namespace kova
