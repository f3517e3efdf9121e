// What the central database records of a store's replication: its node's
// registration and load flags, its last heartbeat, the batches received from
// it and those waiting to be sent to it. Read for the status command, which
// judges from it whether a seeded store replicates.
//
// The replication server's tables differ between its versions (a column such
// as REV_INITIAL_LOAD_ENABLED or SYM_INCOMING_ERROR.TARGET_TABLE_NAME is not
// in every one): every value says whether the dossier's version records it at
// all (`Recorded::recorded`), read from the catalogue once (SymTables). The
// statements are made of this file's own table and column names only; the
// node and the times are bound as parameters.
//
// Reading only: the caller gives a query on its connection and transaction (a
// read-only one for the status command) and owns both. Runs on the calling
// thread. Failures: database errors reach the caller as kova::DatabaseError;
// a database without SYM_NODE is a kova::Error.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "data/FDQuery.h"
#include "data/ReplicationSeeding.h"
#include "platform/DelphiDateTime.h"

namespace kova {

// A value of the central's tables: `recorded` is false when the server's
// version has no column for it; `value` is empty when it is recorded but has
// none (no row, NULL).
template <class T>
struct Recorded {
  bool recorded = true;
  std::optional<T> value;
};

// The first batch in error in one direction.
struct BatchInError {
  int64_t batchId = 0;
  std::string message;  // the batch's SQL_MESSAGE, the error its loading met
  std::string table;    // incoming: the table of the row that failed (SYM_INCOMING_ERROR)
  int64_t failedRow = 0;
};

struct StoreReplicationFacts {
  std::string node;
  bool nodeExists = false;  // a SYM_NODE row
  Recorded<int> syncEnabled;
  // SYM_NODE_SECURITY: registration still open (the store has not
  // registered since), the time of its last registration, and the initial
  // load (central to store) and reverse initial load (store to central) flags.
  Recorded<bool> registrationOpen;
  Recorded<TDateTime> registrationTime;
  Recorded<bool> initialLoad;
  Recorded<TDateTime> initialLoadTime;
  Recorded<bool> reverseLoad;
  Recorded<TDateTime> reverseLoadTime;
  // SYM_NODE_HOST: the last heartbeat the store sent (its latest host row).
  Recorded<TDateTime> heartbeat;

  // SYM_INCOMING_BATCH: the batches received from the store.
  bool incomingRecorded = true;
  int64_t incomingCount = 0;
  std::optional<int64_t> firstBatchId, lastBatchId;
  Recorded<TDateTime> lastIncomingTime;  // the latest LAST_UPDATE_TIME (else CREATE_TIME)
  int64_t incomingInError = 0;           // status ER
  std::optional<BatchInError> firstIncomingError;
  // Against the seeding time given (recorded with CREATE_TIME; no value
  // without a seeding time): batches created before it, since it, and the
  // first batch id since it.
  Recorded<int64_t> batchesBeforeSeeding;
  Recorded<int64_t> batchesSinceSeeding;
  std::optional<int64_t> firstBatchIdSinceSeeding;
  // Jumps in the batch ids among the batches created since the time given
  // for them (no purge can have taken one of those): how many, and the first
  // one (the id before it, the id after it).
  Recorded<int64_t> jumps;
  std::optional<std::pair<int64_t, int64_t>> firstJump;

  // SYM_OUTGOING_BATCH: the batches for the store, counted by status
  // (trimmed: "OK", "NE", "ER", ...).
  bool outgoingRecorded = true;
  std::map<std::string, int64_t> outgoingByStatus;
  std::optional<BatchInError> firstOutgoingError;
};

// The database server's CURRENT_TIMESTAMP: the clock the replication server's
// times are written by.
TDateTime ReadServerTime(TFDQuery& query);

// Everything above for `node`. `seeding`: the time of the store's last
// seeding, when known; `jumpsSince`: the batches created from then on are
// checked for jumps in their ids.
StoreReplicationFacts ReadStoreReplication(TFDQuery& query, const SymTables& tables, const std::string& node,
                                           std::optional<TDateTime> seeding, TDateTime jumpsSince);

}  // namespace kova
