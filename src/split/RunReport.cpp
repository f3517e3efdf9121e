/*
 * Keeps the record of a run, one entry per store plus facts about the whole, and turns it into
 * French text lines and a JSON file. Beginning a store opens its entry; the notes on packing,
 * result and failure then fill it under FReportLock, a thread-local index choosing the entry, and
 * publish a copy behind signalMutex. MakeRunReport closes the record at the end of the run: bytes,
 * facts, the step that stopped it, the text lines, and last the stores not reached.
 * WriteRunReportOnSignal works from the last published copy instead, so it does not touch the
 * split thread's live record.
 */
#include "split/RunReport.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "log/uLog.h"
#include "platform/AtomicFile.h"
#include "platform/Error.h"
#include "platform/FilePath.h"
#include "platform/Mutex.h"
#include "platform/ProcessIo.h"
#include "platform/Settings.h"
#include "split/uSplit.h"

namespace kova {
namespace {

const char* const kPrefix = "Rapport - ";

// Seconds with one decimal and the French decimal comma: "4,2 s".
std::string Seconds(double seconds) {
  char text[48];
  // A negative duration, such as the -1 of a store whose packing was not timed, prints as "0,0 s".
  std::snprintf(text, sizeof text, "%.1f", seconds < 0 ? 0.0 : seconds);
  std::string result = text;
  std::replace(result.begin(), result.end(), '.', ',');
  return result + " s";
}

// Bytes in MiB with one decimal and the decimal comma: "1234,5 Mio".
std::string Mebibytes(long long bytes) {
  char text[48];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / (1024.0 * 1024.0));
  std::string result = text;
  std::replace(result.begin(), result.end(), '.', ',');
  return result + " Mio";
}

// SplitErrorStatus cuts at this exact text, spaces and colon included, so a status line that
// spells it differently is taken as all message.
const char* const kErrorMarker = " : [ERREUR] ";

std::string NotReached(const std::string& why) {
  return why.empty() ? std::string("non traité") : "non traité (" + why + ")";
}

// A number of seconds for the JSON report: milliseconds kept, -1 stays -1.
double JsonSeconds(double seconds) {
  // Adding 0.5 before the cast to an integer rounds to the nearest millisecond: 4.2346 gives
  // 4234.6, then 4235.1, cut to 4235, hence 4.235. The cast truncates toward zero, which is why
  // negative values are dealt with first.
  return seconds < 0 ? -1 : static_cast<double>(static_cast<long long>(seconds * 1000 + 0.5)) / 1000;
}

nlohmann::json OrNull(const std::string& text) {
  return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(text);
}

}  // namespace

// "Récupération des ID : [ERREUR] 3" gives the step "Récupération des ID" and the message "3". The
// first marker is the one that counts, so a message that quotes another error line keeps it whole.
StepFailure SplitErrorStatus(const std::string& text, const std::string& defaultStep) {
  const size_t at = text.find(kErrorMarker);
  if (at == std::string::npos) return {defaultStep, text};
  return {text.substr(0, at), text.substr(at + std::string(kErrorMarker).size())};
}

void RunReport::AddNotReached(const std::vector<std::string>& senders) {
  for (const std::string& sender : senders) {
    // The search also sees the entries added by this loop, so a sender listed twice gets one
    // entry, and calling again with the same list adds nothing.
    const bool begun = std::any_of(stores_.begin(), stores_.end(),
                                   [&](const StoreReport& store) { return store.sender == sender; });
    if (begun) continue;
    StoreReport& store = BeginStore(sender);
    // Copied from the facts as they stand now, so stoppedBy must be set before this call. The
    // result stays empty, which is what RunReportJson turns into "non traité".
    store.failedStep = facts_.stoppedBy.step;
    store.failure = facts_.stoppedBy.message;
  }
}

