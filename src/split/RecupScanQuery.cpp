#include "split/RecupScanQuery.h"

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
  query_.Close();
  query_.SQL.Clear();
  query_.SQL.Add(sql);
  QueryCloser closer(query_);
  query_.Open();
  if (query_.IsEmpty() || query_.FieldCount() == 0) return std::nullopt;
  TFDField field = query_.Fields(0);
  if (field.IsNull()) return std::nullopt;
  return field.AsString();
}

}  // namespace kova
