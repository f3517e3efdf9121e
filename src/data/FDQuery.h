// TFDQuery: one SQL statement on a connection, in the manner of the FireDAC
// query the program was designed around.
//
//   auto conn = DataMod().getNewConnexion(SysdbaRef(path));
//   auto q = DataMod().getNewQuery(*conn);
//   q->SQL.Add("SELECT * FROM GENPARAM WHERE PRM_TYPE=80 AND PRM_POS=:BASID");
//   q->ParamByName("BASID").SetAsInteger(basId);
//   q->Open();
//   while (!q->Eof()) { use(q->FieldByName("PRM_INTEGER").AsInteger()); q->Next(); }
//
// SQL text: a list of lines, sent joined by line feeds. A trailing ";" of the
// statement is dropped before it goes to the server.
// Parameters: ":NAME" in the SQL text (letters, digits, "_" and "$"; names
// ignore case). Quoted strings, quoted identifiers and comments are skipped
// when looking for them. Every occurrence of a name takes the same value. A
// parameter never set is sent as NULL.
// Open: runs a select and reads its whole result into memory at once (the
// statement's transaction then ends), positioned on the first row. Results of
// this program are small (catalogue rows, parameters, single values).
// Fields: by name (first column of that name, ignoring case) or by position,
// read with their native type and converted on request the Delphi way (see
// TFDField).
// Edit / set / Post: writes the current row back at once with an UPDATE of its
// table by the table's primary key (the key columns must be in the result).
// A table without a primary key is written through the RDB$DB_KEY of the
// row, read again in the same transaction by the columns of a unique index
// that the result holds, else by every column of the result that compares
// exactly (texts, integers, exact numbers, booleans, dates); several rows
// holding those values are refused. Exactly one row must change, else
// DatabaseError.
// Transactions: without a TFDTransaction every Open, ExecSQL and Post commits
// on completion (a failure rolls back); with one, they run inside it.
//
// Navigation: Next and First need the edit of the current row to be posted
// or cancelled first (Next raises; First cancels). A TFDField is a handle on
// a column of the current result: using it after Close raises kova::Error.
//
// Ownership: the caller owns the query (unique_ptr from TDataMod::getNewQuery)
// and must free it before the connection (freeing the connection first is
// safe: later calls raise DatabaseError). Not thread-safe.
// Failures: server errors raise kova::DatabaseError with the server's message;
// misuse (unknown field or parameter, Next past the end, Post without Edit)
// raises kova::Error. A failed Open leaves the query closed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/FDConnection.h"
#include "platform/DelphiDateTime.h"

namespace kova {

// Native kinds of result columns.
enum class TFieldType {
  ftUnknown,
  ftString,     // CHAR, VARCHAR
  ftSmallint,   // SMALLINT
  ftInteger,    // INTEGER
  ftLargeint,   // BIGINT
  ftFloat,      // FLOAT, DOUBLE PRECISION
  ftBCD,        // NUMERIC / DECIMAL with a scale (exact, read as text or float)
  ftDate,       // DATE
  ftTime,       // TIME
  ftTimeStamp,  // TIMESTAMP (the "date-and-time" kind)
  ftMemo,       // BLOB SUB_TYPE TEXT
  ftBlob,       // other BLOBs (bytes)
  ftBoolean,    // BOOLEAN
};

// Whether a column kind holds an integer, a floating or exact number, text...
bool IsIntegerType(TFieldType type);
bool IsNumericType(TFieldType type);  // integers, floats, BCD
bool IsTextType(TFieldType type);     // ftString, ftMemo
const char* FieldTypeName(TFieldType type);

// One value: the variant behind fields and parameters.
struct TFDValue {
  TFieldType Type = TFieldType::ftUnknown;
  bool Null = true;
  int64_t Int = 0;      // integers, booleans, BCD unscaled value
  int Scale = 0;        // BCD: value = Int * 10^Scale (Scale <= 0)
  double Float = 0;     // floats; date/time kinds as a Delphi TDateTime
  bool Single = false;  // a FLOAT column (written with float precision)
  std::string Text;     // strings and blobs (UTF-8 for text)
};

class TFDQuery;

// A column of the current row. Getters follow Delphi's field conversions: a
// NULL reads as "" / 0 / 0.0 / false; a text that is not a number raises
// kova::Error on AsInteger/AsFloat. Setters are allowed only between Edit
// and Post.
class TFDField {
 public:
  const std::string& FieldName() const;
  TFieldType DataType() const;
  // The table the column comes from and its name there (empty for
  // expressions).
  const std::string& Origin() const;
  const std::string& RelationName() const;
  int Size() const;   // declared length in characters for text, else bytes
  int Scale() const;  // BCD only, <= 0