StoreReport& RunReport::BeginStore(const std::string& sender) {
  stores_.push_back(StoreReport{});
  stores_.back().sender = sender;
  // The reference points into the vector: the next BeginStore may reallocate it, so callers must
  // not keep it across stores.
  return stores_.back();
}

StoreReport* RunReport::Current() { return stores_.empty() ? nullptr : &stores_.back(); }

std::vector<std::string> RunReportLines(const std::vector<StoreReport>& stores,
                                        const std::vector<std::string>& notReached, double runSeconds,
                                        double offlineSeconds, bool stillOffline,
                                        const std::string& notReachedWhy, long long bytesWritten) {
  std::vector<std::string> lines;
  int shipped = 0;
  for (const StoreReport& store : stores) {
    std::string line = kPrefix + store.sender + " : ";
    // A store without an archive shows only its outcome. With one, a size that could not be read
    // (-1) is printed as 0 here, while the JSON report gives null.
    if (!store.archive.empty()) {
      line += store.archive + ", " + std::to_string(store.size < 0 ? 0 : store.size) +
              " octets, compression " + Seconds(store.packSeconds) + ", ";
    }
    // An entry that was begun but has no outcome reads the same as a store whose turn did not
    // come, with the same reason in brackets.
    line += store.result.empty() ? NotReached(notReachedWhy) : store.result;
    if (store.shipped) ++shipped;
    lines.push_back(line);
  }
  for (const std::string& sender : notReached)
    lines.push_back(kPrefix + sender + " : " + NotReached(notReachedWhy));
  // Both lists are added up, so a sender must not be in both: two entries and one sender not
  // reached make "3 magasin(s)".
  lines.push_back(std::string(kPrefix) + "total : " + std::to_string(stores.size() + notReached.size()) +
                  " magasin(s), " + std::to_string(shipped) + " expédié(s), durée " + Seconds(runSeconds) +
                  (bytesWritten < 0 ? std::string() : ", " + Mebibytes(bytesWritten) + " écrits") +
                  ", base centrale hors ligne " + Seconds(offlineSeconds) +
                  (stillOffline ? " (toujours arrêtée)" : ""));
  return lines;
}

