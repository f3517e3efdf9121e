// The verdict on one seeded store's replication, from what the central
// database records of it (ReplicationStatus.h) and its last seeding
// (StoreSeeding.h): one word, one reason, the known losses, and the texts and
// JSON the status command shows.
//
// Verdicts, the first that applies:
//   jamais préparé            no node of the store at the central
//   en attente d'inscription  its registration is still open (the store has
//                             not registered since its node was made)
//   en erreur                 a batch received from it or for it is in error
//   silencieux                no heartbeat for longer than Status/SilenceMinutes
//                             (registered without any heartbeat for that long too)
//   inscrit, aucun lot        registered, but nothing received from it since
//                             its seeding, or nothing sent to it yet
//   réplique                  batches received and sent, none in error,
//                             heartbeat recent
// Losses made visible, whatever the verdict: batches received before the
// last seeding still at the central (the store's first batches would be
// taken for them and skipped), a first batch id since the seeding other than
// 1, ids that jump.
//
// Plain functions, no shared state; nothing throws but std::bad_alloc.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/StoreSeeding.h"
#include "data/ReplicationStatus.h"

namespace kova {

enum class StoreVerdict {
  kNeverPrepared,
  kAwaitingRegistration,
  kInError,
  kSilent,
  kRegisteredNoBatch,
  kReplicating
};

// "jamais préparé", "en attente d'inscription", ...
const char* VerdictWord(StoreVerdict verdict);

// What the verdicts rest on besides the tables.
struct StatusThresholds {
  int silenceMinutes = 60;               // Status/SilenceMinutes
  int64_t nodeCacheMs = 600000;          // cache.node.group.link.time.ms of the central engine
  std::string nodeCacheSource;           // where that came from; empty: the server's default
  int64_t purgeRetentionMinutes = 1440;  // purge.retention.minutes of the central engine
};

struct StoreLoss {
  std::string kind;  // "batches_before_seeding", "first_batch_not_1", "batch_id_jump"
  std::string message;
};

struct StoreStatus {
  std::string sender;
  StoreReplicationFacts facts;
  std::optional<StoreSeeding> seeding;
  StoreVerdict verdict = StoreVerdict::kNeverPrepared;
  std::string reason;
  std::vector<StoreLoss> losses;

  // Replicating and no loss known: what exit code 0 asks of every store.
  bool Healthy() const { return verdict == StoreVerdict::kReplicating && losses.empty(); }
};

// The time from which no batch can have been purged yet: the batches created
// since then are checked for jumps in their ids.
TDateTime UnpurgedSince(TDateTime now, const StatusThresholds& thresholds);

// Sets the verdict, its reason and the losses. `now`: the database server's time.
void JudgeStore(StoreStatus& status, TDateTime now, const StatusThresholds& thresholds);

// "État - <sender> : <verdict> (<reason>)[ ; perte connue : ...]".
std::string VerdictLine(const StoreStatus& status);
// The facts on one line, "inconnu" for what the server version does not
// record: node, SYNC_ENABLED, registration, loads, heartbeat, batches
// received and to send, last seeding.
std::string FactsLine(const StoreStatus& status);

// The JSON report of the status command (keys in the README).
std::string StatusReportJson(const std::string& database, const std::string& checkedAt, int exitCode,
                             const std::string& error, const StatusThresholds& thresholds,
                             const std::vector<StoreStatus>& stores);

}  // namespace kova
