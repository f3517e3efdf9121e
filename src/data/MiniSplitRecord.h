// Reading back the extract files of a mini split ("K.csv", "GENPARAM.csv").
//
// Such a file holds at most one record: the values of one row, each in single
// quotes with a quote inside written twice, separated by "," with no blanks,
// ended by CR LF. A value may itself hold line breaks: they stay inside its
// quotes, so the record ends at the first line break outside quotes.
//
// Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kova {

// The values of the first record of `contents` (already converted to UTF-8),
// quotes removed and doubled quotes made single again. std::nullopt when the
// contents hold no line at all (an empty file). Throws kova::Error when the
// first record does not follow the format (an unquoted value, a quote never
// closed, text after a closing quote, an empty line).
std::optional<std::vector<std::string>> ParseMiniSplitRecord(std::string_view contents);

// A DATE value as the extract files write it ("dd/mm/yyyy", day first) in
// the form the server reads unambiguously ("yyyy-mm-dd"); any other text is
// returned unchanged.
std::string DayFirstDateToIso(const std::string& value);

}  // namespace kova
