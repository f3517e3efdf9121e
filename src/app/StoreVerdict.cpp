/*
 * Turns the facts read about a store into one verdict, its reason and a list of known losses, and
 * words the result as text lines and as JSON. JudgeStore has the losses found first, then tests
 * the verdicts in a fixed order and stops at the first that fits, so that order is their ranking.
 * Losses do not alter the verdict but stand beside it. The line and report functions only read a
 * status, so JudgeStore must have run on it before. Throughout, a fact that is not recorded is
 * kept apart from one recorded without a value.
 */
#include "app/StoreVerdict.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace kova {
namespace {

constexpr double kMinutesPerDay = 24 * 60;
const char* const kUnknown = "inconnu";

std::string TimeText(TDateTime time) { return FormatDateTime("dd/mm/yyyy hh:nn:ss", time); }
std::string IsoText(TDateTime time) { return FormatDateTime("yyyy-mm-ddThh:nn:ss", time); }

int64_t MinutesBetween(TDateTime from, TDateTime to) {
  // A date-time difference is in days: 1.5 days times 1440 gives 2160 minutes. Floor drops a
  // minute that is not complete, and the 1e-6 makes up for binary rounding, so an exact hour
  // computed as 59.99999999 still counts 60.
  return static_cast<int64_t>(std::floor((to - from) * kMinutesPerDay + 1e-6));
}

// "3 h 05 min", "12 min", "2 j 4 h".
std::string DurationText(int64_t minutes) {
  // A time later than `now`, as when two clocks differ, gives a negative age and is shown as 0
  // min.
  if (minutes < 0) minutes = 0;
  if (minutes < 60) return std::to_string(minutes) + " min";
  if (minutes < 24 * 60) {
    const int64_t rest = minutes % 60;
    return std::to_string(minutes / 60) + " h " + (rest < 10 ? "0" : "") + std::to_string(rest) + " min";
  }
  // Minutes are dropped from a day upwards: 3125 minutes are 2 days and 245 minutes, shown as "2 j
  // 4 h".
  return std::to_string(minutes / (24 * 60)) + " j " + std::to_string(minutes % (24 * 60) / 60) + " h";
}

std::string SinceText(TDateTime time, TDateTime now) {
  return TimeText(time) + " (il y a " + DurationText(MinutesBetween(time, now)) + ")";
}

std::string ErrorText(const char* direction, const BatchInError& error) {
  std::string text = std::string("lot ") + direction + " " + std::to_string(error.batchId) + " en erreur";
  if (!error.message.empty()) text += " : " + error.message;
  // The row is given only together with a table; ErrorJson follows the same rule with nulls.
  if (!error.table.empty())
    text += " (table " + error.table + ", ligne " + std::to_string(error.failedRow) + ")";
  return text;
}

// A status that no batch has is absent from the map, which reads as 0.
int64_t Count(const std::map<std::string, int64_t>& byStatus, const char* status) {
  auto it = byStatus.find(status);
  return it == byStatus.end() ? 0 : it->second;
}

// Every status but OK and IG counts as waiting, so batches in error are included: OK=10, IG=1,
// ER=1, NE=3 gives 4.
int64_t Backlog(const std::map<std::string, int64_t>& byStatus) {
  int64_t waiting = 0;
  for (const auto& [status, count] : byStatus)
    if (status != "OK" && status != "IG") waiting += count;
  return waiting;
}

std::string CacheText(const StatusThresholds& thresholds) {
  return "le cache des noeuds du serveur de réplication peut retarder l'envoi à un nouveau noeud jusqu'à " +
         DurationText(thresholds.nodeCacheMs / 60000) +
         " (cache.node.group.link.time.ms=" + std::to_string(thresholds.nodeCacheMs) + ", " +
         (thresholds.nodeCacheSource.empty() ? std::string("valeur par défaut")
                                             : thresholds.nodeCacheSource) +
         ")";
}

void FindLosses(StoreStatus& status, TDateTime now, const StatusThresholds& thresholds) {
  const StoreReplicationFacts& facts = status.facts;
  // Cleared first, so a status that is judged again does not list the same loss twice.
  status.losses.clear();
  // A store numbers its batches from 1 again after a seeding, so older batches still held here
  // make new ones with the same numbers look already received. A positive count must come with a
  // seeding, because the message reads its time.
  if (facts.batchesBeforeSeeding.value.value_or(0) > 0) {
    status.losses.push_back(
        {"batches_before_seeding",
         std::to_string(*facts.batchesBeforeSeeding.value) +
             " lot(s) reçu(s) avant la dernière préparation (" + TimeText(status.seeding->time) +
             ") encore à la base centrale : les lots du magasin de mêmes numéros seront ignorés comme déjà "
             "reçus"});
  }
  // Batch 1 can only be gone by a loss while no purge can have taken it.
  if (facts.firstBatchIdSinceSeeding && *facts.firstBatchIdSinceSeeding != 1 && status.seeding &&
      status.seeding->time >= UnpurgedSince(now, thresholds)) {
    // With a retention of 5 days and a seeding 2 days ago, a first batch 4 means that 1 to 3 are
    // missing. After a seeding 10 days ago the same number proves nothing, as a purge may have
    // taken them.
    status.losses.push_back({"first_batch_not_1", "premier lot reçu depuis la préparation : " +
                                                      std::to_string(*facts.firstBatchIdSinceSeeding) +
                                                      " au lieu de 1"});
  }
  // Needs both the count and the first pair. Only the first jump is spelled out and the rest are
  // counted, as in "12 puis 15 (3 saut(s))".
  if (facts.jumps.value.value_or(0) > 0 && facts.firstJump) {
    status.losses.push_back(
        {"batch_id_jump", "numéros de lots reçus sautés : " + std::to_string(facts.firstJump->first) +
                              " puis " + std::to_string(facts.firstJump->second) + " (" +
                              std::to_string(*facts.jumps.value) + " saut(s))"});
  }
}

// Gives null for two different cases, a fact that is not recorded and one recorded without a
// value. Only the first adds `key` to `notRecorded`, and that list is how a reader of the report
// tells them apart.
template <class T>
nlohmann::json Value(const Recorded<T>& value, const char* key, nlohmann::json& notRecorded) {
  if (!value.recorded) notRecorded.push_back(key);
  if (!value.value) return nullptr;
  // The choice rests on the type alone: a fact held in the same type as TDateTime would come out
  // as a date.
  if constexpr (std::is_same_v<T, TDateTime>)
    return IsoText(*value.value);
  else
    return *value.value;
}

nlohmann::json ErrorJson(const std::optional<BatchInError>& error, bool withRow) {
  if (!error) return nullptr;
  nlohmann::json json{{"batch_id", error->batchId}, {"message", error->message}};
  // Incoming errors carry both keys even when no table is known, with null as their value;
  // outgoing errors leave the two keys out.
  if (withRow) {
    json["table"] = error->table.empty() ? nlohmann::json(nullptr) : nlohmann::json(error->table);
    json["failed_row"] = error->table.empty() ? nlohmann::json(nullptr) : nlohmann::json(error->failedRow);
  }
  return json;
}

// Words a fact for the facts line: "inconnu" when it is not recorded, the caller's `none` when it
// is recorded without a value, otherwise the value itself.
template <class T>
std::string Text(const Recorded<T>& value, const std::string& none) {
  if (!value.recorded) return kUnknown;
  if (!value.value) return none;
  // The bool branch has to come before the last one, where to_string would print 1 or 0.
  if constexpr (std::is_same_v<T, TDateTime>)
    return TimeText(*value.value);
  else if constexpr (std::is_same_v<T, bool>)
    return *value.value ? "oui" : "non";
  else
    return std::to_string(*value.value);
}

}  // namespace

