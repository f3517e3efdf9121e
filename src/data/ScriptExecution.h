// Whole-database operations of the data module: running an SQL script made
// of blocks ended by "^" lines, replaying an extract file of a mini split on
// a store database. Bringing a shut-down database back online
// (RestartDataBase) is runsafety/DatabaseOnline.h.
//
// Threads: the calling thread only. Each operation makes its own connection
// and frees it before it returns.
#pragma once

#include <string>
#include <vector>

#include "data/uDataMod.h"

namespace kova {

// Runs the blocks of `Asql` (see SplitCaretBlocks) on the database, in order.
// A block that starts with "EXECUTE PROCEDURE " runs as one statement; any
// other block is split into statements (see SplitSqlStatements) that run one
// after the other, each committed when it completes, up to the first that
// fails. A failing block does not stop the blocks after it. COMMIT and
// ROLLBACK statements of a block do nothing (every statement commits on its
// own). True when every block ran; true without connecting for an empty
// path. Raises only when the connection cannot be made.
bool ExecuteScript(TDataMod& aDataMod, const std::string& ABaseDonnees, const std::vector<std::string>& Asql);

// Inserts the row of an extract file "K.csv" (into table K) or
// "GENPARAM.csv" (into GENPARAM): the values of its first record, in the
// table's column order, bound as parameters. An empty value of a column that
// is not of a text type is inserted as NULL (the extract file writes a NULL
// as an empty value); a DATE value written "dd/mm/yyyy" is read day first.
// False, without raising, for any other file name (letter case counts), an
// empty or malformed file, a value count that does not match the table, or
// any database error.
bool Joue_MiniSplit(TDataMod& aDataMod, const std::string& aFileCSV, const std::string& aIBFile);

}  // namespace kova