std::string RunReportJson(const RunReport& report) {
  using nlohmann::json;
  const RunFacts& facts = report.Facts();
  json stores = json::array();
  for (const StoreReport& store : report.Stores()) {
    json entry;
    entry["sender"] = store.sender;
    entry["archive"] = OrNull(store.archive);
    entry["size"] = store.archive.empty() || store.size < 0 ? json(nullptr) : json(store.size);
    entry["pack_seconds"] = store.packSeconds < 0 ? json(nullptr) : json(JsonSeconds(store.packSeconds));
    entry["bytes_written"] = store.bytesWritten < 0 ? json(nullptr) : json(store.bytesWritten);
    entry["shipped"] = store.shipped;
    // The bare "non traité" is enough here, since the reason has its own keys, failed_step and
    // failure.
    entry["result"] = store.result.empty() ? NotReached("") : store.result;
    entry["failed_step"] = OrNull(store.failedStep);
    // Null only when there is neither step nor message; a step that failed without a text keeps an
    // empty string, so that the failure still shows.
    entry["failure"] =
        store.failedStep.empty() && store.failure.empty() ? json(nullptr) : json(store.failure);
    stores.push_back(std::move(entry));
  }
  json central;
  central["offline_seconds"] = JsonSeconds(facts.offlineSeconds);
  central["still_offline"] = facts.stillOffline;
  central["nodes_registered"] = facts.nodesRegistered;
  central["shut_down"] = facts.shutDown;
  central["backup_lock"] = facts.backupLock;
  central["changed"] = facts.nodesRegistered || facts.shutDown || facts.backupLock;
  json run;
  run["database"] = facts.database;
  run["mode"] = OrNull(facts.mode);
  run["copy_mode"] = OrNull(facts.copyMode);
  run["started_at"] = OrNull(facts.startedAt);
  run["ended_at"] = OrNull(facts.endedAt);
  run["exit_code"] = facts.exitCode;
  run["bytes_written"] = facts.bytesWritten < 0 ? json(nullptr) : json(facts.bytesWritten);
  run["stopped_by"] = facts.stoppedBy.step.empty() && facts.stoppedBy.message.empty()
                          ? json(nullptr)
                          : json{{"step", facts.stoppedBy.step}, {"message", facts.stoppedBy.message}};
  run["central"] = std::move(central);
  // Null says that nobody looked for leftover files, an empty array that they were looked for and
  // none was found.
  run["left_behind"] = facts.leftBehindKnown ? json(facts.leftBehind) : json(nullptr);
  json document;
  document["format"] = 1;
  document["run"] = std::move(run);
  document["stores"] = std::move(stores);
  // Texts come from the database, the peers and the system in any shape: a
  // byte that is not UTF-8 becomes U+FFFD rather than losing the report.
  return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string RunReportFileName(const std::string& folder, const std::string& database,
                              const std::string& stamp) {
  return folder + "kovasplit-" + FileNameOf(database) + "-" + stamp + ".json";
}

void WriteRunReportFile(const std::string& path, const RunReport& report) {
  WriteReportFile(path, RunReportJson(report));
}

void WriteReportFile(const std::string& path, const std::string& text) {
  std::error_code ec;
  // With an error code the call does not throw. A folder that could not be made shows when the
  // file is created in it, and one that already exists is no error.
  std::filesystem::create_directories(FileDirOf(path), ec);
  AtomicFile file(path, 0640, ModeRule::kExact, FileSync::kFlush);
  file.Write(text);
  file.Commit();
}

namespace {

// What a signal's report is made of; written by the window's and the split
// threads, read by the termination thread.
struct SignalReport {
  std::string path;
  RunFacts facts;
  // Empty until the split thread first publishes; a signal before that is reported from the
  // target's facts alone.
  std::optional<RunReport> published;
  std::vector<std::string> notReached;
};
Mutex signalMutex;
SignalReport signalReport KOVA_GUARDED_BY(signalMutex);

}  // namespace

void SetSignalReportTarget(const std::string& path, const RunFacts& facts) {
  MutexLock lock(signalMutex);
  signalReport.path = path;
  signalReport.facts = facts;
}

void PublishRunReport(const RunReport& report, const std::vector<std::string>& notReached) {
  MutexLock lock(signalMutex);
  // The record is copied whole under the mutex, so the split thread can go on changing its own
  // while a signal's report is being written.
  signalReport.published = report;
  signalReport.notReached = notReached;
}

std::string WriteRunReportOnSignal(int signalNumber, bool stillOffline) noexcept {
  try {
    RunReport report;
    std::vector<std::string> notReached;
    std::string path;
    RunFacts known;
    {
      // The lock covers only the copying; building and writing the file come after it, so a thread
      // that publishes does not wait for the disk.
      MutexLock lock(signalMutex);
      if (signalReport.path.empty()) return "";
      path = signalReport.path;
      known = signalReport.facts;
      if (signalReport.published) report = *signalReport.published;
      notReached = signalReport.notReached;
    }
    RunFacts& facts = report.Facts();
    // The published facts win for the database and the mode. They are empty when nothing was
    // published, and the target's then fill the gap.
    if (facts.database.empty()) facts.database = known.database;
    if (facts.mode.empty()) facts.mode = known.mode;
    // Taken from the target in any case, because FillRunFacts leaves the start time unset in the
    // published copy.
    facts.startedAt = known.startedAt;
    facts.endedAt = IsoLocalTime(std::time(nullptr));
    // The shell convention for a process ended by a signal: SIGTERM, 15, gives 143.
    facts.exitCode = 128 + signalNumber;
    facts.stillOffline = stillOffline;
    facts.stoppedBy = {"Arrêt demandé", "signal " + std::to_string(signalNumber)};
    for (StoreReport& store : report.Stores()) {
      // A store that already has its outcome, shipped or not, keeps it; only the ones under way
      // are put down to the signal.
      if (!store.result.empty()) continue;
      store.failedStep = facts.stoppedBy.step;
      store.failure = facts.stoppedBy.message;
    }
    // Must follow the setting of stoppedBy above, which AddNotReached copies into the entries it
    // adds.
    report.AddNotReached(notReached);
    WriteRunReportFile(path, report);
    return "Rapport de l'exécution : " + path;
  } catch (const std::exception& e) {
    return std::string("Rapport de l'exécution : [ERREUR] ") + e.what();
  } catch (...) {
    return "Rapport de l'exécution : [ERREUR]";
  }
}

std::string RunReportFolder() {
  std::string folder = ReadSetting("Report", "ReportFolder", "");
  if (folder.empty()) return DefaultLogFolder();
  // RunReportFileName joins the folder and the file name without adding a separator, so the slash
  // has to be there.
  if (folder.back() != '/') folder += '/';
  return folder;
}

std::string IsoLocalTime(std::time_t when) {
  std::tm local{};
  if (!::localtime_r(&when, &local)) return "";
  char text[40];
  if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local) == 0) return "";
  const long offset = local.tm_gmtoff;
  // The sign is set apart and the division done on the magnitude, as C++ division would leave a
  // minus on both parts. An offset of -12600 seconds gives 210 minutes, 3 and 30, written
  // "-03:30".
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  char zone[40];  // room for any long, though an offset is under a day
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return std::string(text) + zone;
}

