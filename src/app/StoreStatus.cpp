/*
 * Runs the status command from its parameters to its exit code. RunStatusCommand checks the
 * parameters, then ReadCentral fills the shared StatusRun: the catalogue gives the stores, the
 * engine's parameters and the settings give the thresholds, and each store gets its seeding, its
 * replication facts and a verdict. The lines are then shown and a JSON report is written; once the
 * parameters have parsed, this also happens after a failure, with the error in place of the
 * stores. The exit code starts as a preparation error, so a path that sets nothing cannot end as a
 * success.
 */
#include "app/StoreStatus.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>

#include "app/MainView.h"
#include "app/StoreSeeding.h"
#include "app/StoreVerdict.h"
#include "data/ReplicationSeeding.h"
#include "data/ReplicationStatus.h"
#include "data/uDataMod.h"
#include "env/SymDSDiscovery.h"
#include "env/UWMI.h"
#include "log/uLog.h"
#include "platform/Error.h"
#include "platform/FilePath.h"
#include "platform/FileUtil.h"
#include "platform/Settings.h"
#include "platform/TextCase.h"
#include "platform/TextTrim.h"
#include "runsafety/StoreNames.h"
#include "split/RunOutcome.h"
#include "split/RunReport.h"

namespace kova {
namespace {

const char* const kNodeCacheKey = "cache.node.group.link.time.ms";
const char* const kPurgeRetentionKey = "purge.retention.minutes";

// A whole positive number of at most 12 digits, else `fallback`.
int64_t PositiveNumber(const std::string& text, int64_t fallback) {
  // Twelve digits fit well within 64 bits, so stoll cannot overflow. Spaces and signs are refused,
  // which is why callers trim first; "0" gives the fallback.
  if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos)
    return fallback;
  const int64_t value = std::stoll(text);
  return value > 0 ? value : fallback;
}

// The command line after "--status": "ib=" and at most one "sender=", in
// any order, keys in any letter case. False for anything else.
bool ParseStatusParameters(const std::vector<std::string>& parameters, std::string& ib, std::string& sender) {
  if (parameters.empty() || parameters.size() > 2) return false;
  bool haveIb = false, haveSender = false;
  for (const std::string& parameter : parameters) {
    // Only the first '=' separates key and value, so a path may contain others: ib=/a=b.ib gives
    // /a=b.ib.
    const size_t eq = parameter.find('=');
    if (eq == std::string::npos) return false;
    const std::string key = AsciiLower(parameter.substr(0, eq));
    const std::string value = parameter.substr(eq + 1);
    // A repeated key fails its flag test and ends in the last branch, so "ib=a ib=b" is refused
    // instead of the last one winning.
    if (key == "ib" && !haveIb) {
      ib = value;
      haveIb = true;
    } else if (key == "sender" && !haveSender) {
      sender = value;
      haveSender = true;
    } else {
      return false;
    }
  }
  // Only a missing sender becomes ALL. "sender=" counts as given, stays empty and is refused later
  // as an unknown sender.
  if (!haveSender) sender = "ALL";
  return haveIb;
}

// The engine file of the replication engine that serves `ib`; "" when none
// is found (the engine's parameters then come from SYM_PARAMETER alone).
std::string EngineFileOf(const std::string& ib) {
  ListSymDSServices();
  ListDossiers();
  for (const TDossierInfos& dossier : DossierInfosList)
    if (SameTextAscii(dossier.DatabaseFile, ib)) return dossier.PropertiesFile;
  return "";
}

// A non-empty `error` goes with an empty `stores`: ReadCentral sets it before any store is judged,
// and a caught exception clears the list.
struct StatusRun {
  std::string ib;
  std::string sender;
  std::vector<std::string> senders;  // the stores asked about
  StatusThresholds thresholds;
  std::vector<StoreStatus> stores;
  int exitCode = ToInt(ExitCode::kPreparationError);
  std::string error;  // the "[ERREUR]" line that ended the command
};

// Reads everything in one read-only transaction on one attachment; sets
// run.exitCode to 5 for an unknown sender.
void ReadCentral(StatusRun& run) {
  auto connection = DataMod().getNewConnexion(SysdbaRef(run.ib));
  TFDTransaction transaction(*connection, true);
  transaction.StartTransaction();
  auto query = DataMod().getNewQuery(*connection, &transaction);

  const TBases bases = ReadStoreCatalogue(*query);
  for (const TBase& base : bases) {
    // ALL leaves out the entry whose BAS_IDENT is 0 and senders that contain a space. A store
    // asked for by name is matched on its sender alone, without these two tests.
    if (run.sender == "ALL") {
      if (base.BAS_IDENT != 0 && base.BAS_SENDER.find(' ') == std::string::npos)
        run.senders.push_back(base.BAS_SENDER);
    } else if (SameTextAscii(base.BAS_SENDER, run.sender)) {
      run.senders.push_back(base.BAS_SENDER);
    }
  }
  if (run.sender != "ALL" && run.senders.empty()) {
    run.exitCode = ToInt(ExitCode::kUnknownSender);
    run.error = "État : [ERREUR] Magasin inconnu du catalogue : " + QuotedStoreName(run.sender);
    return;
  }

  const SymTables tables = SymTables::Read(*query);
  EngineIdentity identity;
  const auto parameters = ReadEngineParameters(*query, tables, EngineFileOf(run.ib),
                                               {kNodeCacheKey, kPurgeRetentionKey}, identity);
  // at() throws for a key that is not in the map, which RunStatusCommand turns into a preparation
  // error; both keys must therefore be in the list requested above.
  const EngineParameter& cache = parameters.at(kNodeCacheKey);
  // Without a value the threshold keeps its initial figure, and an empty source is worded as the
  // default by CacheText.
  if (cache.value) {
    run.thresholds.nodeCacheMs = PositiveNumber(Trim(*cache.value, kSpacesTabs), run.thresholds.nodeCacheMs);
    run.thresholds.nodeCacheSource = cache.source;
  }
  const EngineParameter& purge = parameters.at(kPurgeRetentionKey);
  if (purge.value)
    run.thresholds.purgeRetentionMinutes =
        PositiveNumber(Trim(*purge.value, kSpacesTabs), run.thresholds.purgeRetentionMinutes);
  run.thresholds.silenceMinutes = SilenceMinutesSetting();

  // One time, read through the query, serves the whole loop, so all stores are judged at the same
  // instant.
  const TDateTime now = ReadServerTime(*query);
  const std::map<std::string, StoreSeeding> seedings = LastSeedings(run.ib, run.senders, RunReportFolder());
  for (const std::string& sender : run.senders) {
    StoreStatus status;
    status.sender = sender;
    auto seeding = seedings.find(sender);
    if (seeding != seedings.end()) status.seeding = seeding->second;
    const std::optional<TDateTime> seedingTime =
        status.seeding ? std::optional<TDateTime>(status.seeding->time) : std::nullopt;
    // Jumps are looked for from the later of two moments: before the purge limit a gap may only be
    // purged batches, and before the seeding it concerns the earlier installation. With a
    // retention of 7200 minutes (5 days), a store seeded 2 days ago is examined from its seeding,
    // one seeded 10 days ago from 5 days back.
    TDateTime jumpsSince = UnpurgedSince(now, run.thresholds);
    if (seedingTime && *seedingTime > jumpsSince) jumpsSince = *seedingTime;
    status.facts = ReadStoreReplication(*query, tables, SenderToNodeId(sender), seedingTime, jumpsSince);
    // Needs the seeding and the facts in place; it fills in the verdict, the reason and the
    // losses.
    JudgeStore(status, now, run.thresholds);
    run.stores.push_back(std::move(status));
  }
  query->Close();
  transaction.Commit();
  run.exitCode = ToInt(ExitCode::kStepErrors);
  // Without the test for an empty list, no store at all would pass for healthy, since none would
  // contradict it.
  bool healthy = !run.stores.empty();
  for (const StoreStatus& status : run.stores) healthy = healthy && status.Healthy();
  if (healthy) run.exitCode = ToInt(ExitCode::kSuccess);
}

void OpenLog() {
  GLog.SetApp("KovaSplit");
  GLog.SetInst("");
  GLog.SetFileLogFormat(LogElementBit(elDate) | LogElementBit(elMdl) | LogElementBit(elKey) |
                        LogElementBit(elValue) | LogElementBit(elLevel) | LogElementBit(elNb));
  GLog.Open();
  GLog.Log("KovaSplit", "Reglages", SettingsFileDescription(), logInfo, true, 0, ltLocal);
}

}  // namespace

