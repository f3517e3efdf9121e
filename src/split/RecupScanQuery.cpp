/*
 * Runs one scan statement on a borrowed query and copies the first row out as text, so the result
 * no longer depends on the query once it is closed. FirstValue is the first column of what
 * RowValues returns.
 */
#include "split/RecupScanQuery.h"

#include <utility>

#include "data/FDQuery.h"

namespace kova {
namespace {

// Closes the query on every path out of a scan.
class QueryCloser final {
 public:
  explicit QueryCloser(TFDQuery& query) : query_(query) {}
  ~QueryCloser() {
    try {
      query_.Close();
    } catch (...) {  // closing drops a fetched result; nothing to report
    }
  }
  QueryCloser(const QueryCloser&) = delete;
  QueryCloser& operator=(const QueryCloser&) = delete;

 private:
  TFDQuery& query_;
};

}  // namespace

std::optional<std::string> RecupScanQuery::FirstValue(const std::string& sql) {
  std::vector<std::optional<std::string>> values = RowValues(sql);
  // No row and a null first column both come back as nullopt; RowValues tells them apart.
  if (values.empty()) return std::nullopt;
  return std::move(values.front());
}

std::vector<std::optional<std::string>> RecupScanQuery::RowValues(const std::string& sql) {
  query_.Close();
  query_.SQL.Clear();
  query_.SQL.Add(sql);
  // Set up before Open, so a statement that fails to open is closed too.
  QueryCloser closer(query_);
  query_.Open();
  std::vector<std::optional<std::string>> values;
  if (query_.IsEmpty()) return values;
  for (int k = 0; k < query_.FieldCount(); ++k) {
    TFDField field = query_.Fields(k);
    values.push_back(field.IsNull() ? std::nullopt : std::optional<std::string>(field.AsString()));
  }
  return values;
}

}  // namespace kova
