// Replicated and excluded tables of the ERP database.
//
// The replication service replicates an ERP table when its configuration holds
// a trigger entry for it (SYM_TRIGGER) and two routes (SYM_TRIGGER_ROUTER:
// 'lame_vers_mags' and 'mags_vers_lame'). Only tables listed in the ERP's
// table catalogue KTB are candidates, except INVIMGSTK, K2, KFLD and KTB; a
// candidate is replicable when the estimated text width of one of its rows
// is at most kMaxReplicatedRowWidth characters (width per column type: double
// and float 27, integer 14, date 15, bigint 22, time 15, timestamp 25,
// varchar declared length + 3, any other type 5000).
//
// Operations of the data module. Controle_Longueur_Champs_Table and
// Liste_Tables_Exclues work on a connection the caller owns; the others make
// their own connection "SYSDBA@" + path and free it before they return.
//
// Threads: the calling thread only. Failures: as each operation says.
#pragma once

#include <string>
#include <vector>

#include "data/RowSet.h"
#include "data/uDataMod.h"

namespace kova {

inline constexpr int kMaxReplicatedRowWidth = 4070;

// True when the table exists and its row width is at most 4070; false when it
// is wider, has no columns, or on any error (caught here). The connection is
// left open.
bool Controle_Longueur_Champs_Table(TDataMod& aDataMod, TFDConnection& aCnx, const std::string& aTABLE);

// The candidate tables too wide to replicate, separated by single spaces, in
// name order; "!!!ERREUR!!!" on any error (never raises).
std::string Liste_Tables_Exclues(TDataMod& aDataMod, TFDConnection& aCnx);

// The SQL lines that configure every replicable candidate table (a trigger
// entry and its two routes, three lines per table, in name order), followed
// by eight fixed lines (capture and insert conditions, the transform of K
// towards the central site, ping back of K). Not run here. Empty for an empty
// path. Names read from the catalogue are written as SQL texts with their
// quotes doubled. Database errors reach the caller.
std::vector<std::string> ScriptTriggersManquants(TDataMod& aDataMod, const std::string& ABaseDonnees);

// Listings into a caller's row set of two text fields (its rows replaced,
// left open on its first row; nothing done for an empty path). Database
// errors reach the caller.
//  - GetTablesExclues: KTB tables without a trigger entry, with their key
//    column (KTB_DATA up to and including its first "_ID").
//  - GetTablesReplicantes: KTB tables with a trigger entry, same columns.
//  - GetAllTablesExclues: user tables that KTB does not list, with their
//    relation type.
void GetTablesExclues(TDataMod& aDataMod, const std::string& ABaseDonnees, RowSet& aDataSet);
void GetTablesReplicantes(TDataMod& aDataMod, const std::string& ABaseDonnees, RowSet& aDataSet);
void GetAllTablesExclues(TDataMod& aDataMod, const std::string& ABaseDonnees, RowSet& aDataSet);

// Inserts the trigger entry of `aTABLENAME` (key `aKEYFIELD`) and its two
// routes, each statement committed on its own, values bound as parameters.
// True when all three went in; false on the first error (caught; what went in
// before it stays).
bool MAJ_Ajoute_TABLE_REPLIC(TDataMod& aDataMod, const std::string& AIBFile, const std::string& aTABLENAME,
                             const std::string& aKEYFIELD);

}  // namespace kova