namespace {

// The report entry the calling thread's notes go to (TSplitThread::ReportedStore);
// -1: the last one begun.
thread_local long reportedStore = -1;
// The last "[ERREUR]" status line the calling thread posted.
thread_local std::string lastErrorOfThread;

void LogStoreBytes(const std::string& sender, long long bytes) {
  GLog.Log("Splittage", "Ecritures",
           "Magasin " + sender + " : " + std::to_string(bytes) + " octets écrits sur disque", logInfo, true,
           0, ltLocal);
}

StoreReport* StoreOfThisThread(RunReport& report) {
  auto& stores = report.Stores();
  // An index rather than a pointer, because the vector may move its entries when a store is added.
  // An index that is unset or out of range falls back to the last store begun.
  if (reportedStore >= 0 && static_cast<std::size_t>(reportedStore) < stores.size())
    return &stores[static_cast<std::size_t>(reportedStore)];
  return report.Current();
}

}  // namespace

// Remembers the index in force, so that nested scopes on one thread each give back the one before.
// It acts on the calling thread only, so the object must be destroyed on the thread that made it.
TSplitThread::ReportedStore::ReportedStore(std::size_t index) : previous_(reportedStore) {
  reportedStore = static_cast<long>(index);
}

TSplitThread::ReportedStore::~ReportedStore() { reportedStore = previous_; }

void TSplitThread::NoteStorePacked(const std::string& archive, std::chrono::steady_clock::time_point start) {
  {
    MutexLock lock(FReportLock);
    StoreReport* store = StoreOfThisThread(FReport);
    if (!store) return;
    store->packSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // An empty archive name is how the caller says that the packing failed.
    if (archive.empty()) {
      store->result = "non expédié (compression en erreur)";
      // The packing posted its error just before, on this thread.
      const StepFailure failure = SplitErrorStatus(lastErrorOfThread, "Compression");
      store->failedStep = failure.step;
      store->failure = failure.message;
    } else {
      store->archive = FileNameOf(archive);
      struct stat st {};
      // When stat fails the size stays at -1, not known, and the store still counts as packed.
      if (::stat(archive.c_str(), &st) == 0) store->size = static_cast<long long>(st.st_size);
    }
  }
  // Called once the block has released FReportLock, since PublishReport takes that lock itself.
  PublishReport();
}

