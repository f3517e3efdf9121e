// RowSet: a small in-memory table of rows, filled by the data module's
// listings (DetectGAP, GetTablesExclues, ...) for a caller that owns it.
//
// Its fields are declared once, by name, and addressed by position; each
// value is a TFDValue, so a value keeps the native type it was read with.
// Closing drops every row; rows are appended only while it is open. A cursor
// walks the rows (First, Next, Eof) in the order they were appended.
//
// Ownership: the caller owns it; the data module only fills it. Not
// thread-safe. Failures: misuse (appending while closed, more values than
// fields, reading past the end or a field out of range) raises kova::Error;
// a failed append leaves the rows as they were.
#pragma once

#include <string>
#include <vector>

#include "data/FDQuery.h"

namespace kova {

class RowSet final {
 public:
  explicit RowSet(std::vector<std::string> fieldNames);

  int FieldCount() const { return static_cast<int>(fieldNames_.size()); }
  const std::string& FieldName(int index) const;

  void Open() { active_ = true; }
  // Drops every row.
  void Close();
  bool Active() const { return active_; }

  // Appends and posts one row: value i goes to field i; fields beyond the
  // values stay NULL. The cursor moves to the new row.
  void AppendRecord(std::vector<TFDValue> values);

  int RecordCount() const { return static_cast<int>(rows_.size()); }
  bool IsEmpty() const { return rows_.empty(); }
  void First() { current_ = 0; }
  void Next();
  bool Eof() const { return current_ >= rows_.size(); }
  int RecNo() const { return static_cast<int>(current_) + 1; }

  // Field `index` of the current row.
  const TFDValue& Fields(int index) const;
  // Field `index` of the current row as text: texts as they are, integers in
  // decimal, NULL as "". Other kinds raise kova::Error.
  std::string AsString(int index) const;

 private:
  std::vector<std::string> fieldNames_;
  std::vector<std::vector<TFDValue>> rows_;
  size_t current_ = 0;
  bool active_ = false;
};

// A text value (ftString), as the listings store their two columns.
TFDValue TextValue(std::string text);

}  // namespace kova