// These words go into the verdict line and also into the report's "verdict" entry, so changing one
// changes what a program reading the report has to compare with.
const char* VerdictWord(StoreVerdict verdict) {
  switch (verdict) {
    case StoreVerdict::kNeverPrepared:
      return "jamais préparé";
    case StoreVerdict::kAwaitingRegistration:
      return "en attente d'inscription";
    case StoreVerdict::kInError:
      return "en erreur";
    case StoreVerdict::kSilent:
      return "silencieux";
    case StoreVerdict::kRegisteredNoBatch:
      return "inscrit, aucun lot";
    case StoreVerdict::kReplicating:
      return "réplique";
  }
  // The switch has no default, so a compiler can warn about a new verdict without a word; a value
  // outside the enumeration ends here with an empty text.
  return "";
}

// The moment before which batches may already have been purged: 7200 minutes / 1440 is 5 days
// before `now`. ReadCentral and FindLosses share it, so both missing-batch checks respect the same
// limit.
TDateTime UnpurgedSince(TDateTime now, const StatusThresholds& thresholds) {
  return now - static_cast<double>(thresholds.purgeRetentionMinutes) / kMinutesPerDay;
}

void JudgeStore(StoreStatus& status, TDateTime now, const StatusThresholds& thresholds) {
  const StoreReplicationFacts& facts = status.facts;
  // Done before the first return, so that a store judged early still gets its losses.
  FindLosses(status, now, thresholds);
  const std::string seeding =
      status.seeding ? "préparé le " + TimeText(status.seeding->time) + " (" + status.seeding->archive + ")"
                     : std::string("aucune préparation connue");
  // Comes first because the later tests describe a node. The seeding is still named, which shows
  // whether an archive was prepared for a store that has no node.
  if (!facts.nodeExists) {
    status.verdict = StoreVerdict::kNeverPrepared;
    status.reason = "aucun noeud " + facts.node + " à la base centrale ; " + seeding;
    return;
  }
  // An unrecorded or empty registration state counts as not open, and the judgement goes on.
  if (facts.registrationOpen.value.value_or(false)) {
    status.verdict = StoreVerdict::kAwaitingRegistration;
    status.reason = "inscription ouverte, le magasin ne s'est pas encore inscrit ; " + seeding;
    return;
  }
  // Stands before the silence tests, so a store with a failed batch and no recent heartbeat is
  // reported as in error. When both directions have an error, the reason gives the incoming one.
  if (facts.firstIncomingError || facts.firstOutgoingError) {
    status.verdict = StoreVerdict::kInError;
    status.reason = facts.firstIncomingError ? ErrorText("reçu", *facts.firstIncomingError)
                                             : ErrorText("envoyé", *facts.firstOutgoingError);
    return;
  }
  const std::optional<TDateTime>& heartbeat = facts.heartbeat.value;
  const std::optional<TDateTime>& registered = facts.registrationTime.value;
  // Strictly more than the threshold: at 60, a heartbeat 60 minutes old still passes and one 61
  // minutes old is silent.
  if (heartbeat && MinutesBetween(*heartbeat, now) > thresholds.silenceMinutes) {
    status.verdict = StoreVerdict::kSilent;
    status.reason = "dernier signe de vie le " + SinceText(*heartbeat, now) +
                    ", au-delà du seuil (Status/SilenceMinutes=" + std::to_string(thresholds.silenceMinutes) +
                    ")";
    return;
  }
  // Without any heartbeat the registration time takes its place, so a store registered 10 minutes
  // ago gets the same delay as the others. Where heartbeats are not recorded at all, their absence
  // says nothing and this test is skipped.
  if (facts.heartbeat.recorded && !heartbeat && registered &&
      MinutesBetween(*registered, now) > thresholds.silenceMinutes) {
    status.verdict = StoreVerdict::kSilent;
    status.reason = "aucun signe de vie depuis l'inscription du " + SinceText(*registered, now) +
                    " (Status/SilenceMinutes=" + std::to_string(thresholds.silenceMinutes) + ")";
    return;
  }
  // The count since the seeding is preferred; where it has no value, the total of incoming batches
  // stands in for it.
  const int64_t received = facts.batchesSinceSeeding.value.value_or(facts.incomingCount);
  const int64_t sent = Count(facts.outgoingByStatus, "OK");
  // Both directions must show a batch: one received and, where outgoing batches are recorded, one
  // with status OK. Where they are not recorded, the received batches decide alone.
  if (received == 0 || (facts.outgoingRecorded && sent == 0)) {
    status.verdict = StoreVerdict::kRegisteredNoBatch;
    // The wording depends on which side is empty: 0 received and 0 sent gives "aucun lot reçu ni
    // envoyé", 5 received and 0 sent "aucun lot reçu par le magasin", and 0 received with 3 sent
    // "aucun lot reçu".
    std::string what = received == 0 ? "aucun lot reçu" : "aucun lot reçu par le magasin";
    if (received == 0 && facts.outgoingRecorded && sent == 0) what = "aucun lot reçu ni envoyé";
    // The cache delay is added because a new node may simply be waiting for the server to take
    // notice of it.
    status.reason = "inscrit" + (registered ? " le " + SinceText(*registered, now) : std::string()) + ", " +
                    what + " ; " + CacheText(thresholds);
    return;
  }
  // Reached when no earlier test applied. Waiting batches do not prevent this verdict; their
  // number is only given in the reason.
  status.verdict = StoreVerdict::kReplicating;
  status.reason = std::to_string(received) + " lot(s) reçu(s)" +
                  (facts.lastIncomingTime.value ? ", le dernier le " + TimeText(*facts.lastIncomingTime.value)
                                                : std::string()) +
                  ", " + std::to_string(sent) + " envoyé(s), " +
                  std::to_string(Backlog(facts.outgoingByStatus)) + " en attente" +
                  (heartbeat ? ", signe de vie le " + TimeText(*heartbeat) : std::string());
}

