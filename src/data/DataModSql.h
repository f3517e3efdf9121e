// Private to src/data: small helpers of the data module's operations.
#pragma once

#include <initializer_list>
#include <string>

#include "data/FDQuery.h"
#include "platform/TextCase.h"

namespace kova {

// Replaces the query's SQL text with these lines. An open query is closed
// first: its rows and its prepared statement belong to the text replaced, and
// a prepared statement keeps its tables and procedures in use (a later DROP or
// ALTER of them fails).
inline void SetLines(TFDQuery& q, std::initializer_list<const char*> lines) {
  q.Close();
  q.SQL.Clear();
  for (const char* line : lines) q.SQL.Add(line);
}

// The same for a statement held in one string.
inline void SetSql(TFDQuery& q, const std::string& sql) { SetLines(q, {sql.c_str()}); }

}  // namespace kova
