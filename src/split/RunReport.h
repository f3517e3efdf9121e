// The run report: what a complete or mini run did for each store, and what
// it cost, in a few lines that the console view prints, the window shows and
// the log records at the end of the run.
//
//   Rapport - MAG01 : MAG01_20240102_030405.split, 52428800 octets, compression 4,2 s, dépôt [OK]
//   Rapport - MAG02 : non expédié (Récupération des ID : [ERREUR] 3)
//   Rapport - MAG09 : non traité
//   Rapport - total : 3 magasin(s), 1 expédié(s), durée 83,2 s, base centrale hors ligne 12,4 s
//
// "non traité": the run ended before the store's turn. The central database's
// offline time is the time it spent shut down by this run (0 in the copy mode
// "backuplock" and in mode mini); "(toujours arrêtée)" follows it when the
// run could not bring it back.
//
// Threads: a RunReport belongs to the split thread; the lines are read by
// the window's thread in the end-of-run event, once the thread's work is over.
#pragma once

#include <string>
#include <vector>

namespace kova {

struct StoreReport {
  std::string sender;
  std::string archive;      // the archive's file name; empty when none was made
  long long size = -1;      // the archive's size in bytes
  double packSeconds = -1;  // the time its packing took
  bool shipped = false;     // uploaded and checked on the server
  std::string result;  // "dépôt [OK]", "dépôt [ERREUR] ...", "non expédié (...)"; empty: not reached
};

class RunReport {
 public:
  // Starts the entry of `sender`, which becomes the current store.
  StoreReport& BeginStore(const std::string& sender);
  // The current store's entry; nullptr before the first store.
  StoreReport* Current();
  const std::vector<StoreReport>& Stores() const { return stores_; }

 private:
  std::vector<StoreReport> stores_;
};

// The report's lines: one per store of `stores`, then one per sender of
// `notReached` ("non traité"), then the total line.
std::vector<std::string> RunReportLines(const std::vector<StoreReport>& stores,
                                        const std::vector<std::string>& notReached, double runSeconds,
                                        double offlineSeconds, bool stillOffline);

}  // namespace kova
