#include "split/RunReport.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "log/uLog.h"
#include "platform/FilePath.h"
#include "split/uSplit.h"

namespace kova {
namespace {

const char* const kPrefix = "Rapport - ";

// Seconds with one decimal and the French decimal comma: "4,2 s".
std::string Seconds(double seconds) {
  char text[48];
  std::snprintf(text, sizeof text, "%.1f", seconds < 0 ? 0.0 : seconds);
  std::string result = text;
  std::replace(result.begin(), result.end(), '.', ',');
  return result + " s";
}

}  // namespace

StoreReport& RunReport::BeginStore(const std::string& sender) {
  stores_.push_back(StoreReport{});
  stores_.back().sender = sender;
  return stores_.back();
}

StoreReport* RunReport::Current() { return stores_.empty() ? nullptr : &stores_.back(); }

std::vector<std::string> RunReportLines(const std::vector<StoreReport>& stores,
                                        const std::vector<std::string>& notReached, double runSeconds,
                                        double offlineSeconds, bool stillOffline) {
  std::vector<std::string> lines;
  int shipped = 0;
  for (const StoreReport& store : stores) {
    std::string line = kPrefix + store.sender + " : ";
    if (!store.archive.empty()) {
      line += store.archive + ", " + std::to_string(store.size < 0 ? 0 : store.size) +
              " octets, compression " + Seconds(store.packSeconds) + ", ";
    }
    line += store.result.empty() ? "non traité" : store.result;
    if (store.shipped) ++shipped;
    lines.push_back(line);
  }
  for (const std::string& sender : notReached) lines.push_back(kPrefix + sender + " : non traité");
  lines.push_back(std::string(kPrefix) + "total : " + std::to_string(stores.size() + notReached.size()) +
                  " magasin(s), " + std::to_string(shipped) + " expédié(s), durée " + Seconds(runSeconds) +
                  ", base centrale hors ligne " + Seconds(offlineSeconds) +
                  (stillOffline ? " (toujours arrêtée)" : ""));
  return lines;
}

void TSplitThread::NoteStorePacked(const std::string& archive, std::chrono::steady_clock::time_point start) {
  StoreReport* store = FReport.Current();
  if (!store) return;
  store->packSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (archive.empty()) {
    store->result = "non expédié (compression en erreur)";
    return;
  }
  store->archive = FileNameOf(archive);
  struct stat st {};
  if (::stat(archive.c_str(), &st) == 0) store->size = static_cast<long long>(st.st_size);
}

void TSplitThread::NoteStoreResult(const std::string& result, bool shipped) {
  if (StoreReport* store = FReport.Current()) {
    store->result = result;
    store->shipped = shipped;
  }
}

void TSplitThread::NoteStoreFailure(const std::string& why) {
  StoreReport* store = FReport.Current();
  if (store && store->result.empty()) store->result = "non expédié (" + why + ")";
}

void TSplitThread::MakeRunReport() noexcept {
  try {
    std::vector<std::string> notReached;
    for (const std::string& sender : FListBases) {
      const auto& stores = FReport.Stores();
      const bool begun = std::any_of(stores.begin(), stores.end(),
                                     [&](const StoreReport& store) { return store.sender == sender; });
      if (!begun) notReached.push_back(sender);
    }
    const auto now = std::chrono::steady_clock::now();
    FReportLines =
        RunReportLines(FReport.Stores(), notReached, std::chrono::duration<double>(now - FRunStart).count(),
                       OfflineSeconds(), FOfflineSince.has_value());
    for (const std::string& line : FReportLines)
      GLog.Log("Splittage", "Rapport", line, logInfo, true, 0, ltLocal);
  } catch (...) {
    // The report only informs: the end of the run goes on without it.
  }
}

}  // namespace kova