std::string VerdictLine(const StoreStatus& status) {
  std::string line =
      "État - " + status.sender + " : " + VerdictWord(status.verdict) + " (" + status.reason + ")";
  // Losses are added whatever the verdict, so a store can read "réplique" and still carry an
  // [ATTENTION].
  for (const StoreLoss& loss : status.losses) line += " ; [ATTENTION] perte connue : " + loss.message;
  return line;
}

std::string FactsLine(const StoreStatus& status) {
  const StoreReplicationFacts& f = status.facts;
  std::string line = "  " + status.sender + " (noeud " + f.node + ")";
  // Without a node the line stops here, since the remaining facts would describe nothing.
  if (!f.nodeExists) return line + " : aucun noeud";
  line += " : SYNC_ENABLED " + Text(f.syncEnabled, "-");
  // Spelled out instead of using Text, which would word this bool as "oui" or "non".
  line += ", inscription : " + (!f.registrationOpen.recorded ? std::string(kUnknown)
                                : !f.registrationOpen.value  ? std::string("-")
                                : *f.registrationOpen.value  ? std::string("ouverte")
                                                             : std::string("fermée"));
  line += ", inscrit le : " + Text(f.registrationTime, "-");
  line += ", chargement initial : " + Text(f.initialLoad, "-") +
          ", chargement inverse : " + Text(f.reverseLoad, "-");
  line += ", signe de vie : " + Text(f.heartbeat, "aucun");
  // The count is a plain number that cannot say it is unknown, so the flag is tested first;
  // otherwise unrecorded batches would read as a count.
  if (!f.incomingRecorded) {
    line += std::string(", lots reçus : ") + kUnknown;
  } else {
    line += ", lots reçus : " + std::to_string(f.incomingCount);
    if (f.firstBatchId && f.lastBatchId)
      line += " (" + std::to_string(*f.firstBatchId) + " à " + std::to_string(*f.lastBatchId) +
              ", dernier le " + Text(f.lastIncomingTime, "-") + ")";
    line += ", en erreur " + std::to_string(f.incomingInError);
  }
  if (!f.outgoingRecorded) {
    line += std::string(", lots pour le magasin : ") + kUnknown;
  } else {
    line += ", lots pour le magasin :";
    if (f.outgoingByStatus.empty()) line += " aucun";
    // The map is sorted by status, so the order is the same on each run: "ER=1 NE=3 OK=10".
    for (const auto& [batchStatus, count] : f.outgoingByStatus)
      line += " " + batchStatus + "=" + std::to_string(count);
  }
  line += status.seeding
              ? ", préparation : " + status.seeding->archive + " du " + TimeText(status.seeding->time)
              : std::string(", préparation : aucune connue");
  return line;
}

