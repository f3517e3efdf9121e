// The identifier recovery's scans shared by the stores of a complete split.
//
// Every store database of a run is a copy of the same working copy: its
// tables hold the same rows, except the parameter row that marks it as the
// store's (GENPARAMBASE). A scan statement the rules build alone (no
// condition of the range file) reads only the table it names, so its answer
// is the same in every store database, and the statements of all stores that
// scan one table for its maximum can be answered by one pass over it:
//
//   select max(case when <where of store 1> then <expression of store 1> end),
//          max(case when <where of store 2> then <expression of store 2> end), ...
//   from <table>
//
// gives, column by column, what each store's "select max(<expression>) from
// <table> where <where>" gives: the rows that fail a store's condition
// add a null, which the maximum ignores, and an expression is evaluated only
// on the rows that pass. When the database refuses the combined statement (a
// value one store's expression cannot convert), nothing is kept of it. The
// same statement over the table's first rows only (a probe: a few thousand
// rows, then a few hundred thousand) then shows which stores' expressions
// fail there: those statements are left to their stores, which send them
// themselves as they always did, and the others are tried again in one pass.
// When no probe finds the store (its value lies further on, or only the
// combination is refused), each half of the stores is tried in a pass of its
// own, down to single statements. Only a pass over the whole table gives an
// answer; a probe only chooses which stores the next pass holds.
//
// Only what is certainly the same is shared: statements on GENPARAMBASE are
// not, nor any statement when the marking of a store database could write
// elsewhere (a trigger on GENPARAMBASE, a database trigger). Statements
// whose column leads an index are not combined: the index answers them at
// once, where a shared pass would read the whole table. A statement that is
// not combined (no where clause, an indexed column, alone on its table) is
// sent once when several stores send the very same text, else left to its
// store.
//
// Answers are kept by statement text: a store whose statement has no kept
// answer sends it to its own database.
//
// Threads: the thread that makes the store databases.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "split/TraiteGenerateur.h"

namespace kova {

class IniFile;

// A scan statement "select max(<expression>) from <table> [where <where>]",
// cut in its parts ("" for no where); nothing for any other text.
struct RuleScan {
  std::string expression;
  std::string table;
  std::string where;
};
std::optional<RuleScan> ParseRuleScan(const std::string& sql);

// The combined statement of `scans` (all on one table), its columns named
// V1, V2...; over the table's first `rows` rows in its natural order when
// `rows` is not 0 (a probe: the table then stands for those rows, under its
// own name).
std::string CombinedScanStatement(const std::vector<RuleScan>& scans, std::uint64_t rows = 0);

class SharedScans {
 public:
  // A store of the run: its number and its range, as its database gives them.
  struct Store {
    int32_t number = 0;
    std::string range;
  };

  // What Prepare did, for the log.
  struct Outcome {
    int statements = 0;                // distinct statements answered
    int scans = 0;                     // statements sent for them, over whole tables
    int probes = 0;                    // statements sent over a table's first rows
    std::vector<std::string> refused;  // why a shared scan was refused, one line each
    std::vector<std::string> leftOut;  // stores a probe left to their own statements, one line per table
    std::string notShared;             // why nothing was shared; "" otherwise
  };

  // Lists the statements the rules of `ini` send for generators `names` in
  // each of `stores`, and answers on `database` (a store database of the
  // run, in a read-only transaction) those that can be shared. `combined`
  // answers a combined statement: each column's value as text (nothing for
  // a null), in order; it throws when the database refuses it.
  using CombinedAnswers = std::function<std::vector<std::optional<std::string>>(const std::string& sql)>;
  Outcome Prepare(IScanQuery& database, const CombinedAnswers& combined, const std::vector<Store>& stores,
                  const std::vector<std::string>& names, const IniFile& ini);

  bool Prepared() const { return prepared_; }
  // The kept answer of `sql`, if any.
  const std::optional<std::string>* Find(const std::string& sql) const;

 private:
  // A statement the rules send, and how many stores send that very text.
  struct SharedStatement {
    std::string sql;
    RuleScan scan;
    int uses = 0;
  };
  // Sends `statement` once when several stores send it.
  void AnswerAlone(const SharedStatement& statement, IScanQuery& database, Outcome& outcome);
  using Group = std::vector<const SharedStatement*>;
  static std::vector<RuleScan> PartsOf(const Group& group);
  // Answers `group` (statements on one table) in one pass; when the database
  // refuses it, leaves the statements that probes find failing to their
  // stores and tries the others again (with `probe`), or else each half in a
  // pass of its own; a statement left alone goes to AnswerAlone.
  void AnswerTogether(Group group, bool probe, const CombinedAnswers& combined, IScanQuery& database,
                      Outcome& outcome);
  // The statements of `group` whose expressions fail on the table's first
  // rows, as probes find them; none when no probe fails.
  Group FailingEarly(const Group& group, const CombinedAnswers& combined, Outcome& outcome);
  // Of `group`, whose probe over `rows` rows failed, the statements that fail
  // alone over those rows.
  Group FailingAlone(const Group& group, std::uint64_t rows, const CombinedAnswers& combined,
                     Outcome& outcome);
  // Whether the probe of `group` over the first `rows` rows is refused.
  bool ProbeFails(const Group& group, std::uint64_t rows, const CombinedAnswers& combined, Outcome& outcome);

  bool prepared_ = false;
  std::map<std::string, std::optional<std::string>> answers_;
};

// A store's scan query that takes the shared answers first.
class SharedScanQuery final : public IScanQuery {
 public:
  SharedScanQuery(IScanQuery& own, const SharedScans& shared) : own_(own), shared_(shared) {}
  std::optional<std::string> FirstValue(const std::string& sql) override { return own_.FirstValue(sql); }
  std::optional<std::string> RuleValue(const std::string& sql) override;

 private:
  IScanQuery& own_;
  const SharedScans& shared_;
};

}  // namespace kova
