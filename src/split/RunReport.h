// The run report: what a complete or mini run did for each store, and what
// it cost, in a few lines that the console view prints, the window shows and
// the log records at the end of the run.
//
//   Rapport - MAG01 : MAG01_20240102_030405.split, 52428800 octets, compression 4,2 s, dépôt [OK]
//   Rapport - MAG02 : non expédié (Récupération des ID : [ERREUR] 3)
//   Rapport - MAG09 : non traité (Contrôle de l'espace disque : Espace disque insuffisant ...)
//   Rapport - total : 3 magasin(s), 1 expédié(s), durée 83,2 s, 812,4 Mio écrits, base centrale hors ligne
//   12,4 s
//
// "non traité": the run ended before the store's turn; the step that ended
// it and its message follow in brackets ("<step> : <message>", the status
// line without its "[ERREUR]") when the run posted one. The central database's
// offline time is the time it spent shut down by this run (0 in the copy mode
// "backuplock" and in mode mini); "(toujours arrêtée)" follows it when the
// run could not bring it back.
//
// The same record, with what the run did to the central database and how it
// ended, is the run's machine-readable report: a JSON file per run
// (RunReportJson, WriteRunReportFile; its keys are listed in the README).
//
// A run that a signal ends writes the same file: the window's thread names it
// as soon as the run's stamp is known (SetSignalReportTarget), the split
// thread hands over a copy of its record at each status line and store
// outcome (PublishRunReport), and the termination thread writes the last
// copy (WriteRunReportOnSignal) once the central database is back online.
//
// Threads: a RunReport belongs to the split thread; the lines and the record
// are read by the window's thread in the end-of-run event, once the thread's
// work is over. The three functions of the signal's report may be called
// from any thread.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace kova {

struct StoreReport {
  std::string sender;
  std::string archive;          // the archive's file name; empty when none was made
  long long size = -1;          // the archive's size in bytes
  double packSeconds = -1;      // the time its packing took
  long long bytesWritten = -1;  // what the program wrote to disk for it; -1 not known
  bool shipped = false;         // uploaded and checked on the server
  std::string result;  // "dépôt [OK]", "dépôt [ERREUR] ...", "non expédié (...)"; empty: not reached
  // The step that kept the store from being shipped ("Récupération des ID",
  // "Dépot FTP", ...) and its message; both empty when it was shipped. A
  // store the run never reached gets the step that ended the run.
  std::string failedStep;
  std::string failure;
};

// A status line "<step> : [ERREUR] <message>" cut in its two parts; a text
// without the marker is all message, the step then being `defaultStep`.
struct StepFailure {
  std::string step;
  std::string message;
};
StepFailure SplitErrorStatus(const std::string& text, const std::string& defaultStep);

// What a run did besides its stores, for the JSON report. Filled by the split
// thread (mode, central database) and by the run controller (the rest).
struct RunFacts {
  std::string database;   // the central database's path
  std::string mode;       // "complet", "mini"; empty when the parameter was not understood
  std::string copyMode;   // "shutdown", "backuplock"; empty in mode mini or before the run
  std::string startedAt;  // ISO 8601 with the UTC offset
  std::string endedAt;
  double offlineSeconds = 0;    // how long the run kept the central database shut down
  long long bytesWritten = -1;  // what the program wrote to disk during the run; -1 not known
  bool stillOffline = false;    // the run could not bring it back
  // What the run changed at the central database: store nodes registered
  // again, a shutdown, a backup lock begun.
  bool nodesRegistered = false;
  bool shutDown = false;
  bool backupLock = false;
  // The run's working files still there once it was over (full paths), when
  // they were looked for; archives are kept on purpose and never listed.
  std::vector<std::string> leftBehind;
  bool leftBehindKnown = false;
  int exitCode = 0;
  // The status line that ended the run, cut in step and message (empty when
  // the run was not stopped).
  StepFailure stoppedBy;
};

class RunReport {
 public:
  // Starts the entry of `sender`, which becomes the current store.
  StoreReport& BeginStore(const std::string& sender);
  // The current store's entry; nullptr before the first store.
  StoreReport* Current();
  const std::vector<StoreReport>& Stores() const { return stores_; }
  std::vector<StoreReport>& Stores() { return stores_; }
  // Adds an entry for each sender of `senders` that has none yet: "non
  // traité", with the step that stopped the run (facts.stoppedBy).
  void AddNotReached(const std::vector<std::string>& senders);

  RunFacts& Facts() { return facts_; }
  const RunFacts& Facts() const { return facts_; }

 private:
  std::vector<StoreReport> stores_;
  RunFacts facts_;
};

// The report's lines: one per store of `stores`, then one per sender of
// `notReached` ("non traité", followed by "(<notReachedWhy>)" when that is
// not empty), then the total line, which gives the bytes written in MiB
// ("1234,5 Mio écrits") when `bytesWritten` is not negative.
std::vector<std::string> RunReportLines(const std::vector<StoreReport>& stores,
                                        const std::vector<std::string>& notReached, double runSeconds,
                                        double offlineSeconds, bool stillOffline,
                                        const std::string& notReachedWhy = "", long long bytesWritten = -1);

// The JSON text of the report (UTF-8; a text that is not UTF-8 gets U+FFFD
// for its bad bytes). Keys in the README, "Le rapport JSON".
std::string RunReportJson(const RunReport& report);
// "<folder>kovasplit-<file name of the database>-<stamp>.json"; `folder` ends
// with "/".
std::string RunReportFileName(const std::string& folder, const std::string& database,
                              const std::string& stamp);
// Writes the JSON report to `path` (made whole or not at all, mode 0640
// exactly, flushed), making its folder when missing. Throws kova::Error.
void WriteRunReportFile(const std::string& path, const RunReport& report);
// Writes a JSON report's text the same way (the status command's too).
void WriteReportFile(const std::string& path, const std::string& text);
// The report a signal would write: its path and the facts the window's thread
// knows (database, mode, start time). An empty path: none (the run's own
// report is written).
void SetSignalReportTarget(const std::string& path, const RunFacts& facts);
// The split thread's record so far, and the stores of its list not begun yet.
void PublishRunReport(const RunReport& report, const std::vector<std::string>& notReached);
// Writes the report of a run ended by `signalNumber`: the last published
// record (or the target's facts alone), ended now, exit code 128 + the
// signal's number, stopped by "Arrêt demandé" / "signal N", the store under
// way and those not reached stopped by it, the central database still
// offline when `stillOffline`. Returns the status line to show ("Rapport de
// l'exécution : <path>", or its error); empty when no run named a target.
std::string WriteRunReportOnSignal(int signalNumber, bool stillOffline) noexcept;
// The folder of the JSON reports, ending with "/": setting Report/ReportFolder
// (KOVASPLIT_REPORTFOLDER), by default the log folder (DefaultLogFolder).
std::string RunReportFolder();
// The local time `when` in ISO 8601 with its UTC offset:
// "2024-01-02T03:04:05+01:00".
std::string IsoLocalTime(std::time_t when);

}  // namespace kova
