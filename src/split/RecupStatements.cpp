// The texts of the reseeding rules: range file entries, store range, suffix
// list and the scan statements of each rule.
#include <algorithm>
#include <cstdio>
#include <limits>

#include "platform/Error.h"
#include "platform/IniFile.h"
#include "platform/TextCase.h"
#include "platform/TextTrim.h"
#include "split/TraiteGenerateur.h"

namespace kova {
namespace {

// The rule 10 line break: a line feed followed by a carriage return.
const char* const NL = "\n\r";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsNameChar(char c) { return IsLetter(c) || IsDigit(c) || c == '_' || c == '$'; }
// Blanks and control characters, as the list parser skips them.
bool IsBlankOrControl(char c) { return c >= 1 && c <= ' '; }

std::string Str(long long value) { return std::to_string(value); }

// Pads to at least three digits and never cuts: 7 gives "007", 1234 gives "1234".
std::string N3(int32_t n) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%03d", n);
  return buffer;
}

// A suffix inside a quoted SQL pattern: its single quotes doubled.
std::string Quoted(const std::string& suffix) {
  std::string out;
  for (char c : suffix) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

// Length in characters of UTF-8 text.
long long CharCount(const std::string& text) {
  // Counts the bytes that start a character, skipping UTF-8 continuation bytes (10xxxxxx): "é" is
  // two bytes and counts as one.
  long long count = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

// The text of a multi-line query as the query object holds it: each line
// (ended by CR LF, LF or CR) followed by CR LF.
std::string LinesText(const std::string& text) {
  // A last line without a break gets one too, so any non-empty result ends with CR LF. CR LF is
  // taken as one break, but LF CR as two, which adds an empty line.
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find_first_of("\r\n", i);
    if (end == std::string::npos) end = text.size();
    out.append(text, i, end - i);
    out += "\r\n";
    i = end;
    if (i < text.size() && text[i] == '\r') ++i;
    if (i < text.size() && text[i] == '\n') ++i;
  }
  return out;
}

// Whether the text holds the keyword WHERE as a word of its own, outside
// quoted literals and quoted names.
bool HasWhereClause(const std::string& text) {
  // Holds the quote character that opened the current literal or name, 0 outside. A doubled quote
  // closes and reopens it at once, so 'it''s where' stays quoted throughout.
  char quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      continue;
    }
    // The characters on both sides must not belong to a name: SOMEWHERE fails here, WHERE_X on the
    // next test.
    if (i + 5 > text.size() || (i > 0 && IsNameChar(text[i - 1]))) continue;
    if (SameTextAscii(text.substr(i, 5), "WHERE") && (i + 5 == text.size() || !IsNameChar(text[i + 5])))
      return true;
  }
  return false;
}

}  // namespace

// Cuts at the first two semicolons only, so X keeps any later ones: "A;B;C;D" gives T = A, F = B,
// X = "C;D". With one semicolon X is left unset, and with none the whole entry is F.
TableEntry SplitTableEntry(const std::string& entry) {
  TableEntry e;
  size_t first = entry.find(';');
  if (first == std::string::npos) {
    e.F = entry;
    return e;
  }
  e.T = entry.substr(0, first);
  std::string rest = entry.substr(first + 1);
  size_t second = rest.find(';');
  if (second == std::string::npos) {
    e.F = rest;
  } else {
    e.F = rest.substr(0, second);
    e.X = rest.substr(second + 1);
  }
  return e;
}

bool IsPlainIdentifier(const std::string& name) {
  if (name.empty() || !IsLetter(name[0])) return false;
  for (char c : name)
    if (!IsNameChar(c)) return false;
  return true;
}

// Takes the first two runs of digits and treats everything else as a separator: "10-20" gives 10
// and 20, and a third number is ignored. LOW and HIGH are assigned only after both numbers are
// read, so an exception leaves them as they were.
void ParseRange(const std::string& aPlage, int32_t& LOW, int32_t& HIGH) {
  int32_t values[2] = {0, 0};
  size_t i = 0;
  for (int32_t& value : values) {
    while (i < aPlage.size() && !IsDigit(aPlage[i])) ++i;
    if (i == aPlage.size()) throw Error("Plage du magasin", "\"" + aPlage + "\"", "deux nombres attendus");
    long long run = 0;
    for (; i < aPlage.size() && IsDigit(aPlage[i]); ++i) {
      // The limit is tested after each digit, so run is at most 2147483647 before being multiplied
      // and cannot overflow a long long.
      run = run * 10 + (aPlage[i] - '0');
      if (run > std::numeric_limits<int32_t>::max())
        throw Error("Plage du magasin", "\"" + aPlage + "\"", "nombre hors limites");
    }
    value = static_cast<int32_t>(run);
  }
  LOW = values[0];
  HIGH = values[1];
}