void TSplitThread::NoteStoreResult(const std::string& result, bool shipped) {
  {
    MutexLock lock(FReportLock);
    if (StoreReport* store = StoreOfThisThread(FReport)) {
      store->result = result;
      store->shipped = shipped;
      if (!shipped) {
        const std::string prefix = "dépôt [ERREUR] ";
        store->failedStep = "Dépot FTP";
        // Cuts the prefix that the step already expresses: "dépôt [ERREUR] délai dépassé" leaves
        // "délai dépassé". A result worded otherwise is kept whole.
        store->failure = result.rfind(prefix, 0) == 0 ? result.substr(prefix.size()) : result;
      }
    }
  }
  PublishReport();
}

void TSplitThread::NoteStoreFailure(const std::string& why, const std::string& step) {
  {
    MutexLock lock(FReportLock);
    StoreReport* store = StoreOfThisThread(FReport);
    // The first outcome stands: a general failure noted later does not replace the more precise
    // one left by the packing or the upload.
    if (store && store->result.empty()) {
      store->result = "non expédié (" + why + ")";
      // When `why` is itself a full status line, the step it names is used and `step` serves only
      // as the fallback.
      const StepFailure failure = SplitErrorStatus(why, step);
      store->failedStep = failure.step;
      store->failure = failure.message;
    }
  }
  PublishReport();
}

void TSplitThread::NoteStatus(const std::string& text) {
  // Looser than kErrorMarker: the tag may stand anywhere in the line. A line without the " : "
  // before it is kept too, and SplitErrorStatus later gives it the caller's default step.
  if (text.find("[ERREUR]") == std::string::npos) return;
  FLastErrorStatus = text;
  lastErrorOfThread = text;
}

// Leaves the start and end times, the exit code, stoppedBy and the leftover files untouched; they
// are set elsewhere.
void TSplitThread::FillRunFacts(RunFacts& facts) const {
  facts.database = FORIGINE_IB;
  facts.mode = FMode == SplitMode::kComplet ? "complet" : FMode == SplitMode::kMini ? "mini" : "";
  facts.copyMode = FMode != SplitMode::kComplet                 ? ""
                   : FCopyMode == DatabaseCopyMode::kBackupLock ? "backuplock"
                                                                : "shutdown";
  facts.offlineSeconds = OfflineSeconds();
  facts.stillOffline = FOfflineSince.has_value();
  facts.nodesRegistered = FNodesRegistered;
  // Either the database is offline at this moment or an earlier shutdown has already added to the
  // total offline time.
  facts.shutDown = FOfflineSince.has_value() || FOffline.count() > 0;
  facts.backupLock = FBackupLockBegun;
  const long long now = ProcessBytesWritten();
  // The process counter covers its whole life, so the run's share is a difference: 500 at the
  // start and 800 now give 300. An unknown start, or a reading below it, gives -1.
  facts.bytesWritten = FBytesAtStart < 0 || now < FBytesAtStart ? -1 : now - FBytesAtStart;
}

// Takes no lock itself; PublishReport calls it with FReportLock held. The result keeps the order
// of FListBases.
std::vector<std::string> TSplitThread::StoresNotReached() const {
  std::vector<std::string> notReached;
  const auto& stores = FReport.Stores();
  for (const std::string& sender : FListBases) {
    const bool begun = std::any_of(stores.begin(), stores.end(),
                                   [&](const StoreReport& store) { return store.sender == sender; });
    if (!begun) notReached.push_back(sender);
  }
  return notReached;
}

void TSplitThread::PublishReport() noexcept {
  try {
    std::vector<std::string> notReached;
    RunReport copy;
    {
      MutexLock lock(FReportLock);
      copy = FReport;
      notReached = StoresNotReached();
    }
    // Fills the copy, not FReport, so this needs no lock and the live record gets its facts only
    // in MakeRunReport.
    FillRunFacts(copy.Facts());
    PublishRunReport(copy, notReached);
  } catch (...) {
    // A signal then finds the record published before.
  }
}

