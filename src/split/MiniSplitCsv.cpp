/*
 * Builds one extract line from a query's current row: each column is turned into text by its type,
 * then quoted and joined with commas.
 */
#include "split/MiniSplitCsv.h"

#include "data/FDQuery.h"
#include "platform/DelphiDateTime.h"

namespace kova {

std::string QuoteMiniSplitValue(const std::string& value) {
  std::string quoted = "'";
  for (char c : value) {
    quoted += c;
    // The quote just copied is written a second time: O'Neil becomes 'O''Neil', and an empty value
    // ''.
    if (c == '\'') quoted += '\'';
  }
  quoted += '\'';
  return quoted;
}

std::string FormatMiniSplitLine(TFDQuery& query) {
  std::string line;
  std::string separator;
  for (int i = 0; i < query.FieldCount(); ++i) {
    TFDField field = query.Fields(i);
    std::string text;
    // A NULL timestamp cannot be formatted: it is written like any NULL.
    if (field.IsNull())
      text.clear();
    else if (field.DataType() == TFieldType::ftTimeStamp)
      text = FormatDateTime("yyyy-mm-dd hh:nn:ss", field.AsDateTime());
    else
      text = field.AsString();
    line += separator + QuoteMiniSplitValue(text);
    // Set after the first column, so no line starts with a comma.
    separator = ",";
  }
  return line;
}

}  // namespace kova
