/*
 * Reads and changes the SYM_ replication tables on both sides of a split: the central database
 * that forgets a store's old node, and the store database that is checked before it ships. A
 * caller reads the catalogue once into a SymTables and hands it to the other operations, which use
 * it to leave out optional tables and columns; it is a snapshot, to be read again if the tables
 * change. RemoveReplicationNode runs what NodeRemovalStatements builds, and ReadLoadSettings turns
 * the texts of ReadEngineParameters into booleans. The caller's query is reused from one statement
 * to the next, so each result is closed before the SQL is replaced.
 */
#include "data/ReplicationSeeding.h"

#include <array>
#include <optional>

#include "data/DataModSql.h"
#include "env/KeyValueFile.h"
#include "platform/IniFile.h"
#include "platform/TextCase.h"
#include "platform/TextTrim.h"

namespace kova {
namespace {

// Whether a table holds at least one row (without counting a large one).
bool HasRows(TFDQuery& query, const std::string& table) {
  // RDB$DATABASE holds exactly one row, so the select returns one row or none, and EXISTS stops at
  // the first row found. A table name cannot be bound as a parameter; the names joined in here
  // come from the constant arrays below.
  SetSql(query, "SELECT 1 FROM RDB$DATABASE WHERE EXISTS (SELECT 1 FROM " + table + ")");
  query.Open();
  const bool rows = !query.IsEmpty();
  query.Close();
  return rows;
}

// The session variables the replication server's Firebird triggers test
// before they capture a change.
const char* const kCaptureOff =
    "SELECT RDB$SET_CONTEXT('USER_SESSION', 'sync_triggers_disabled', 1), "
    "RDB$SET_CONTEXT('USER_SESSION', 'sync_node_disabled', CAST(:NODE_ID AS VARCHAR(50))) FROM RDB$DATABASE";
// USER_SESSION variables belong to the attachment, not to the transaction: neither commit nor
// rollback clears them, so capture stays off until this select runs or the connection ends.
// Setting a variable to NULL removes it.
const char* const kCaptureOn =
    "SELECT RDB$SET_CONTEXT('USER_SESSION', 'sync_triggers_disabled', NULL), "
    "RDB$SET_CONTEXT('USER_SESSION', 'sync_node_disabled', NULL) FROM RDB$DATABASE";

// Tables a store's replication engine must find empty: a row would be taken
// for its own identity, its own nodes, or changes and batches still to send.
constexpr std::array<const char*, 11> kEmptyInStore = {"SYM_NODE_IDENTITY",        "SYM_NODE",
                                                       "SYM_NODE_SECURITY",        "SYM_DATA",
                                                       "SYM_DATA_EVENT",           "SYM_OUTGOING_BATCH",
                                                       "SYM_INCOMING_BATCH",       "SYM_SEQUENCE",
                                                       "SYM_TABLE_RELOAD_REQUEST", "SYM_TABLE_RELOAD_STATUS",
                                                       "SYM_OUTGOING_ERROR"};

// Tables a store's replication engine needs full: the capture configuration
// and the history its triggers refer to.
constexpr std::array<const char*, 2> kKeptInStore = {"SYM_TRIGGER", "SYM_TRIGGER_HIST"};

// Load and error state the cleaning script does not empty.
constexpr std::array<const char*, 2> kLoadStateTables = {"SYM_TABLE_RELOAD_STATUS", "SYM_OUTGOING_ERROR"};

}  // namespace

// The names are trimmed because the catalogue pads them with blanks, which would make the exact
// look-ups of Has and HasColumn fail. STARTING WITH takes the underscore literally, where LIKE
// would match any character, and the RDB$VIEW_BLR test leaves views out.
SymTables SymTables::Read(TFDQuery& query) {
  SetSql(query,
         "SELECT TRIM(F.RDB$RELATION_NAME), TRIM(F.RDB$FIELD_NAME) FROM RDB$RELATION_FIELDS F "
         "JOIN RDB$RELATIONS R ON R.RDB$RELATION_NAME = F.RDB$RELATION_NAME "
         "WHERE R.RDB$RELATION_NAME STARTING WITH 'SYM_' AND COALESCE(R.RDB$SYSTEM_FLAG, 0) = 0 "
         "AND R.RDB$VIEW_BLR IS NULL");
  query.Open();
  SymTables tables;
  for (; !query.Eof(); query.Next())
    tables.columns_[query.Fields(0).AsString()].insert(query.Fields(1).AsString());
  query.Close();
  return tables;
}

SymTables SymTables::Of(std::map<std::string, std::set<std::string>> columns) {
  SymTables tables;
  tables.columns_ = std::move(columns);
  return tables;
}

// The match is exact, so names must be given in upper case as the catalogue holds them.
bool SymTables::Has(const std::string& table) const { return columns_.count(table) != 0; }

bool SymTables::HasColumn(const std::string& table, const std::string& column) const {
  auto it = columns_.find(table);
  return it != columns_.end() && it->second.count(column) != 0;
}

// Works on the table list alone, without a database. Where a condition names the node twice it
// repeats the same :NODE_ID, so that the caller binds one value per statement.
std::vector<std::string> NodeRemovalStatements(const SymTables& tables) {
  struct Removal {
    const char* table;
    const char* where;
  };
  // The order of the entries is the order of execution. A null condition marks the table whose
  // condition depends on its columns: SYM_EXTRACT_REQUEST gets "NODE_ID = :NODE_ID", plus " OR
  // SOURCE_NODE_ID = :NODE_ID" when that column exists.
  static const Removal kRemovals[] = {
      {"SYM_NODE_SECURITY", "NODE_ID = :NODE_ID"},
      {"SYM_NODE_HOST", "NODE_ID = :NODE_ID"},
      {"SYM_NODE", "NODE_ID = :NODE_ID"},
      {"SYM_NODE_CHANNEL_CTL", "NODE_ID = :NODE_ID"},
      {"SYM_INCOMING_ERROR", "NODE_ID = :NODE_ID"},
      {"SYM_EXTRACT_REQUEST", nullptr},
      {"SYM_NODE_COMMUNICATION", "NODE_ID = :NODE_ID"},
      {"SYM_TABLE_RELOAD_REQUEST", "SOURCE_NODE_ID = :NODE_ID OR TARGET_NODE_ID = :NODE_ID"},
      {"SYM_OUTGOING_BATCH", "NODE_ID = :NODE_ID"},
      {"SYM_INCOMING_BATCH", "NODE_ID = :NODE_ID"},
  };
  std::vector<std::string> statements;
  for (const Removal& removal : kRemovals) {
    if (!tables.Has(removal.table)) continue;
    std::string where = removal.where ? removal.where : "NODE_ID = :NODE_ID";
    // Extract requests name their source node since later server versions.
    if (!removal.where && tables.HasColumn(removal.table, "SOURCE_NODE_ID"))
      where += " OR SOURCE_NODE_ID = :NODE_ID";
    statements.push_back(std::string("DELETE FROM ") + removal.table + " WHERE " + where);
  }
  return statements;
}

void RemoveReplicationNode(TFDConnection& connection, const SymTables& tables, const std::string& node) {
  const std::vector<std::string> statements = NodeRemovalStatements(tables);
  TFDTransaction transaction(connection);
  transaction.StartTransaction();
  TFDQuery query(connection, &transaction);
  // Has no part in the explicit transaction, because capture is switched on again after that
  // transaction has ended, by commit or by rollback.
  TFDQuery session(connection, nullptr);
  try {
    // Must come before the first delete, or the triggers would capture the removal. It is a
    // select, so it is opened rather than executed: the variables are set as its row is produced.
    SetSql(query, kCaptureOff);
    query.ParamByName("NODE_ID").SetAsString(node);
    query.Open();
    query.Close();
    for (const std::string& statement : statements) {
      SetSql(query, statement);
      query.ParamByName("NODE_ID").SetAsString(node);
      query.ExecSQL();
    }
    transaction.Commit();
  } catch (...) {
    // The error may come from Commit itself, so the transaction is rolled back only if it is still
    // active.
    if (transaction.Active()) transaction.Rollback();
    try {
      SetSql(session, kCaptureOn);
      session.Open();
    } catch (...) {
      // The session ends with the connection the caller frees after this error.
    }
    // The inner handler has finished by now, so this raises the error that stopped the removal and
    // not one from switching capture on.
    throw;
  }
  // Reached after the commit: an error raised from here on reaches the caller although the node's
  // rows are already gone.
  SetSql(session, kCaptureOn);
  session.Open();
  session.Close();
}

// A default has no source and prints without parentheses, as in "auto.reload=false".
std::string LoadSetting::Describe() const {
  return key + "=" + (value ? "true" : "false") + (source.empty() ? "" : " (" + source + ")");
}

// Any text other than "true" counts as false, "1" and "yes" included.
bool SettingIsTrue(const std::string& text) { return SameTextAscii(Trim(text, kSpacesTabs), "true"); }

std::map<std::string, EngineParameter> ReadEngineParameters(TFDQuery& query, const SymTables& tables,
                                                            const std::string& engineFile,
                                                            const std::vector<std::string>& keys,
                                                            EngineIdentity& identity) {
  std::map<std::string, EngineParameter> parameters;
  // Every requested key gets its entry before anything is read, so ReadLoadSettings can use at()
  // without a test; a key given twice shares one entry.
  for (const std::string& key : keys) parameters[key].key = key;
  // Clears what the caller's object held, and brings back the default group, which an engine file
  // without a group leaves in place.
  identity = EngineIdentity{};
  if (!engineFile.empty()) {
    const KeyValueFile file(engineFile);
    identity.externalId = Trim(file.Value("external.id"), kSpacesTabs);
    const std::string group = Trim(file.Value("group.id"), kSpacesTabs);
    if (!group.empty()) identity.nodeGroupId = group;
    for (auto& [key, parameter] : parameters) {
      if (auto value = file.Find(key)) {
        parameter.value = *value;
        parameter.source = engineFile;
      }
    }
  }
  // The file's values stand alone when the table is missing. An empty key list must stop here too,
  // as it would produce "IN ()", which is not valid SQL.
  if (!tables.Has("SYM_PARAMETER") || keys.empty()) return parameters;

  // The keys are the caller's constants, bound all the same.
  std::string keyList;
  // Three keys give ":KEY0, :KEY1, :KEY2"; the binding loop below rebuilds the same names from the
  // same indexes.
  for (size_t i = 0; i < keys.size(); ++i) keyList += (i ? ", :KEY" : ":KEY") + std::to_string(i);
  SetSql(query,
         "SELECT EXTERNAL_ID, NODE_GROUP_ID, PARAM_KEY, PARAM_VALUE FROM SYM_PARAMETER "
         "WHERE PARAM_KEY IN (" +
             keyList +
             ") "
             "AND EXTERNAL_ID IN ('ALL', :EXTERNAL_ID) AND NODE_GROUP_ID IN ('ALL', :NODE_GROUP_ID)");
  for (size_t i = 0; i < keys.size(); ++i) query.ParamByName("KEY" + std::to_string(i)).SetAsString(keys[i]);
  query.ParamByName("EXTERNAL_ID").SetAsString(identity.externalId);
  query.ParamByName("NODE_GROUP_ID").SetAsString(identity.nodeGroupId);
  query.Open();
  struct Row {
    int level;
    std::string key, value, source;
  };
  // The select asks for no order, so the rows are gathered with their level first and applied by
  // level afterwards.
  std::vector<Row> rows;
  for (; !query.Eof(); query.Next()) {
    // A skipped NULL does not override: the value of a lower level or of the engine file remains.
    if (query.Fields(3).IsNull()) continue;  // the server skips a value it cannot read
    const std::string externalId = query.Fields(0).AsString();
    const std::string group = query.Fields(1).AsString();
    // The server reads ALL/ALL, then ALL/its group, then its external id and
    // group; a row for its external id in group ALL is not one of them.
    int level = -1;
    // The two IN lists let four combinations through. For an engine S1 in group lame, ALL/ALL is
    // level 0, ALL/lame level 1 and S1/lame level 2, while S1/ALL keeps -1 and is dropped.
    if (externalId == "ALL" && group == "ALL")
      level = 0;
    else if (externalId == "ALL" && group == identity.nodeGroupId)
      level = 1;
    else if (externalId == identity.externalId && group == identity.nodeGroupId)
      level = 2;
    if (level < 0) continue;
    rows.push_back({level, query.Fields(2).AsString(), query.Fields(3).AsString(),
                    "SYM_PARAMETER " + externalId + "/" + group});
  }
  query.Close();
  // Levels are applied upwards, so the last writer wins: with "false" in the file, "true" at
  // ALL/ALL and "false" at S1/lame, the result is "false" with source "SYM_PARAMETER S1/lame".
  for (int level = 0; level <= 2; ++level) {
    for (const Row& row : rows) {
      if (row.level != level) continue;
      // Uses find rather than [], so that a row whose key is not exactly a requested one adds no
      // entry.
      auto it = parameters.find(row.key);
      if (it == parameters.end()) continue;
      it->second.value = row.value;
      it->second.source = row.source;
    }
  }
  return parameters;
}

LoadSettings ReadLoadSettings(TFDQuery& query, const SymTables& tables, const std::string& engineFile,
                              EngineIdentity& identity) {
  LoadSettings settings;
  // The pointers lead into `settings`, so one list supplies the keys and receives the results. A
  // setting added to LoadSettings must be added here as well, or it keeps its default.
  LoadSetting* all[] = {&settings.autoReload, &settings.autoReloadReverse, &settings.deleteFirst};
  std::vector<std::string> keys;
  for (const LoadSetting* setting : all) keys.push_back(setting->key);
  const auto parameters = ReadEngineParameters(query, tables, engineFile, keys, identity);
  for (LoadSetting* setting : all) {
    const EngineParameter& parameter = parameters.at(setting->key);
    // Without a value the setting keeps false and an empty source, which is how a default differs
    // from a configured "false".
    if (!parameter.value) continue;
    setting->value = SettingIsTrue(*parameter.value);
    setting->source = parameter.source;
  }
  return settings;
}

// Does not commit: the deletes belong to whatever transaction the caller's query works in.
void EmptyLoadStateTables(TFDQuery& query, const SymTables& tables) {
  for (const char* table : kLoadStateTables) {
    if (!tables.Has(table)) continue;
    SetSql(query, std::string("DELETE FROM ") + table);
    query.ExecSQL();
  }
}

// Changes nothing and does not stop at the first fault, so one call reports everything found.
std::vector<std::string> StoreDatabaseFaults(TFDQuery& query, const SymTables& tables,
                                             const std::string& ident) {
  std::vector<std::string> faults;

  // Capture triggers: a store whose trigger is off loses the changes of that table.
  SetSql(query,
         "SELECT TRIM(RDB$TRIGGER_NAME) FROM RDB$TRIGGERS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) <> 1 "
         "AND RDB$TRIGGER_INACTIVE = 1 "
         "AND (RDB$TRIGGER_NAME STARTING WITH 'SYM_ON' OR RDB$TRIGGER_NAME = 'TRG_SYM_DATA_DATA_ID') "
         "ORDER BY 1");
  query.Open();
  for (; !query.Eof(); query.Next())
    faults.push_back("déclencheur " + query.Fields(0).AsString() + " inactif");
  query.Close();

  // Has is tested first because the select in HasRows would raise on a missing table.
  for (const char* table : kEmptyInStore)
    if (tables.Has(table) && HasRows(query, table)) faults.push_back(std::string(table) + " non vide");
  for (const char* table : kKeptInStore)
    if (tables.Has(table) && !HasRows(query, table)) faults.push_back(std::string(table) + " vide");

  // The store's number, which its generators and its identity rest on.
  if (ident.empty()) {
    // With no number to compare against, GENPARAMBASE is not read at all.
    faults.push_back("identité du magasin inconnue (BAS_IDENT)");
  } else {
    SetSql(query, "SELECT PAR_STRING FROM GENPARAMBASE WHERE PAR_NOM = 'IDGENERATEUR'");
    query.Open();
    if (query.IsEmpty()) faults.push_back("paramètre IDGENERATEUR absent");
    // Every row is checked, and each one that differs adds a fault. The comparison is on text: for
    // ident "12", a value "012" is reported as "IDGENERATEUR vaut '012' au lieu de '12'".
    for (; !query.Eof(); query.Next()) {
      const std::string value = query.Fields(0).AsString();
      if (value != ident) faults.push_back("IDGENERATEUR vaut '" + value + "' au lieu de '" + ident + "'");
    }
    query.Close();
  }
  return faults;
}

// A default state is not ready, since `exists` starts false.
bool StoreNodeState::ReadyForItsFirstSynchronisation() const {
  return exists && syncEnabled == 1 && registrationOpen && incomingBatches == 0;
}

// An absent node returns early, so incoming batches still counted for it are not mentioned. A
// disabled, closed node with three batches reads "SYNC_ENABLED=0, inscription fermée, 3 lot(s)
// entrant(s) restant(s)".
std::string StoreNodeState::Describe() const {
  if (!exists) return "absent de SYM_NODE";
  std::string text = "SYNC_ENABLED=" + std::to_string(syncEnabled);
  text += registrationOpen ? ", inscription ouverte" : ", inscription fermée";
  if (incomingBatches == 0)
    text += ", aucun lot entrant restant";
  else
    text += ", " + std::to_string(incomingBatches) + " lot(s) entrant(s) restant(s)";
  return text;
}

StoreNodeState ReadStoreNodeState(TFDQuery& query, const SymTables& tables, const std::string& node) {
  StoreNodeState state;
  // Both forms of the select return two fields, so the reading below is the same; without the
  // security table the constant 0 means closed. The left join keeps a node that has no security
  // row, whose NULL likewise does not count as open. SYM_NODE itself is not looked up first, so a
  // database without it raises.
  const bool security = tables.Has("SYM_NODE_SECURITY");
  SetSql(query, security ? "SELECT N.SYNC_ENABLED, S.REGISTRATION_ENABLED FROM SYM_NODE N "
                           "LEFT JOIN SYM_NODE_SECURITY S ON S.NODE_ID = N.NODE_ID WHERE N.NODE_ID = :NODE_ID"
                         : "SELECT SYNC_ENABLED, 0 FROM SYM_NODE WHERE NODE_ID = :NODE_ID");
  query.ParamByName("NODE_ID").SetAsString(node);
  query.Open();
  if (!query.IsEmpty()) {
    state.exists = true;
    state.syncEnabled = query.Fields(0).AsInteger();
    state.registrationOpen = query.Fields(1).AsInteger() == 1;
  }
  query.Close();
  // Counted whether or not the node exists, as batches can remain after its SYM_NODE row is gone.
  // Without the table the count stays 0.
  if (tables.Has("SYM_INCOMING_BATCH")) {
    SetSql(query, "SELECT COUNT(*) FROM SYM_INCOMING_BATCH WHERE NODE_ID = :NODE_ID");
    query.ParamByName("NODE_ID").SetAsString(node);
    query.Open();
    state.incomingBatches = query.Fields(0).AsLargeInt();
    query.Close();
  }
  return state;
}

}  // namespace kova
