// Replication health of one database: the state and heartbeat of a node, the
// replication triggers, and the gap procedures of the ERP database.
//
// Operations of the data module, offered beside those of a split run. Each
// takes the database file path `ABaseDonnees`, makes its own connection
// "SYSDBA@" + path and one query through `aDataMod`, and frees both before it
// returns, also when an error passes.
//
// Threads: the calling thread only (connections are never shared).
// Failures: database errors reach the caller as kova::DatabaseError (a
// database without the replication tables makes EtatNoeud and
// GetLastHeartBeat raise), except NbTableTriggersSymDS, which returns what it
// had read. DoGAP and DoPushMissingODRIM run in one explicit transaction that
// is rolled back when an error ends the work before its commit.
#pragma once

#include <cstdint>
#include <string>

#include "data/RowSet.h"
#include "data/uDataMod.h"
#include "env/SymmetricDS.Commun.h"

namespace kova {

// The node's SYM_NODE row and heartbeat (SYNC_ENABLED -1 when the node is not
// registered), and SYNC_MOD 2 when its "node.offline" parameter of group
// "mags" is exactly "true", else 1.
TEtatNoeud EtatNoeud(TDataMod& aDataMod, const std::string& ABaseDonnees, const std::string& aNode);

// HEARTBEAT_TIME of the node's SYM_NODE_HOST row as text; "" when either
// argument is empty or the node has no host row.
std::string GetLastHeartBeat(TDataMod& aDataMod, const std::string& ABaseDonnees, const std::string& NODEID);

// User triggers named "SYM_..." on tables not named so; 0 for an empty path.
int32_t NbTriggersSymDS(TDataMod& aDataMod, const std::string& ABaseDonnees);
// Sum of the insert, update and delete flags of SYM_TRIGGER; 0 for an empty
// path, an empty table, a missing table or any error (never raises).
int32_t NbTableTriggersSymDS(TDataMod& aDataMod, const std::string& ABaseDonnees);

// Whether F_SUBSTR4, F_LEFT4, KOVA_DO_GAP, KOVA_MVT_LAME2MAGS and
// KOVA_DETECT_GAP all exist (checked in that order, stopping at the first
// missing one).
bool IsGAPDefined(TDataMod& aDataMod, const std::string& ABaseDonnees);
// Replaces the rows of `aDataSet` with those of KOVA_DETECT_GAP, column i into
// field i with its own type, and leaves it open on its first row. `aDataSet`
// needs at least as many fields as the procedure has outputs (kova::Error
// otherwise). Does nothing for an empty path.
void DetectGAP(TDataMod& aDataMod, const std::string& ABaseDonnees, RowSet& aDataSet);
// Runs KOVA_DO_GAP(1) to its last row and commits. Nothing for an empty path.
void DoGAP(TDataMod& aDataMod, const std::string& ABaseDonnees);

// Whether KOVA_PUSH_MISSING_ODRIM exists.
bool IsPushMissingODRIMDefined(TDataMod& aDataMod, const std::string& ABaseDonnees);
// Runs KOVA_PUSH_MISSING_ODRIM(1) to its last row and commits. Nothing for an
// empty path.
void DoPushMissingODRIM(TDataMod& aDataMod, const std::string& ABaseDonnees);

}  // namespace kova
