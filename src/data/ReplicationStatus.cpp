/*
 * Gathers what a replication server's tables say about one node, in three steps: the node itself,
 * the batches received from it, the batches meant for it. A column missing from the server's
 * version becomes a typed NULL in the select, so field positions stay fixed while a separate flag
 * records the absence. The steps share one query object, and each closes it before the next
 * statement is set. Details of a failed batch are fetched only when the counts show one.
 */
#include "data/ReplicationStatus.h"

#include "data/DataModSql.h"
#include "platform/Error.h"
#include "platform/TextTrim.h"

namespace kova {
namespace {

// "<alias>.<column>" when the table has the column, else a NULL of `type`
// (the select keeps its shape); `recorded` says which.
std::string Column(const SymTables& tables, const char* table, const char* alias, const char* column,
                   const char* type, bool& recorded) {
  recorded = tables.HasColumn(table, column);
  if (recorded) return std::string(alias) + "." + column;
  return std::string("CAST(NULL AS ") + type + ")";
}

// A column the server lacks and a NULL both leave `value` empty; `recorded` tells them apart. The
// old value is dropped first, so no earlier reading survives. A bool is true for 1 alone: 0 or 2
// gives false.
template <class T>
void ReadInto(Recorded<T>& target, bool recorded, const TFDField& field) {
  target.recorded = recorded;
  target.value.reset();
  if (!recorded || field.IsNull()) return;
  if constexpr (std::is_same_v<T, TDateTime>)
    target.value = field.AsDateTime();
  else if constexpr (std::is_same_v<T, bool>)
    target.value = field.AsInteger() == 1;
  else
    target.value = static_cast<T>(field.AsLargeInt());
}

void ReadNode(TFDQuery& query, const SymTables& tables, StoreReplicationFacts& facts) {
  const bool security = tables.Has("SYM_NODE_SECURITY");
  // Flag i belongs to select position i, so a new column needs the same place in the select, in
  // this array and in the ReadInto calls below.
  bool recorded[7] = {};
  const auto securityColumn = [&](const char* column, const char* type, bool& has) {
    // Without this table the join below is left out, so the select must not mention alias S.
    if (!security) {
      has = false;
      return std::string("CAST(NULL AS ") + type + ")";
    }
    return Column(tables, "SYM_NODE_SECURITY", "S", column, type, has);
  };
  const std::string sql =
      "SELECT " + Column(tables, "SYM_NODE", "N", "SYNC_ENABLED", "INTEGER", recorded[0]) + ", " +
      securityColumn("REGISTRATION_ENABLED", "INTEGER", recorded[1]) + ", " +
      securityColumn("REGISTRATION_TIME", "TIMESTAMP", recorded[2]) + ", " +
      securityColumn("INITIAL_LOAD_ENABLED", "INTEGER", recorded[3]) + ", " +
      securityColumn("INITIAL_LOAD_TIME", "TIMESTAMP", recorded[4]) + ", " +
      securityColumn("REV_INITIAL_LOAD_ENABLED", "INTEGER", recorded[5]) + ", " +
      securityColumn("REV_INITIAL_LOAD_TIME", "TIMESTAMP", recorded[6]) + " FROM SYM_NODE N " +
      (security ? "LEFT JOIN SYM_NODE_SECURITY S ON S.NODE_ID = N.NODE_ID " : "") +
      "WHERE N.NODE_ID = :NODE_ID";
  SetSql(query, sql);
  query.ParamByName("NODE_ID").SetAsString(facts.node);
  query.Open();
  // The outer join keeps the node's row when it has no security row, so this depends on SYM_NODE
  // alone; the security values then read as NULL.
  facts.nodeExists = !query.IsEmpty();
  if (facts.nodeExists) {
    ReadInto(facts.syncEnabled, recorded[0], query.Fields(0));
    ReadInto(facts.registrationOpen, recorded[1], query.Fields(1));
    ReadInto(facts.registrationTime, recorded[2], query.Fields(2));
    ReadInto(facts.initialLoad, recorded[3], query.Fields(3));
    ReadInto(facts.initialLoadTime, recorded[4], query.Fields(4));
    ReadInto(facts.reverseLoad, recorded[5], query.Fields(5));
    ReadInto(facts.reverseLoadTime, recorded[6], query.Fields(6));
  }
  query.Close();

  facts.heartbeat.recorded = tables.HasColumn("SYM_NODE_HOST", "HEARTBEAT_TIME");
  if (!facts.heartbeat.recorded) return;
  SetSql(query, "SELECT MAX(HEARTBEAT_TIME) FROM SYM_NODE_HOST WHERE NODE_ID = :NODE_ID");
  query.ParamByName("NODE_ID").SetAsString(facts.node);
  query.Open();
  // MAX without GROUP BY returns one row even when no host row matches; its NULL becomes a
  // recorded heartbeat without a value.
  ReadInto(facts.heartbeat, true, query.Fields(0));
  query.Close();
}

// The first batch in status ER of `table` for the node, with its message.
std::optional<BatchInError> FirstBatchInError(TFDQuery& query, const SymTables& tables, const char* table,
                                              const std::string& node) {
  bool hasMessage = false;
  const std::string message = Column(tables, table, "B", "SQL_MESSAGE", "VARCHAR(1)", hasMessage);
  // Ordering by id makes FIRST 1 the lowest failing id: of 12, 15 and 19 in error, 12 is returned.
  SetSql(query, std::string("SELECT FIRST 1 B.BATCH_ID, ") + message + " FROM " + table +
                    " B WHERE B.NODE_ID = :NODE_ID AND B.STATUS = 'ER' ORDER BY B.BATCH_ID");
  query.ParamByName("NODE_ID").SetAsString(node);
  query.Open();
  std::optional<BatchInError> error;
  if (!query.IsEmpty()) {
    error = BatchInError{};
    error->batchId = query.Fields(0).AsLargeInt();
    error->message = Trim(query.Fields(1).AsString(), kLineBreakBlanks);
  }
  query.Close();
  return error;
}

// Completes a batch already found by FirstBatchInError. When the error table has no BATCH_ID
// column or no matching row, `error` keeps its empty table name and row 0.
void ReadIncomingError(TFDQuery& query, const SymTables& tables, const std::string& node,
                       BatchInError& error) {
  if (!tables.HasColumn("SYM_INCOMING_ERROR", "BATCH_ID")) return;
  bool hasTable = false, hasRow = false;
  const std::string table =
      Column(tables, "SYM_INCOMING_ERROR", "E", "TARGET_TABLE_NAME", "VARCHAR(1)", hasTable);
  const std::string row = Column(tables, "SYM_INCOMING_ERROR", "E", "FAILED_ROW_NUMBER", "BIGINT", hasRow);
  SetSql(query,
         "SELECT FIRST 1 " + table + ", " + row +
             " FROM SYM_INCOMING_ERROR E WHERE E.NODE_ID = :NODE_ID AND E.BATCH_ID = :BATCH_ID ORDER BY 2");
  query.ParamByName("NODE_ID").SetAsString(node);
  query.ParamByName("BATCH_ID").SetAsInteger(error.batchId);
  query.Open();
  if (!query.IsEmpty()) {
    error.table = Trim(query.Fields(0).AsString(), kSpaces);
    error.failedRow = query.Fields(1).AsLargeInt();
  }
  query.Close();
}

void ReadIncoming(TFDQuery& query, const SymTables& tables, StoreReplicationFacts& facts,
                  std::optional<TDateTime> seeding, TDateTime jumpsSince) {
  const char* const kTable = "SYM_INCOMING_BATCH";
  facts.incomingRecorded = tables.Has(kTable);
  // These flags default to true, so they must be cleared before the early return; otherwise an
  // absent table would look like one with no batches.
  if (!facts.incomingRecorded) {
    facts.lastIncomingTime.recorded = facts.batchesBeforeSeeding.recorded = false;
    facts.batchesSinceSeeding.recorded = facts.jumps.recorded = false;
    return;
  }
  bool hasUpdate = false, hasCreate = false;
  const std::string update = Column(tables, kTable, "B", "LAST_UPDATE_TIME", "TIMESTAMP", hasUpdate);
  const std::string create = Column(tables, kTable, "B", "CREATE_TIME", "TIMESTAMP", hasCreate);
  // COALESCE picks each row's time before MAX compares them: updates at 10:05 and NULL with
  // creations at 10:00 and 10:07 give 10:05 and 10:07, so the result is 10:07. A missing column is
  // a NULL here, and the other one then serves alone.
  SetSql(query,
         "SELECT COUNT(*), MIN(B.BATCH_ID), MAX(B.BATCH_ID), MAX(COALESCE(" + update + ", " + create +
             ")), SUM(IIF(B.STATUS = 'ER', 1, 0)) FROM SYM_INCOMING_BATCH B WHERE B.NODE_ID = :NODE_ID");
  query.ParamByName("NODE_ID").SetAsString(facts.node);
  query.Open();
  facts.incomingCount = query.Fields(0).AsLargeInt();
  // Over no batches MIN and MAX are NULL, and the ids stay empty instead of reading as 0.
  if (!query.Fields(1).IsNull()) facts.firstBatchId = query.Fields(1).AsLargeInt();
  if (!query.Fields(2).IsNull()) facts.lastBatchId = query.Fields(2).AsLargeInt();
  ReadInto(facts.lastIncomingTime, hasUpdate || hasCreate, query.Fields(3));
  facts.incomingInError = query.Fields(4).AsLargeInt();
  query.Close();

  if (facts.incomingInError > 0) {
    facts.firstIncomingError = FirstBatchInError(query, tables, kTable, facts.node);
    if (facts.firstIncomingError) ReadIncomingError(query, tables, facts.node, *facts.firstIncomingError);
  }

  facts.batchesBeforeSeeding.recorded = facts.batchesSinceSeeding.recorded = hasCreate;
  if (hasCreate && seeding) {
    // With seeding at 10:00 and batches 40, 41 and 42 created at 9:00, 10:00 and 11:00, the result
    // is 1 before, 2 since and first id 41. A NULL CREATE_TIME fails both comparisons, so such a
    // batch is in neither count and the two need not add up to incomingCount.
    SetSql(query,
           "SELECT SUM(IIF(B.CREATE_TIME < :SEEDING, 1, 0)), SUM(IIF(B.CREATE_TIME >= :SEEDING, 1, 0)), "
           "MIN(IIF(B.CREATE_TIME >= :SEEDING, B.BATCH_ID, NULL)) FROM SYM_INCOMING_BATCH B "
           "WHERE B.NODE_ID = :NODE_ID");
    query.ParamByName("SEEDING").SetAsDateTime(*seeding);
    query.ParamByName("NODE_ID").SetAsString(facts.node);
    query.Open();
    facts.batchesBeforeSeeding.value = query.Fields(0).AsLargeInt();
    facts.batchesSinceSeeding.value = query.Fields(1).AsLargeInt();
    if (!query.Fields(2).IsNull()) facts.firstBatchIdSinceSeeding = query.Fields(2).AsLargeInt();
    query.Close();
  }

  // A batch whose next id is missing while a later one of the same period
  // is there: the ids jump after it.
  facts.jumps.recorded = hasCreate;
  if (!hasCreate) return;
  // Ids 10, 11, 14, 15 and 20, all in the period, give the rows (11, 14) and (15, 20): two jumps,
  // the first being {11, 14}. Id 20 has no later batch and is no jump. The test for the next id
  // ignores CREATE_TIME, so a neighbour created before the period still counts as present.
  SetSql(query,
         "SELECT B.BATCH_ID, (SELECT MIN(C.BATCH_ID) FROM SYM_INCOMING_BATCH C "
         "WHERE C.NODE_ID = B.NODE_ID AND C.BATCH_ID > B.BATCH_ID AND C.CREATE_TIME >= :SINCE) "
         "FROM SYM_INCOMING_BATCH B WHERE B.NODE_ID = :NODE_ID AND B.CREATE_TIME >= :SINCE "
         "AND NOT EXISTS (SELECT 1 FROM SYM_INCOMING_BATCH C WHERE C.NODE_ID = B.NODE_ID "
         "AND C.BATCH_ID = B.BATCH_ID + 1) "
         "AND EXISTS (SELECT 1 FROM SYM_INCOMING_BATCH C WHERE C.NODE_ID = B.NODE_ID AND C.BATCH_ID > "
         "B.BATCH_ID "
         "AND C.CREATE_TIME >= :SINCE) ORDER BY B.BATCH_ID");
  query.ParamByName("NODE_ID").SetAsString(facts.node);
  query.ParamByName("SINCE").SetAsDateTime(jumpsSince);
  query.Open();
  int64_t jumps = 0;
  for (; !query.Eof(); query.Next()) {
    if (jumps++ == 0) facts.firstJump = {query.Fields(0).AsLargeInt(), query.Fields(1).AsLargeInt()};
  }
  facts.jumps.value = jumps;
  query.Close();
}

void ReadOutgoing(TFDQuery& query, const SymTables& tables, StoreReplicationFacts& facts) {
  facts.outgoingRecorded = tables.Has("SYM_OUTGOING_BATCH");
  if (!facts.outgoingRecorded) return;
  // Grouping is on the trimmed status, so the map keys carry no padding and the plain "ER" looked
  // up below finds its entry.
  SetSql(query, "SELECT TRIM(STATUS), COUNT(*) FROM SYM_OUTGOING_BATCH WHERE NODE_ID = :NODE_ID GROUP BY 1");
  query.ParamByName("NODE_ID").SetAsString(facts.node);
  query.Open();
  for (; !query.Eof(); query.Next())
    facts.outgoingByStatus[query.Fields(0).AsString()] += query.Fields(1).AsLargeInt();
  query.Close();
  if (facts.outgoingByStatus.count("ER"))
    facts.firstOutgoingError = FirstBatchInError(query, tables, "SYM_OUTGOING_BATCH", facts.node);
}

}  // namespace

TDateTime ReadServerTime(TFDQuery& query) {
  SetSql(query, "SELECT CURRENT_TIMESTAMP FROM RDB$DATABASE");
  query.Open();
  const TDateTime now = query.Fields(0).AsDateTime();
  query.Close();
  return now;
}

StoreReplicationFacts ReadStoreReplication(TFDQuery& query, const SymTables& tables, const std::string& node,
                                           std::optional<TDateTime> seeding, TDateTime jumpsSince) {
  // Checked first because ReadNode selects from SYM_NODE unconditionally, while the batch tables
  // are tested where they are read.
  if (!tables.Has("SYM_NODE")) throw Error("tables du serveur de réplication absentes (SYM_NODE)");
  StoreReplicationFacts facts;
  // Must precede the three reads: each binds facts.node as its parameter.
  facts.node = node;
  ReadNode(query, tables, facts);
  ReadIncoming(query, tables, facts, seeding, jumpsSince);
  ReadOutgoing(query, tables, facts);
  return facts;
}

}  // namespace kova
