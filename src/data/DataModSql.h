// Private to src/data: small helpers of the data module's operations.
#pragma once

#include <initializer_list>
#include <string>

#include "data/FDQuery.h"

namespace kova {

// Replaces the query's SQL text with these lines.
inline void SetLines(TFDQuery& q, std::initializer_list<const char*> lines) {
  q.SQL.Clear();
  for (const char* line : lines) q.SQL.Add(line);
}

// Only the ASCII letters change case.
inline std::string AsciiLower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

inline std::string AsciiUpper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

}  // namespace kova
