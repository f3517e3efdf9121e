// Splitting of SQL scripts, with no database access.
//
// Two levels:
//  - SplitCaretBlocks cuts a list of script lines into blocks: a line whose
//    first character is "^" ends the block being gathered; a line holding no
//    "^" joins it (each line preceded by CR LF); a line holding "^" elsewhere
//    is dropped. Lines after the last "^" line form no block.
//  - SplitSqlStatements cuts one block into statements at ";", the way the
//    script runner of ExecuteScript runs them: quoted texts, quoted names and
//    comments are honoured, and the body of a procedure, trigger, function,
//    package or EXECUTE BLOCK (from its AS to the END that closes its outer
//    BEGIN) stays in one statement.
//
// Pure functions; thread-safe. SplitSqlStatements throws kova::Error for a
// text, name or comment that is never closed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kova {

std::vector<std::string> SplitCaretBlocks(const std::vector<std::string>& lines);

// True when the block, trimmed of blanks and line breaks and in upper case,
// starts with "EXECUTE PROCEDURE ": such a block runs as one statement.
bool IsExecuteProcedureBlock(std::string_view block);

// The statements of `script`, each trimmed, without its ";". Statements made
// only of blanks and comments are left out.
std::vector<std::string> SplitSqlStatements(std::string_view script);

}  // namespace kova