std::string StatusReportJson(const std::string& database, const std::string& checkedAt, int exitCode,
                             const std::string& error, const StatusThresholds& thresholds,
                             const std::vector<StoreStatus>& stores) {
  using nlohmann::json;
  // Made an array from the start, so a report without stores, as after an error, holds [] and not
  // null.
  json entries = json::array();
  for (const StoreStatus& status : stores) {
    const StoreReplicationFacts& f = status.facts;
    // Filled along the way by the Value calls and by the two push_back calls below, so it may be
    // moved into the entry only after the last fact has been read.
    json notRecorded = json::array();
    json entry;
    entry["sender"] = status.sender;
    entry["node"] = f.node;
    entry["verdict"] = VerdictWord(status.verdict);
    entry["reason"] = status.reason;
    entry["replicates"] = status.Healthy();
    entry["node_exists"] = f.nodeExists;
    // The second argument is the path of the field inside the entry, with a dot for each level. It
    // has to change together with the field, or "not_recorded" would name something the entry does
    // not hold.
    entry["sync_enabled"] = Value(f.syncEnabled, "sync_enabled", notRecorded);
    entry["registration"] = {{"open", Value(f.registrationOpen, "registration.open", notRecorded)},
                             {"time", Value(f.registrationTime, "registration.time", notRecorded)}};
    entry["initial_load"] = {{"enabled", Value(f.initialLoad, "initial_load.enabled", notRecorded)},
                             {"time", Value(f.initialLoadTime, "initial_load.time", notRecorded)}};
    entry["reverse_load"] = {{"enabled", Value(f.reverseLoad, "reverse_load.enabled", notRecorded)},
                             {"time", Value(f.reverseLoadTime, "reverse_load.time", notRecorded)}};
    entry["heartbeat"] = Value(f.heartbeat, "heartbeat", notRecorded);
    // When incoming batches are not recorded, the whole part is null and the single name
    // "incoming" stands for all its fields. The outgoing part below works the same way.
    if (!f.incomingRecorded) {
      notRecorded.push_back("incoming");
      entry["incoming"] = nullptr;
    } else {
      json incoming;
      incoming["count"] = f.incomingCount;
      incoming["first_batch_id"] = f.firstBatchId ? json(*f.firstBatchId) : json(nullptr);
      incoming["last_batch_id"] = f.lastBatchId ? json(*f.lastBatchId) : json(nullptr);
      incoming["last_time"] = Value(f.lastIncomingTime, "incoming.last_time", notRecorded);
      incoming["in_error"] = f.incomingInError;
      incoming["error"] = ErrorJson(f.firstIncomingError, true);
      incoming["before_seeding"] = Value(f.batchesBeforeSeeding, "incoming.before_seeding", notRecorded);
      incoming["since_seeding"] = Value(f.batchesSinceSeeding, "incoming.since_seeding", notRecorded);
      incoming["first_batch_id_since_seeding"] =
          f.firstBatchIdSinceSeeding ? json(*f.firstBatchIdSinceSeeding) : json(nullptr);
      incoming["jumps"] = Value(f.jumps, "incoming.jumps", notRecorded);
      entry["incoming"] = std::move(incoming);
    }
    if (!f.outgoingRecorded) {
      notRecorded.push_back("outgoing");
      entry["outgoing"] = nullptr;
    } else {
      // An explicit object, so a store without outgoing batches gives {} where a default json
      // would print null.
      json byStatus = json::object();
      for (const auto& [batchStatus, count] : f.outgoingByStatus) byStatus[batchStatus] = count;
      entry["outgoing"] = {{"by_status", std::move(byStatus)},
                           {"sent", Count(f.outgoingByStatus, "OK")},
                           {"waiting", Backlog(f.outgoingByStatus)},
                           {"error", ErrorJson(f.firstOutgoingError, false)}};
    }
    if (status.seeding) {
      // LastSeedings sets `shipped` to true or leaves it empty, so its seedings give true when a
      // report confirms the shipping and null when only the archive was found.
      entry["seeding"] = {
          {"time", IsoText(status.seeding->time)},
          {"archive", status.seeding->archive},
          {"shipped", status.seeding->shipped ? json(*status.seeding->shipped) : json(nullptr)},
          {"report", status.seeding->report.empty() ? json(nullptr) : json(status.seeding->report)}};
    } else {
      entry["seeding"] = nullptr;
    }
    json losses = json::array();
    for (const StoreLoss& loss : status.losses)
      losses.push_back({{"kind", loss.kind}, {"message", loss.message}});
    entry["losses"] = std::move(losses);
    entry["not_recorded"] = std::move(notRecorded);
    entries.push_back(std::move(entry));
  }
  // The limits the verdicts were judged by go into the report, so that a "silencieux" can be read
  // against its threshold later, when the settings may have changed.
  json settings{{"silence_minutes", thresholds.silenceMinutes},
                {"node_cache_ms", thresholds.nodeCacheMs},
                {"node_cache_source",
                 thresholds.nodeCacheSource.empty() ? json(nullptr) : json(thresholds.nodeCacheSource)},
                {"purge_retention_minutes", thresholds.purgeRetentionMinutes}};
  json document;
  document["format"] = 1;
  document["status"] = {{"database", database},
                        {"checked_at", checkedAt},
                        {"exit_code", exitCode},
                        {"error", error.empty() ? json(nullptr) : json(error)},
                        {"settings", std::move(settings)}};
  document["stores"] = std::move(entries);
  // Texts come from the database in any shape: a byte that is not UTF-8
  // becomes U+FFFD rather than losing the report.
  return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace kova
