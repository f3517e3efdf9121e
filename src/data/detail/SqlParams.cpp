/*
 * Turns SQL with named markers into positional SQL in one left-to-right pass. Quoted text and
 * comments are copied whole, so a colon inside them is not taken for a marker. Each replaced
 * marker adds its name in step with the "?" written, which lets values be bound by position, and
 * SameName compares such names without regard to ASCII case.
 */
#include "data/detail/SqlParams.h"

namespace kova::fb {

namespace {

bool NameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool NamePart(char c) { return NameStart(c) || (c >= '0' && c <= '9') || c == '$'; }

}  // namespace

PositionalSql ToPositional(const std::string& sql) {
  PositionalSql out;
  out.text.reserve(sql.size());
  const size_t n = sql.size();
  size_t i = 0;
  while (i < n) {
    const char c = sql[i];
    if (c == '\'' || c == '"') {
      // Quoted text: a doubled quote stays inside; an unclosed one runs to
      // the end (the server reports it).
      size_t j = i + 1;
      // In 'a''b' the quotes at 2 and 3 are skipped as a pair, and the one at 5 closes, leaving j
      // at 6.
      while (j < n) {
        if (sql[j] == c) {
          if (j + 1 < n && sql[j + 1] == c) {
            j += 2;
            continue;
          }
          ++j;
          break;
        }
        ++j;
      }
      if (j > n) j = n;
      out.text.append(sql, i, j - i);
      i = j;
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      // The line break itself is left for the next pass, which copies it as plain text.
      size_t j = sql.find('\n', i);
      j = j == std::string::npos ? n : j;
      out.text.append(sql, i, j - i);
      i = j;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      size_t j = sql.find("*/", i + 2);
      j = j == std::string::npos ? n : j + 2;
      out.text.append(sql, i, j - i);
      i = j;
    } else if (c == ':' && i + 1 < n && NameStart(sql[i + 1])) {
      size_t j = i + 1;
      while (j < n && NamePart(sql[j])) ++j;
      // A marker used twice is pushed twice: "A=:X OR B=:X" gives "A=? OR B=?" and the names X, X.
      out.names.push_back(sql.substr(i + 1, j - i - 1));
      out.text += '?';
      i = j;
    } else {
      out.text += c;
      ++i;
    }
  }
  return out;
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

}  // namespace kova::fb
