/*
 * Runs SQL over a connection made for the call: either a script, block by block, or one insert
 * built from an extract file. In a script, a block's exception is caught, logged and turned into a
 * false result, so that the loop goes on to the next block. The insert takes its column list from
 * the system tables, matches the file's values to it by position and binds them as parameters.
 */
#include "data/ScriptExecution.h"

#include <filesystem>

#include "data/DataModErrorLog.h"
#include "data/MiniSplitRecord.h"
#include "data/ScriptSplitter.h"
#include "platform/CodePage.h"
#include "platform/Error.h"
#include "platform/FileUtil.h"
#include "platform/TextCase.h"

namespace kova {

namespace {

// COMMIT or ROLLBACK [WORK]: with every statement committed on completion
// there is nothing left for them to end.
bool IsTransactionEnd(const std::string& statement) {
  // The whole statement must match: "commit" is skipped, but "ROLLBACK TO SP1" does not match and
  // is executed.
  const std::string upper = AsciiUpper(statement);
  return upper == "COMMIT" || upper == "COMMIT WORK" || upper == "ROLLBACK" || upper == "ROLLBACK WORK";
}

void RunBlock(TFDQuery& query, TFDScript& script, const std::string& block) {
  // The call goes to the query undivided, so a semicolon inside it does not cut it.
  if (IsExecuteProcedureBlock(block)) {
    query.Close();
    query.SQL.SetText(block);
    query.Prepare();
    query.ExecSQL();
    return;
  }
  // Splitting checks the whole block before its first statement runs.
  for (const std::string& statement : SplitSqlStatements(block)) {
    if (!IsTransactionEnd(statement)) script.ExecuteStatement(statement);
  }
}

// "name" as a quoted SQL identifier.
std::string QuotedIdentifier(const std::string& name) {
  // A quote inside the name is doubled so that it cannot end the identifier: A"B becomes "A""B".
  std::string result = "\"";
  for (char c : name) {
    result += c;
    if (c == '"') result += '"';
  }
  return result + '"';
}

struct InsertColumn {
  std::string name;
  int type = 0;     // RDB$FIELD_TYPE
  int subType = 0;  // RDB$FIELD_SUB_TYPE (1: text blob)
  bool computed = false;
};

// Decides what an empty value means in InsertRow: a text column gets an empty string, any other
// column NULL.
bool IsTextColumn(const InsertColumn& column) {
  constexpr int kChar = 14, kVarchar = 37, kCstring = 40, kBlob = 261;
  return column.type == kChar || column.type == kVarchar || column.type == kCstring ||
         (column.type == kBlob && column.subType == 1);
}

// The table's columns in their order.
std::vector<InsertColumn> TableColumns(TFDQuery& query, const std::string& table) {
  // The same query object later runs the insert, so it is closed before its text changes and again
  // once the columns are copied out.
  query.Close();
  query.SQL.Clear();
  query.SQL.Add("SELECT RF.RDB$FIELD_NAME, F.RDB$FIELD_TYPE, F.RDB$FIELD_SUB_TYPE,");
  query.SQL.Add("       CASE WHEN F.RDB$COMPUTED_BLR IS NULL THEN 0 ELSE 1 END");
  query.SQL.Add("  FROM RDB$RELATION_FIELDS RF");
  query.SQL.Add("  JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE");
  query.SQL.Add(" WHERE RF.RDB$RELATION_NAME = :TABLE_NAME");
  query.SQL.Add(" ORDER BY RF.RDB$FIELD_POSITION");
  query.ParamByName("TABLE_NAME").SetAsString(table);
  query.Open();
  std::vector<InsertColumn> columns;
  for (; !query.Eof(); query.Next()) {
    columns.push_back({query.Fields(0).AsString(), query.Fields(1).AsInteger(), query.Fields(2).AsInteger(),
                       query.Fields(3).AsInteger() != 0});
  }
  query.Close();
  if (columns.empty()) throw Error("Mini split replay", table, "no such table");
  return columns;
}

void InsertRow(TFDQuery& query, const std::string& table, const std::vector<std::string>& values) {
  const std::vector<InsertColumn> columns = TableColumns(query, table);
  // Computed columns count here too: the record must hold a value for each of them, though that
  // value is not inserted.
  if (columns.size() != values.size())
    throw Error("Mini split replay", table,
                std::to_string(values.size()) + " values for " + std::to_string(columns.size()) + " columns");
  std::string names, markers;
  for (size_t i = 0; i < columns.size(); ++i) {
    // Markers carry the column's position, not a running number, so the binding loop reaches them
    // with the same index. With the second of three columns computed, the marker text is ":P0,
    // :P2".
    if (columns[i].computed) continue;
    names += (names.empty() ? "" : ", ") + QuotedIdentifier(columns[i].name);
    markers += (markers.empty() ? ":P" : ", :P") + std::to_string(i);
  }
  query.SQL.Clear();
  query.SQL.Add("INSERT INTO " + QuotedIdentifier(table) + " (" + names + ")");
  query.SQL.Add("VALUES (" + markers + ")");
  for (size_t i = 0; i < columns.size(); ++i) {
    const InsertColumn& column = columns[i];
    if (column.computed) continue;
    TFDParam& param = query.ParamByName("P" + std::to_string(i));
    constexpr int kDate = 12;
    if (IsTextColumn(column))
      param.SetAsString(values[i]);
    else if (values[i].empty())
      param.Clear();
    else
      param.SetAsString(column.type == kDate ? DayFirstDateToIso(values[i]) : values[i]);
  }
  query.ExecSQL();
}

}  // namespace

bool ExecuteScript(TDataMod& aDataMod, const std::string& ABaseDonnees,
                   const std::vector<std::string>& Asql) {
  bool result = true;
  if (ABaseDonnees.empty()) return result;
  // Made outside the try below, so a connection failure reaches the caller, while a failure inside
  // a block is only logged.
  auto connection = aDataMod.getNewConnexion(SysdbaRef(ABaseDonnees));
  auto query = aDataMod.getNewQuery(*connection);
  auto script = aDataMod.getNewScript(*connection);
  const std::vector<std::string> blocks = SplitCaretBlocks(Asql);
  for (size_t n = 0; n < blocks.size(); ++n) {
    try {
      RunBlock(*query, *script, blocks[n]);
    } catch (const std::exception& error) {
      LogDataModError("ExecuteScript", ABaseDonnees + " block " + std::to_string(n + 1), error);
      result = false;
    }
  }
  return result;
}

bool Joue_MiniSplit(TDataMod& aDataMod, const std::string& aFileCSV, const std::string& aIBFile) {
  try {
    auto connection = aDataMod.getNewConnexion(SysdbaRef(aIBFile));
    auto query = aDataMod.getNewQuery(*connection);
    // Only the last path component is compared, so the folder of the extract file has no influence
    // on the table chosen.
    const std::string fileName = std::filesystem::path(aFileCSV).filename().string();
    std::string table;
    if (fileName == "K.csv")
      table = "K";
    else if (fileName == "GENPARAM.csv")
      table = "GENPARAM";
    else
      return false;
    std::string bytes;
    // An unreadable file raises and is logged by the handler below; a record that does not parse
    // returns false without a log entry.
    if (!ReadWholeFile(aFileCSV, bytes)) throw Error("Mini split replay", aFileCSV, "cannot read the file");
    const auto values = ParseMiniSplitRecord(AnsiToUtf8(bytes));
    if (!values) return false;
    InsertRow(*query, table, *values);
    return true;
  } catch (const std::exception& error) {
    LogDataModError("Joue_MiniSplit", aFileCSV, error);
    return false;
  }
}

}  // namespace kova
