// The generator reseeding rules: for one generator of a store database, the
// value to set it to, found by scanning the tables and columns that its
// section of the range file ("recupbase.ini") lists, with statements shaped by
// the section's rule number ("Def", 1 to 11), never below its floor ("Min").
//
// Section keys: Def (rule; 6 gives 0, 7 leaves the generator alone, any other
// number outside 1-11 is "not handled"), Min (floor; below 1 counts as 0),
// NbTable, Table1..TableN ("TABLE;COLUMN[;CONDITION]"), Sufixes and DoWithout
// (rule 10 only).
//
// Safety: the table and column names come from a downloaded file; they reach
// SQL only when they are plain identifiers (a letter, then letters, digits,
// "_" or "$"), and suffixes are written with their single quotes doubled. The
// optional CONDITION is SQL written by the range file's author and is used
// unchanged, so the range file must come from a trusted server.
//
// Statement texts are built character for character by the Rule*Statement
// functions below, so that tests can check them exactly. Line breaks inside a
// rule 10 statement are a line feed followed by a carriage return.
//
// Threads: everything here runs on the caller's thread (the split thread) and
// shares nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kova {

class IniFile;

// What the rules need from a query on the store database.
class IScanQuery {
 public:
  virtual ~IScanQuery() = default;
  // Runs `sql` and returns the first column of its first row as text, or
  // nothing when there is no row or the value is null. The query is closed
  // again on return. Throws when the database refuses the statement.
  virtual std::optional<std::string> FirstValue(const std::string& sql) = 0;
  // The same for a statement the rules built alone, with no condition of
  // the range file: it reads only the table it names, so its answer is the
  // same in every database holding the same rows of that table (a query may
  // then answer it from a scan shared by all stores, SharedScans.h).
  virtual std::optional<std::string> RuleValue(const std::string& sql) { return FirstValue(sql); }
};

// Markers returned by TraiteGenerateur.
constexpr int32_t kGenLeaveUnchanged = -1;
constexpr int32_t kGenNotHandled = -2;

// The value to set generator `GenName` to (0 or more), or one of the two
// markers. Scan statements that fail contribute nothing. Throws kova::Error
// only for rule 1, when `aPlage` does not hold two numbers (or its low bound
// times 1000000 does not fit 32 bits).
int32_t TraiteGenerateur(IScanQuery& Query, int32_t aIdentBase, const std::string& aPlage,
                         const std::string& GenName, const IniFile& ini);

// A table entry cut at its first two ";": table T, column F, condition X. An
// entry without ";" is a column alone (T empty). Nothing is trimmed.
struct TableEntry {
  std::string T;
  std::string F;
  std::string X;
};
TableEntry SplitTableEntry(const std::string& entry);

// A letter followed by letters, digits, "_" or "$" (ASCII).
bool IsPlainIdentifier(const std::string& name);

// The first two runs of decimal digits of the store range ("[10M-11M]" gives
// 10 and 11). Throws kova::Error when there are fewer than two or a run does
// not fit a 32-bit signed integer.
void ParseRange(const std::string& aPlage, int32_t& LOW, int32_t& HIGH);

// The rule 10 suffix list: entries cut at ";", blanks and control characters
// ending an entry and skipped before one, double-quoted entries with "" for
// one quote. "R;F", "R; F" and "R F" give R and F; "R;" gives R and an empty
// entry; an empty value gives no entry; a NUL ends the list.
std::vector<std::string> ParseSuffixList(const std::string& value);

// Runs `statement` (joined with condition X when X is not blank) and raises V
// to the first column's value when that is greater. Never throws: a refused
// statement, a null, or a value that is not a 32-bit integer leaves V as it
// was.
void MaxFromQuery(IScanQuery& Query, const std::string& statement, const std::string& X, int32_t& V);

// The text MaxFromQuery runs: the statement's lines each ended by CR LF, then
// " and " + X when the statement already has a WHERE clause, else " where " +
// X. A final ";" of the statement is dropped first, so that the condition
// stays inside the statement.
std::string StatementWithCondition(const std::string& statement, const std::string& X);

// Statement texts, per rule, for table T, column F and store number N.
std::string Rule1Statement(const std::string& T, const std::string& F, int32_t LOW, int32_t HIGH);
std::vector<std::string> Rule2Statements(const std::string& T, const std::string& F, int32_t N);
std::string Rule3Statement(const std::string& T, const std::string& F);
// Rule 4, with its optional second line "AND " + X (X not trimmed).
std::string Rule4Statement(const std::string& T, const std::string& F, int32_t N, const std::string& X);
std::string Rule5Statement(const std::string& T, const std::string& F, int32_t N);
std::string Rule8Statement(const std::string& T, const std::string& F, int32_t N);
std::string Rule9Statement(const std::string& T, const std::string& F, int32_t N);
std::string Rule10Statement(const std::string& T, const std::string& F, int32_t N,
                            const std::vector<std::string>& suffixes, bool doWithout);
std::string Rule11Statement(const std::string& T, const std::string& F);

// Rule 4's reading of a maximum: the text without its first four and its last
// character, as a decimal integer; nothing when that is not a 32-bit number.
std::optional<int32_t> Rule4Number(const std::string& text);

// A decimal integer (optional sign, digits, and an optional fractional part
// that is dropped) that fits 32 bits; nothing otherwise.
std::optional<int32_t> ParseInt32(const std::string& text);

}  // namespace kova
