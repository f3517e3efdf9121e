// The line format of the mini split's extract files: every column of the
// current row, in the query's column order, separated by "," with no blanks,
// each value in single quotes with inner single quotes doubled. Timestamps
// are written "yyyy-mm-dd hh:nn:ss"; a NULL (of any type) gives ''.
#pragma once

#include <string>

namespace kova {

class TFDQuery;

// The line of the query's current row (without line end). Throws what the
// query's field access throws.
std::string FormatMiniSplitLine(TFDQuery& query);

// Encloses a value in single quotes, doubling the quotes inside it.
std::string QuoteMiniSplitValue(const std::string& value);

}  // namespace kova
