/*
 * Keeps rows in a vector with one index as the cursor; an index equal to the row count means past
 * the end. Opening only permits appends, and closing empties the rows but keeps the field names,
 * so the set can be filled again. Appending leaves the cursor on the new row, so a walk from the
 * start needs First before it.
 */
#include "data/RowSet.h"

#include "platform/Error.h"

namespace kova {

RowSet::RowSet(std::vector<std::string> fieldNames) : fieldNames_(std::move(fieldNames)) {}

const std::string& RowSet::FieldName(int index) const {
  if (index < 0 || index >= FieldCount())
    throw Error("Row set", "", "no field at position " + std::to_string(index));
  return fieldNames_[index];
}

void RowSet::Close() {
  rows_.clear();
  current_ = 0;
  active_ = false;
}

void RowSet::AppendRecord(std::vector<TFDValue> values) {
  if (!active_) throw Error("Row set", "", "cannot append a row while closed");
  if (values.size() > fieldNames_.size())
    throw Error(
        "Row set", "",
        std::to_string(values.size()) + " values for " + std::to_string(fieldNames_.size()) + " fields");
  // Padding gives every row one value per field, so Fields can index a row after checking the
  // position against the names alone.
  values.resize(fieldNames_.size());
  rows_.push_back(std::move(values));
  current_ = rows_.size() - 1;
}

void RowSet::Next() {
  if (Eof()) throw Error("Row set", "", "no row after the last one");
  ++current_;
}

const TFDValue& RowSet::Fields(int index) const {
  if (Eof()) throw Error("Row set", "", "no current row");
  FieldName(index);  // checks the position
  return rows_[current_][index];
}

std::string RowSet::AsString(int index) const {
  const TFDValue& value = Fields(index);
  if (value.Null) return "";
  if (IsTextType(value.Type)) return value.Text;
  if (IsIntegerType(value.Type)) return std::to_string(value.Int);
  throw Error("Row set", FieldName(index),
              std::string("cannot read a ") + FieldTypeName(value.Type) + " as text");
}

TFDValue TextValue(std::string text) {
  TFDValue value;
  value.Type = TFieldType::ftString;
  value.Null = false;
  value.Text = std::move(text);
  return value;
}

}  // namespace kova