int SilenceMinutesSetting() {
  // A year at the most: beyond that no store is ever silent anyway.
  const int64_t minutes =
      PositiveNumber(Trim(ReadSetting("Status", "SilenceMinutes", "60"), kSpacesTabs), 60);
  // The cap is 366 * 24 * 60 = 527040 minutes, so even a twelve-digit setting fits in an int after
  // it.
  return static_cast<int>(std::min<int64_t>(minutes, 366 * 24 * 60));
}

int RunStatusCommand(const std::vector<std::string>& parameters) {
  StatusRun run;
  // Returns before the log is opened and before any report is written.
  if (!ParseStatusParameters(parameters, run.ib, run.sender)) return ToInt(ExitCode::kParameterCount);
  std::unique_ptr<IMainView> view = CreateConsoleView();
  const auto show = [&view](const std::string& line, TLogLevel level) {
    GLog.Log("KovaSplit", "Etat", line, level, true, 0, ltLocal);
    view->SetStatus(line);
  };
  const std::time_t startedAt = std::time(nullptr);
  try {
    OpenLog();
    // Later comparisons use this absolute path: EngineFileOf against the dossiers' database files,
    // and ReadReport against the "database" entry of the run reports.
    run.ib = AbsoluteFromCurrentFolder(run.ib);
    std::error_code ec;
    // With an error code this call returns false instead of throwing, so a path that cannot be
    // examined ends as a missing database file and not as a preparation error.
    if (!std::filesystem::is_regular_file(run.ib, ec)) {
      run.exitCode = ToInt(ExitCode::kNoDatabaseFile);
      run.error = "État : [ERREUR] Base introuvable : " + run.ib;
    } else if (run.sender.empty()) {
      run.exitCode = ToInt(ExitCode::kUnknownSender);
      run.error = "État : [ERREUR] Magasin absent : sender est vide";
    } else if (SettingsFileUnreadable()) {
      // exitCode keeps its initial kPreparationError here.
      run.error = "État : [ERREUR] Fichier de réglages illisible : " + ProgramIniFileName();
    } else {
      ReadCentral(run);
    }
  } catch (const std::exception& e) {
    // Stores judged before the failure are dropped, so a partial list is not shown as if it were
    // the whole answer.
    run.stores.clear();
    run.exitCode = ToInt(ExitCode::kPreparationError);
    run.error = std::string("État : [ERREUR] ") + e.what();
  }
  if (!run.error.empty()) show(run.error, logError);
  int replicating = 0;
  for (const StoreStatus& status : run.stores) {
    show(VerdictLine(status), status.Healthy() ? logInfo : logWarning);
    show(FactsLine(status), logInfo);
    if (status.Healthy()) ++replicating;
  }
  if (run.error.empty())
    show("État - total : " + std::to_string(run.stores.size()) + " magasin(s), " +
             std::to_string(replicating) + " réplique(nt) sans perte connue",
         logInfo);
  // Has its own try because the verdicts already stand: a report that cannot be written gives an
  // error line but leaves the exit code as it was judged.
  try {
    // The file name carries the time of writing, while "checked_at" inside carries the start of
    // the command.
    const std::string stamp = FormatDateTime("yyyymmdd_hhnnss", Now());
    const std::string path =
        RunReportFolder() + "kovasplit-status-" + FileNameOf(run.ib) + "-" + stamp + ".json";
    const std::string json = StatusReportJson(run.ib, IsoLocalTime(startedAt), run.exitCode, run.error,
                                              run.thresholds, run.stores);
    WriteReportFile(path, json);
    show("Rapport de l'état : " + path, logInfo);
  } catch (const std::exception& e) {
    show(std::string("Rapport de l'état : [ERREUR] ") + e.what(), logError);
  }
  return run.exitCode;
}

}  // namespace kova
