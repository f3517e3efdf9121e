// The copy cleaning script cut into its statements.
//
// The script is plain text whose statements are separated by lines that begin
// with "^". A line without "^" belongs to the statement being collected; a
// line holding "^" anywhere but in its first place is skipped (neither text
// nor separator). The text after the last separator is not a statement: only
// what a "^" line ends is run.
//
// Pure functions: no state, any thread, nothing thrown.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kova {

struct CleaningStatement {
  // The collected lines, each preceded by CR LF, as the SELECT branch runs it.
  std::string text;
  // `text` without the blanks and line breaks around it, as the statement
  // branch runs it.
  std::string trimmed;
  // Zero-based index, in the script file, of the "^" line that ends it: the
  // number shown by "Ligne N°%d : [ERREUR]".
  int separatorLine = 0;
  // `trimmed` in upper case begins with "SELECT " (with its blank).
  bool isSelect = false;
};

// Lines of a text file: split at CR LF, LF or a lone CR; a line end at the
// very end does not start another line.
std::vector<std::string> SplitTextLines(std::string_view text);

// The statements of the script, in order.
std::vector<CleaningStatement> ParseCleaningScript(std::string_view script);

}  // namespace kova
