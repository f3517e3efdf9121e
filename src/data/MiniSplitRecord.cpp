/*
 * Scans an extract file's text once, from left to right, collecting unquoted values until a line
 * break or the end follows a closing quote. Format errors go through Fail, which throws with the
 * byte offset. A separate function rewrites day-first dates.
 */
#include "data/MiniSplitRecord.h"

#include <cstdio>

#include "platform/Error.h"

namespace kova {

namespace {

[[noreturn]] void Fail(const std::string& detail, size_t offset) {
  throw Error("Extract file", "", detail + " at offset " + std::to_string(offset));
}

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

}  // namespace

std::optional<std::vector<std::string>> ParseMiniSplitRecord(std::string_view contents) {
  if (contents.empty()) return std::nullopt;
  std::vector<std::string> values;
  size_t pos = 0;
  if (IsLineBreak(contents[0])) Fail("empty line", 0);
  for (;;) {
    if (contents[pos] != '\'') Fail("value without quotes", pos);
    std::string value;
    ++pos;
    for (;;) {
      const size_t quote = contents.find('\'', pos);
      if (quote == std::string_view::npos) Fail("quote never closed", pos);
      value.append(contents.substr(pos, quote - pos));
      // Two quotes in a row stand for one and the value goes on: 'L''eau' yields L'eau.
      if (quote + 1 < contents.size() && contents[quote + 1] == '\'') {
        value += '\'';
        pos = quote + 2;
        continue;
      }
      pos = quote + 1;
      break;
    }
    values.push_back(std::move(value));
    if (pos >= contents.size() || IsLineBreak(contents[pos])) return values;
    if (contents[pos] != ',') Fail("text after a closing quote", pos);
    ++pos;
    if (pos >= contents.size()) Fail("value missing after ','", pos);
  }
}

std::string DayFirstDateToIso(const std::string& value) {
  int day = 0, month = 0, year = 0, consumed = 0;
  // %n gives the length read, so trailing text leaves the value unchanged: "5/3/2024" becomes
  // "2024-03-05", but "5/3/2024 10:00" is returned as is.
  if (std::sscanf(value.c_str(), "%2d/%2d/%4d%n", &day, &month, &year, &consumed) != 3 ||
      consumed != static_cast<int>(value.size()) || day < 1 || month < 1)
    return value;
  char iso[40];
  std::snprintf(iso, sizeof iso, "%04d-%02d-%02d", year, month, day);
  return iso;
}

}  // namespace kova