// Entries are separated by semicolons or by blanks: "A;B C" gives A, B and C, and "A;;B" gives A,
// an empty entry and B. An entry that holds a blank or a semicolon has to be in double quotes.
std::vector<std::string> ParseSuffixList(const std::string& value) {
  std::vector<std::string> list;
  size_t i = 0;
  // A NUL ends the list, as it ends the text of a delimited list: an entry
  // cannot hold one, and skipping it as a blank would change the entries.
  const size_t n = std::min(value.size(), value.find('\0'));
  auto skipBlanks = [&] {
    while (i < n && IsBlankOrControl(value[i])) ++i;
  };
  skipBlanks();
  while (i < n) {
    std::string entry;
    if (value[i] == '"') {
      for (++i; i < n; ++i) {  // an unterminated quote runs to the end
        if (value[i] == '"') {
          // Two double quotes inside a quoted entry stand for one: "a""b" is read as a"b.
          if (i + 1 < n && value[i + 1] == '"') {
            entry += '"';
            ++i;
          } else {
            ++i;
            break;
          }
        } else {
          entry += value[i];
        }
      }
    } else {
      size_t start = i;
      while (i < n && !IsBlankOrControl(value[i]) && value[i] != ';' && value[i] != 0) ++i;
      entry = value.substr(start, i - start);
    }
    list.push_back(entry);
    skipBlanks();
    if (i < n && value[i] == ';') {
      // Applies only when the semicolon is the very last character: "A;" gives A and an empty
      // entry, while "A; " gives A alone.
      if (i + 1 == n) list.emplace_back();  // a final ";" ends an empty entry
      ++i;
      skipBlanks();
    }
  }
  return list;
}

// A final semicolon is removed first, since the condition has to go inside the statement. "select
// a from t;" becomes "select a from t", CR LF, then " where " and X; a statement that already has
// a WHERE gets " and " instead.
std::string StatementWithCondition(const std::string& statement, const std::string& X) {
  std::string body = statement;
  size_t last = body.find_last_not_of(" \t\r\n");
  if (last != std::string::npos && body[last] == ';') body.erase(last);
  std::string text = LinesText(body);
  return text + (HasWhereClause(text) ? " and " : " where ") + X;
}

// The multiplication is written into the SQL and left to the server, so a large LOW or HIGH cannot
// overflow here. LOW = 12 and HIGH = 13 give "between 12*1000000 and 13*1000000", both ends
// included.
std::string Rule1Statement(const std::string& T, const std::string& F, int32_t LOW, int32_t HIGH) {
  return "Select Max(" + F + ") from " + T + " where " + F + " between " + Str(LOW) + "*1000000 and " +
         Str(HIGH) + "*1000000;";
}

// Two statements because the number is cut differently: the first reads values ending in R, the
// second those ending in neither R nor F. Rule8Statement covers the values ending in F.
std::vector<std::string> Rule2Statements(const std::string& T, const std::string& F, int32_t N) {
  const std::string n = Str(N);
  const long long L = static_cast<long long>(n.size());
  return {
      "Select Max( Cast(f_mid (" + F + "," + Str(L + 1) + ",f_bigstringlength(" + F + ")-" + Str(L + 3) +
          " ) as integer))" + " from " + T + " where " + F + " Like '" + n + "-%'" + " and " + F +
          " like '%R' ",
      "select Max( Cast(f_mid (" + F + "," + Str(L + 1) + ",12) as integer)) " + "from " + T + " where " + F +
          " Like '" + n + "-%' " + "and not (" + F + " like '%R') and not (" + F + " like '%F') ",
  };
}

std::string Rule3Statement(const std::string& T, const std::string& F) {
  return "Select Max(" + F + ") from " + T;
}

// N is padded to three digits after a leading 2, so N = 7 searches for '2007%'. Rule4Number skips
// those same four characters when it reads a value back.
std::string Rule4Statement(const std::string& T, const std::string& F, int32_t N, const std::string& X) {
  std::string text = "Select Max(" + F + ") from " + T + " Where (" + F + " like '2" + N3(N) + "%') ";
  if (!X.empty()) text += "\r\nAND " + X;
  return text;
}

std::string Rule5Statement(const std::string& T, const std::string& F, int32_t N) {
  const std::string n = Str(N);
  const long long L = static_cast<long long>(n.size());
  return "select Max(Cast(f_mid (" + F + "," + Str(L + 2) + ",12) as integer)) " + "from " + T + " where " +
         F + " Like '" + n + "-%'";
}