  bool IsNull() const;
  // Text form: numbers in C locale ("." decimal point, shortest exact form
  // for floats, all scale digits for BCD); DATE "dd/mm/yyyy", TIME
  // "hh:nn:ss", TIMESTAMP "dd/mm/yyyy hh:nn:ss" (date only at midnight);
  // booleans "True"/"False"; blobs as their bytes.
  std::string AsString() const;
  int32_t AsInteger() const;  // raises kova::Error beyond 32 bits
  int64_t AsLargeInt() const;
  double AsFloat() const;
  TDateTime AsDateTime() const;  // date/time kinds; numbers as Delphi days
  bool AsBoolean() const;
  const TFDValue& Value() const;

  void SetAsString(const std::string& value);
  void SetAsInteger(int64_t value);
  void SetAsFloat(double value);
  void SetAsDateTime(TDateTime value);
  void Clear();  // NULL

 private:
  friend class TFDQuery;
  TFDField(TFDQuery& query, int index) : query_(&query), index_(index) {}
  TFDQuery* query_;
  int index_;
};

// A named parameter's value.
class TFDParam {
 public:
  const std::string& Name() const { return name_; }
  void SetAsString(const std::string& value);
  void SetAsInteger(int64_t value);
  void SetAsFloat(double value);
  void SetAsDateTime(TDateTime value);  // sent as TIMESTAMP
  void SetAsBoolean(bool value);
  void Clear();  // NULL
  bool IsNull() const { return value_.Null; }
  const TFDValue& Value() const { return value_; }

  explicit TFDParam(std::string name) : name_(std::move(name)) {}

 private:
  std::string name_;
  TFDValue value_;
};

// The SQL text as a list of lines (TStrings in the original).
class TSQLLines {
 public:
  void Clear() { lines_.clear(); }
  void Add(const std::string& line) { lines_.push_back(line); }
  int Count() const { return static_cast<int>(lines_.size()); }
  const std::string& operator[](int i) const { return lines_.at(i); }
  // Lines joined by "\n".
  std::string Text() const;
  // Replaces the lines with `text` split at line breaks.
  void SetText(const std::string& text);

 private:
  std::vector<std::string> lines_;
};

class TFDQuery final {
 public:
  // Use TDataMod::getNewQuery. `transaction` may be null (auto-commit).
  TFDQuery(TFDConnection& connection, TFDTransaction* transaction);
  ~TFDQuery();
  TFDQuery(const TFDQuery&) = delete;
  TFDQuery& operator=(const TFDQuery&) = delete;

  TSQLLines SQL;

  // Parameters of the current SQL text (found by name, ignoring case).
  TFDParam& ParamByName(const std::string& name);
  int ParamCount();
  std::vector<std::string> ParamNames();

  // Prepares the statement now (Open/ExecSQL prepare when needed); reveals
  // syntax errors and missing objects early. Throws DatabaseError.
  void Prepare();
  void Open();   // a select; also accepts a statement without rows
  void Close();  // drops the result (not the prepared statement)
  bool Active() const { return active_; }
  void ExecSQL();  // a statement without rows (rows of a select are dropped)
  // Rows changed by the last ExecSQL or Post.
  int64_t RowsAffected() const { return rowsAffected_; }

  // Navigation over the fetched rows.
  bool Eof() const;
  bool IsEmpty() const;
  int RecordCount() const;
  int RecNo() const { return current_ + 1; }
  void First();
  void Next();

  // Columns of the result (valid while Active).
  int FieldCount() const;
  TFDField Fields(int index);
  TFDField FieldByName(const std::string& name);
  // nullptr-like test: whether a column of that name exists.
  bool HasField(const std::string& name) const;
  const std::string& FieldName(int index) const;

  // Row update.
  void Edit();
  void Post();
  void Cancel();
  bool Editing() const { return editing_; }

  struct Column;  // column description, private to src/data
  struct Impl;

 private:
  friend class TFDField;
  int FieldIndex(const std::string& name) const;
  const TFDValue& CurrentValue(int index) const;
  const Column& ColumnAt(int index) const;
  TFDValue& EditValue(int index);
  void RequireRow() const;
  // Post on a table without a primary key; returns the rows changed.
  int64_t PostByDbKey(const std::string& relation, const std::string& setList, std::vector<TFDValue> values,
                      std::vector<std::string> labels);

  std::unique_ptr<Impl> impl_;
  bool active_ = false;
  bool editing_ = false;
  int current_ = 0;
  int64_t rowsAffected_ = 0;
};

}  // namespace kova
