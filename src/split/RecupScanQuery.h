// The reseeding rules' view of a data module query (TFDQuery): each scan
// statement replaces the query's text, is opened, and the query is closed
// again whatever happens.
//
// Ownership: the query is not owned and must outlive this object. Same thread
// as the query. Database errors pass through as kova::DatabaseError.
#pragma once

#include <vector>

#include "split/TraiteGenerateur.h"

namespace kova {

class TFDQuery;

class RecupScanQuery final : public IScanQuery {
 public:
  explicit RecupScanQuery(TFDQuery& query) : query_(query) {}
  std::optional<std::string> FirstValue(const std::string& sql) override;
  // Every column of the first row of `sql`, as text (nothing for a null);
  // no value when there is no row.
  std::vector<std::optional<std::string>> RowValues(const std::string& sql);

 private:
  TFDQuery& query_;
};

}  // namespace kova
