// Private to src/data: named parameters of SQL texts.
#pragma once

#include <string>
#include <vector>

namespace kova::fb {

struct PositionalSql {
  std::string text;                // ":NAME" replaced by "?"
  std::vector<std::string> names;  // one per "?", in order, as written
};

// Finds ":NAME" markers (a letter or "_" then letters, digits, "_" or "$")
// outside quoted strings ('...'), quoted identifiers ("...") and comments
// (-- to the line end, /* ... */), and replaces each by "?".
PositionalSql ToPositional(const std::string& sql);

// ASCII case-insensitive equality (names of parameters and fields).
bool SameName(const std::string& a, const std::string& b);

}  // namespace kova::fb