std::string Rule8Statement(const std::string& T, const std::string& F, int32_t N) {
  const std::string n = Str(N);
  const long long L = static_cast<long long>(n.size());
  return " Select Max( Cast(f_mid (" + F + "," + Str(L + 1) + ",f_bigstringlength(" + F + ")-" + Str(L + 3) +
         ") as integer))" + " from " + T + " where " + F + " Like '" + n + "-%'" + " and " + F +
         " like '%F' ";
}

// The pattern wants exactly four characters, a hyphen, N and a hyphen. For N = 12 that prefix is 8
// characters long, so the number starts at position L + 7 = 9.
std::string Rule9Statement(const std::string& T, const std::string& F, int32_t N) {
  const std::string n = Str(N);
  const long long L = static_cast<long long>(n.size());
  return "select max(cast(substr(" + F + ", " + Str(L + 7) + ", f_bigstringlength(" + F + ")) as integer)) " +
         "from " + T + " " + "where " + F + " like '____-" + n + "-%' ";
}

// With N = 12 and the suffix BIS, "12-345BIS" (9 characters) is cut from position 4 to 9 - 3 = 6,
// leaving 345. CASE takes the first branch that matches, so a suffix that is the ending of a
// longer one has to come after it in the list. The list must hold at least one suffix, or the CASE
// has no WHEN branch.
std::string Rule10Statement(const std::string& T, const std::string& F, int32_t N,
                            const std::vector<std::string>& suffixes, bool doWithout) {
  const std::string n = Str(N);
  const std::string start = Str(static_cast<long long>(n.size()) + 2);
  std::string s = std::string("select Max(Cast(") + NL;
  for (size_t i = 0; i < suffixes.size(); ++i) {
    // The pattern uses the suffix with its quotes doubled, but the length is counted on the
    // original, because the stored value holds each quote once.
    s += (i == 0 ? "  case when " : "       when ") + F + " like '%" + Quoted(suffixes[i]) +
         "' then SubStr(" + F + ", " + start + ", f_bigstringlength(" + F + ") - " +
         Str(CharCount(suffixes[i])) + ")" + NL;
  }
  // With doWithout, values without a listed suffix are kept whole after the prefix, and the WHERE
  // below tests only the prefix. Otherwise the WHERE admits just the listed suffixes, so no row
  // reaches the CASE without a matching branch.
  if (doWithout) s += "       else SubStr(" + F + ", " + start + ", f_bigstringlength(" + F + "))" + NL;
  s += std::string("  end as integer))") + NL + "from " + T + NL;
  if (doWithout) {
    s += "where " + F + " like '" + n + "-%'";
  } else {
    for (size_t i = 0; i < suffixes.size(); ++i)
      s += (i == 0 ? "where (" : "       or ") + F + " like '" + n + "-%" + Quoted(suffixes[i]) + "'" + NL;
    s += "  )";
  }
  return s;
}

std::string Rule11Statement(const std::string& T, const std::string& F) {
  return "select max(cast(f_mid(" + F + " ,10,7) as integer)) from " + T + " where " + F + " starting with " +
         "'" + "AC :" + "'" + ";";
}

// Drops the first four characters and the last one: "20071234565" gives 123456. The size test
// comes first because size() - 5 would wrap around on a shorter text.
std::optional<int32_t> Rule4Number(const std::string& text) {
  if (text.size() < 5) return std::nullopt;
  auto number = ParseIniInteger(text.substr(4, text.size() - 5));
  if (!number) return std::nullopt;
  return static_cast<int32_t>(*number);
}

// "-12.9" gives -12 and "12." gives 12, while ".5", "1e3" and an empty text give nothing.
std::optional<int32_t> ParseInt32(const std::string& text) {
  const std::string s = Trim(text, kSpacesTabs);
  if (s.empty()) return std::nullopt;
  size_t i = 0;
  bool negative = false;
  if (s[0] == '-' || s[0] == '+') {
    negative = s[0] == '-';
    i = 1;
  }
  if (i == s.size() || !IsDigit(s[i])) return std::nullopt;
  long long value = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    value = value * 10 + (s[i] - '0');
    // One more than the int32 maximum is let through so that "-2147483648" can be read; without
    // the minus sign it is refused by the range test at the end. Stopping here also keeps a long
    // run of digits from overflowing.
    if (value > 2147483648LL) return std::nullopt;
  }
  if (i < s.size()) {  // a fractional part is dropped, nothing else may follow
    if (s[i] != '.') return std::nullopt;
    for (++i; i < s.size(); ++i)
      if (!IsDigit(s[i])) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
    return std::nullopt;
  return static_cast<int32_t>(value);
}

}  // namespace kova