StoreReport& TSplitThread::BeginStoreReport(const std::string& sender) {
  // Must come before BeginStore: it charges the bytes written so far to the current store, which
  // is about to change.
  EndStoreBytes();
  StoreReport& store = FReport.BeginStore(sender);
  FBytesAtStoreStart = ProcessBytesWritten();
  return store;
}

std::size_t TSplitThread::BeginPipelineStore(const std::string& sender) {
  MutexLock lock(FReportLock);
  FReport.BeginStore(sender);
  // The index is taken under the same lock as the addition, so another thread's store cannot slip
  // in between. Entries are only appended, so it stays right for ReportedStore.
  return FReport.Stores().size() - 1;
}

void TSplitThread::NoteStoreBytes(long long bytes) {
  std::string sender;
  {
    MutexLock lock(FReportLock);
    StoreReport* store = StoreOfThisThread(FReport);
    if (!store || bytes < 0) return;
    store->bytesWritten = bytes;
    // The name is copied under the lock because the entry may move once it is released; the
    // logging is then done outside it.
    sender = store->sender;
  }
  LogStoreBytes(sender, bytes);
}

void TSplitThread::EndStoreBytes() {
  StoreReport* store = FReport.Current();
  // A count already present is left alone, so a second call for the same store changes nothing,
  // and neither does a call before the first store.
  if (!store || FBytesAtStoreStart < 0 || store->bytesWritten >= 0) return;
  const long long now = ProcessBytesWritten();
  if (now < FBytesAtStoreStart) return;
  store->bytesWritten = now - FBytesAtStoreStart;
  LogStoreBytes(store->sender, store->bytesWritten);
}

void TSplitThread::MakeRunReport() noexcept {
  try {
    // The last store has no successor whose beginning would close its byte count, so it is closed
    // here.
    EndStoreBytes();
    RunFacts& facts = FReport.Facts();
    FillRunFacts(facts);
    const std::vector<std::string> notReached = StoresNotReached();
    // The run was stopped when a store was left without an outcome, or when
    // it counted an error before any store: by the last error it posted
    // before its end (EnsureCentralOnline's lines come after).
    const bool leftWithout = std::any_of(FReport.Stores().begin(), FReport.Stores().end(),
                                         [](const StoreReport& store) { return store.result.empty(); });
    // An error posted along the way is not enough: if each store has its outcome and none was
    // missed, the run went to its end and stoppedBy stays empty.
    if (!FStopStatus.empty() &&
        (!notReached.empty() || leftWithout || (FReport.Stores().empty() && FnbError > 0)))
      facts.stoppedBy = SplitErrorStatus(FStopStatus, "Traitement");
    // A store the run began and left without an outcome was stopped with the run.
    for (StoreReport& store : FReport.Stores()) {
      if (!store.result.empty()) continue;
      store.failedStep = facts.stoppedBy.step;
      store.failure = facts.stoppedBy.message;
    }
    const auto now = std::chrono::steady_clock::now();
    const std::string why = facts.stoppedBy.step.empty() && facts.stoppedBy.message.empty()
                                ? std::string()
                                : facts.stoppedBy.step + " : " + facts.stoppedBy.message;
    // Built before AddNotReached, which moves the missed senders into the stores: done after it,
    // two stores begun and one missed would print the missed one twice and total 4.
    FReportLines =
        RunReportLines(FReport.Stores(), notReached, std::chrono::duration<double>(now - FRunStart).count(),
                       OfflineSeconds(), FOfflineSince.has_value(), why, facts.bytesWritten);
    // From here the record holds an entry for each sender of the list, which is what the JSON
    // report is made from.
    FReport.AddNotReached(notReached);
    for (const std::string& line : FReportLines)
      GLog.Log("Splittage", "Rapport", line, logInfo, true, 0, ltLocal);
  } catch (...) {
    // The report only informs: the end of the run goes on without it.
  }
}

}  // namespace kova
