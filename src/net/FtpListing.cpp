/*
 * Turns a raw LIST answer into entries by trying each line as Unix, then DOS, then EPLF. The first
 * character already keeps these apart (a type letter or "-", a digit or blank, "+"), so a line
 * fits one form at most. The Unix and DOS parsers split the line into tokens to recognise the
 * columns, then cut the name from the line itself, since a name may hold blanks. Names are copied
 * into the entries, which therefore outlive the text passed in.
 */
#include "net/FtpListing.h"

#include <array>
#include <optional>
#include <string>

namespace kova {
namespace {

// Columns are matched by text, and the name is located by end: in "Jan 05 10:22 a b" the token
// "10:22" ends at 12 and the name is what follows.
struct Token {
  std::string_view text;
  size_t end;  // offset just past the token in its line
};

std::vector<Token> Tokens(std::string_view line) {
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    // Trailing blanks leave start equal to i, so no empty token is added.
    if (i > start) tokens.push_back(Token{line.substr(start, i - start), i});
  }
  return tokens;
}

bool IsDigits(std::string_view s, size_t minimum, size_t maximum) {
  if (s.size() < minimum || s.size() > maximum) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool IsMonth(std::string_view s) {
  static constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                               "jul", "aug", "sep", "oct", "nov", "dec"};
  if (s.size() != 3) return false;
  for (auto month : kMonths) {
    bool same = true;
    // Setting bit 0x20 folds ASCII capitals: "J" (0x4A) becomes "j" (0x6A).
    for (size_t i = 0; i < 3; ++i)
      if ((s[i] | 0x20) != month[i]) same = false;
    if (same) return true;
  }
  return false;
}

// "HH:MM" (also "H:MM", and "HH:MM:SS").
bool IsClock(std::string_view s) {
  size_t colon = s.find(':');
  if (colon == std::string_view::npos) return false;
  return IsDigits(s.substr(0, colon), 1, 2) && IsDigits(s.substr(colon + 1, 2), 2, 2) &&
         (s.size() == colon + 3 || (s.size() == colon + 6 && s[colon + 3] == ':'));
}

bool IsIsoDate(std::string_view s) {
  // The length is tested first so that the fixed offsets stay inside s; substr past the end would
  // throw.
  return s.size() == 10 && IsDigits(s.substr(0, 4), 4, 4) && s[4] == '-' && IsDigits(s.substr(5, 2), 2, 2) &&
         s[7] == '-' && IsDigits(s.substr(8, 2), 2, 2);
}

// The name starts after the single run of blanks that follows the date.
std::string_view NameAfter(std::string_view line, size_t offset) {
  while (offset < line.size() && (line[offset] == ' ' || line[offset] == '\t')) ++offset;
  return line.substr(offset);
}

// The end of a date starting at tokens[i] ("Mon DD HH:MM", "Mon DD YYYY",
// "YYYY-MM-DD HH:MM"), or 0.
size_t DateEnd(const std::vector<Token>& tokens, size_t i) {
  if (IsMonth(tokens[i].text) && i + 2 < tokens.size() && IsDigits(tokens[i + 1].text, 1, 2) &&
      (IsClock(tokens[i + 2].text) || IsDigits(tokens[i + 2].text, 4, 4)))
    return tokens[i + 2].end;
  if (IsIsoDate(tokens[i].text) && i + 1 < tokens.size() && IsClock(tokens[i + 1].text))
    return tokens[i + 1].end;
  // 0 can stand for "no date" because a real date ends past offset 0.
  return 0;
}

// A size column: decimal digits that fit in 63 bits, else -1.
int64_t SizeOf(std::string_view digits) {
  // 18 digits reach 999999999999999999 at most, below the 63-bit limit of about 9.22e18, so the
  // sum cannot overflow. A 19-digit size gives -1 even where it would fit.
  if (!IsDigits(digits, 1, 18)) return -1;
  int64_t size = 0;
  for (char c : digits) size = size * 10 + (c - '0');
  return size;
}

FtpListingEntry UnixEntry(char type, std::string_view name) {
  FtpListingEntry entry;
  switch (type) {
    case '-':
      entry.kind = FtpEntryKind::kFile;
      break;
    case 'd':
      entry.kind = FtpEntryKind::kDirectory;
      break;
    case 'l': {
      entry.kind = FtpEntryKind::kLink;
      // "cur -> v2" is stored as "cur"; the cut is at the first arrow.
      size_t arrow = name.find(" -> ");
      if (arrow != std::string_view::npos) name = name.substr(0, arrow);
      break;
    }
    default:
      entry.kind = FtpEntryKind::kOther;
      break;
  }
  entry.name = std::string(name);
  return entry;
}

std::optional<FtpListingEntry> ParseUnix(std::string_view line) {
  static constexpr std::string_view kTypes = "-dlbcpsD";
  if (line.size() < 10 || kTypes.find(line[0]) == std::string_view::npos) return std::nullopt;
  // Checking stops after the nine permission characters, so an ACL mark, as in "-rw-r--r--+",
  // passes.
  for (size_t i = 1; i < 10; ++i)
    if (std::string_view("rwxsStTl-").find(line[i]) == std::string_view::npos) return std::nullopt;
  auto tokens = Tokens(line);
  // perms [links] owner [group] size date name. The date is looked for after
  // the owner first (index 4 or later), so that an owner named like a month
  // cannot pass for it; then from index 2, for servers that omit columns.
  for (size_t from : {size_t{4}, size_t{2}}) {
    // In "-rw-r--r-- 1 may 12 1234 Jan 05 10:22 f" the pass from 4 finds "Jan" at index 5 and size
    // 1234. Starting at 2 would take "may 12 1234" for the date and 1 for the size.
    for (size_t i = from; i + 1 < tokens.size(); ++i) {
      // The size stands right before the date. Up to 20 digits are accepted here, so an entry
      // whose size SizeOf cannot hold is still listed, with -1.
      if (!IsDigits(tokens[i - 1].text, 1, 20)) continue;
      size_t dateEnd = DateEnd(tokens, i);
      if (dateEnd == 0) continue;
      std::string_view name = NameAfter(line, dateEnd);
      if (name.empty()) return std::nullopt;
      FtpListingEntry entry = UnixEntry(line[0], name);
      entry.size = SizeOf(tokens[i - 1].text);
      return entry;
    }
  }
  return std::nullopt;
}

std::optional<FtpListingEntry> ParseDos(std::string_view line) {
  auto tokens = Tokens(line);
  if (tokens.size() < 4) return std::nullopt;
  // Both lengths put the separators at 2 and 5, and the second must equal the first: "01-05-24"
  // passes, "01-05/24" does not.
  std::string_view date = tokens[0].text;
  // MM-DD-YY or MM-DD-YYYY (also with "/").
  if (!(date.size() == 8 || date.size() == 10) || !IsDigits(date.substr(0, 2), 2, 2) ||
      (date[2] != '-' && date[2] != '/') || !IsDigits(date.substr(3, 2), 2, 2) || date[5] != date[2] ||
      !IsDigits(date.substr(6), 2, 4))
    return std::nullopt;
  std::string_view time = tokens[1].text;
  // IsClock knows no suffix, so "10:22AM" is cut to "10:22" first.
  if (time.size() >= 7 && (time.substr(time.size() - 2) == "AM" || time.substr(time.size() - 2) == "PM"))
    time = time.substr(0, time.size() - 2);
  if (!IsClock(time)) return std::nullopt;
  FtpListingEntry entry;
  if (tokens[2].text == "<DIR>")
    entry.kind = FtpEntryKind::kDirectory;
  else if (IsDigits(tokens[2].text, 1, 20)) {
    entry.kind = FtpEntryKind::kFile;
    entry.size = SizeOf(tokens[2].text);
  } else
    return std::nullopt;
  std::string_view name = NameAfter(line, tokens[2].end);
  if (name.empty()) return std::nullopt;
  entry.name = std::string(name);
  return entry;
}

// "+r,s512,\ta.txt" gives a file of 512 bytes named "a.txt"; all after the first tab is the name,
// blanks included.
std::optional<FtpListingEntry> ParseEplf(std::string_view line) {
  if (line.empty() || line[0] != '+') return std::nullopt;
  size_t tab = line.find('\t');
  if (tab == std::string_view::npos || tab + 1 >= line.size()) return std::nullopt;
  FtpListingEntry entry;
  entry.kind = FtpEntryKind::kOther;
  std::string_view facts = line.substr(1, tab - 1);
  size_t start = 0;
  // start may equal the size after a closing comma; that last fact is empty, changes nothing and
  // ends the loop.
  while (start <= facts.size()) {
    size_t comma = facts.find(',', start);
    std::string_view fact =
        facts.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (fact == "/") entry.kind = FtpEntryKind::kDirectory;
    // A folder mark wins in either order: "/" overrides an earlier "r", and a later "r" leaves it
    // alone.
    if (fact == "r" && entry.kind != FtpEntryKind::kDirectory) entry.kind = FtpEntryKind::kFile;
    if (!fact.empty() && fact[0] == 's') entry.size = SizeOf(fact.substr(1));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  entry.name = std::string(line.substr(tab + 1));
  return entry;
}

}  // namespace

// Names pass as listed, so "." and ".." come through when the server sends them. A last line
// without a line feed is parsed too.
std::vector<FtpListingEntry> ParseFtpListing(std::string_view listing) {
  std::vector<FtpListingEntry> entries;
  size_t start = 0;
  while (start < listing.size()) {
    size_t end = listing.find('\n', start);
    std::string_view line =
        listing.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? listing.size() : end + 1;
    // The name runs to the end of the line, so a CR left here would become part of it.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::optional<FtpListingEntry> entry = ParseUnix(line);
    if (!entry) entry = ParseDos(line);
    if (!entry) entry = ParseEplf(line);
    if (entry) entries.push_back(std::move(*entry));
  }
  return entries;
}

}  // namespace kova
