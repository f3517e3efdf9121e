// The replication server's tables as a split run seeds them: the removal of a
// store's old node from the central database, the load settings that would
// make a store's registration overwrite data, the emptying of what the
// cleaning script leaves in the working copy, the check of a store database
// before it is packed, and the state of a store's node at the central.
//
// The replication tables vary with the replication server's version (a
// dossier served by an older server lacks some tables or columns), so every
// operation takes the tables the database has, read once with
// SymTables::Read. Node identifiers are always bound as parameters.
//
// Operations take a query or a connection of the caller's (the caller owns and
// frees them) and run on the calling thread. Failures: database errors reach
// the caller as kova::DatabaseError.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "data/FDConnection.h"
#include "data/FDQuery.h"

namespace kova {

// The user tables of a database whose names begin with "SYM_", with their
// columns (upper case, as the catalogue holds them).
class SymTables {
 public:
  // One look-up in RDB$RELATIONS and RDB$RELATION_FIELDS through `query`.
  static SymTables Read(TFDQuery& query);
  // For tests: the tables and columns given.
  static SymTables Of(std::map<std::string, std::set<std::string>> columns);

  bool Has(const std::string& table) const;
  bool HasColumn(const std::string& table, const std::string& column) const;

 private:
  std::map<std::string, std::set<std::string>> columns_;
};

// The statements that remove a node from the central database, in the order
// the replication server's own node removal runs them: its rows of
// SYM_NODE_SECURITY, SYM_NODE_HOST, SYM_NODE, SYM_NODE_CHANNEL_CTL,
// SYM_INCOMING_ERROR, SYM_EXTRACT_REQUEST (as target, or as source where the
// table has SOURCE_NODE_ID), SYM_NODE_COMMUNICATION, SYM_TABLE_RELOAD_REQUEST
// (as source or target), SYM_OUTGOING_BATCH and SYM_INCOMING_BATCH. Tables the
// database lacks are left out. Each statement names the node as ":NODE_ID".
std::vector<std::string> NodeRemovalStatements(const SymTables& tables);

// Removes the node's rows (NodeRemovalStatements) in one transaction on
// `connection`, with the capture of replication changes switched off for the
// session while it runs, as the replication server does, so that the removal
// is not sent to other nodes. On an error the transaction is rolled back and
// the error raised.
void RemoveReplicationNode(TFDConnection& connection, const SymTables& tables, const std::string& node);

// A boolean setting of the central replication engine and where its value
// came from.
struct LoadSetting {
  std::string key;
  bool value = false;  // the replication server's default: false
  std::string source;  // the engine file's path or "SYM_PARAMETER <external id>/<group>"; empty: default
  std::string Describe() const;  // "auto.reload=true (<source>)"
};

struct LoadSettings {
  LoadSetting autoReload{"auto.reload", false, ""};
  LoadSetting autoReloadReverse{"auto.reload.reverse", false, ""};
  LoadSetting deleteFirst{"initial.load.delete.first", false, ""};
};

// The engine's identity in SYM_PARAMETER: "external.id" and "group.id" of its
// engine file ("lame" when the file names no group).
struct EngineIdentity {
  std::string externalId;
  std::string nodeGroupId = "lame";
};

// A setting's text read as the replication server reads a boolean: true when
// it is "true" in any letter case (blanks around it ignored).
bool SettingIsTrue(const std::string& text);

// A parameter of the central replication engine: its text as the engine
// applies it (none: the server's default) and where it came from.
struct EngineParameter {
  std::string key;
  std::optional<std::string> value;
  std::string source;  // the engine file's path or "SYM_PARAMETER <external id>/<group>"
};

// The parameters `keys` as the central engine applies them: the engine file
// (`engineFile` empty: none; read by the key-value rules of the server's
// configuration files), then SYM_PARAMETER's rows for external id ALL and
// group ALL, then ALL and the engine's group, then the engine's external id
// and group, each later one overriding. `identity` comes from the same file.
// One entry per key. Throws kova::Error when the file cannot be read.
std::map<std::string, EngineParameter> ReadEngineParameters(TFDQuery& query, const SymTables& tables,
                                                            const std::string& engineFile,
                                                            const std::vector<std::string>& keys,
                                                            EngineIdentity& identity);

// The three settings as the central engine applies them: the engine file
// (`engineFile` empty: none; read by the key-value rules of the server's
// configuration files), then SYM_PARAMETER's rows for external id ALL and
// group ALL, then ALL and the engine's group, then the engine's external id
// and group, each later one overriding. `identity` comes from the same file.
// Throws kova::Error when the file cannot be read.
LoadSettings ReadLoadSettings(TFDQuery& query, const SymTables& tables, const std::string& engineFile,
                              EngineIdentity& identity);

// Empties, where the database has them, the tables of a node's load and
// error state that the cleaning script leaves: SYM_TABLE_RELOAD_STATUS and
// SYM_OUTGOING_ERROR.
void EmptyLoadStateTables(TFDQuery& query, const SymTables& tables);

// What makes a store database unfit to ship, one plain French text per fault
// (empty when it is clean): a SYM_ON capture trigger or TRG_SYM_DATA_DATA_ID
// inactive; a row in SYM_NODE_IDENTITY, SYM_NODE, SYM_NODE_SECURITY, SYM_DATA,
// SYM_DATA_EVENT, SYM_OUTGOING_BATCH, SYM_INCOMING_BATCH, SYM_SEQUENCE,
// SYM_TABLE_RELOAD_REQUEST, SYM_TABLE_RELOAD_STATUS or SYM_OUTGOING_ERROR;
// SYM_TRIGGER or SYM_TRIGGER_HIST empty; the IDGENERATEUR parameter missing or
// other than `ident`, or `ident` empty. Tables the database lacks are not
// checked.
std::vector<std::string> StoreDatabaseFaults(TFDQuery& query, const SymTables& tables,
                                             const std::string& ident);

// A store's node at the central database.
struct StoreNodeState {
  bool exists = false;            // a SYM_NODE row
  int syncEnabled = 0;            // its SYNC_ENABLED
  bool registrationOpen = false;  // its SYM_NODE_SECURITY row has REGISTRATION_ENABLED = 1
  int64_t incomingBatches = 0;    // its rows in SYM_INCOMING_BATCH

  // Enabled, open for registration, no incoming batch left.
  bool ReadyForItsFirstSynchronisation() const;
  // "SYNC_ENABLED=1, inscription ouverte, aucun lot entrant restant", or
  // "absent de SYM_NODE".
  std::string Describe() const;
};

StoreNodeState ReadStoreNodeState(TFDQuery& query, const SymTables& tables, const std::string& node);

}  // namespace kova
