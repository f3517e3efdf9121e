#include "split/SharedScans.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <stdexcept>

#include "platform/IniFile.h"

namespace kova {
namespace {

// Columns of one combined statement at most: the statement stays far below
// the server's limits on its length and its select list.
constexpr std::size_t kColumnsPerScan = 64;

// The probes' lengths, in rows: a value no store's expression can read is
// most often among a table's oldest rows, which come first; beyond these a
// probe would cost about what the passes by halves cost (a probe reads its
// rows through a derived table, several times slower per row than a pass).
constexpr std::uint64_t kProbeRows[] = {16384, 262144};

bool IsBlankChar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$'; }

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

void SkipBlanks(const std::string& text, std::size_t& i) {
  while (i < text.size() && IsBlankChar(text[i])) ++i;
}

// The word at `i` (letters, digits, "_", "$"), `i` moved past it.
std::string Word(const std::string& text, std::size_t& i) {
  const std::size_t start = i;
  while (i < text.size() && IsNameChar(text[i])) ++i;
  return text.substr(start, i - start);
}

// From `i`, just past an opening bracket, to its closing bracket (quoted
// texts skipped); npos when it has none.
std::size_t ClosingBracket(const std::string& text, std::size_t i) {
  int depth = 1;
  bool quoted = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '\'') quoted = false;  // a doubled quote reopens at once
    } else if (c == '\'') {
      quoted = true;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      return i;
    }
  }
  return std::string::npos;
}

// The column a where clause begins with ("F like ...", "(F like ..."); ""
// when it begins otherwise.
std::string LeadingColumn(const std::string& where) {
  std::size_t i = 0;
  while (i < where.size() && (IsBlankChar(where[i]) || where[i] == '(')) ++i;
  const std::string column = Word(where, i);
  return IsPlainIdentifier(column) ? column : "";
}

// Records what the rules send, answering nothing.
class RecordingRules final : public IScanQuery {
 public:
  std::optional<std::string> FirstValue(const std::string&) override { return std::nullopt; }
  std::optional<std::string> RuleValue(const std::string& sql) override {
    ++uses[sql];
    return std::nullopt;
  }
  std::map<std::string, int> uses;
};

}  // namespace

std::optional<RuleScan> ParseRuleScan(const std::string& sql) {
  std::size_t i = 0;
  SkipBlanks(sql, i);
  if (Upper(Word(sql, i)) != "SELECT") return std::nullopt;
  SkipBlanks(sql, i);
  if (Upper(Word(sql, i)) != "MAX") return std::nullopt;
  SkipBlanks(sql, i);
  if (i >= sql.size() || sql[i] != '(') return std::nullopt;
  const std::size_t close = ClosingBracket(sql, i + 1);
  if (close == std::string::npos) return std::nullopt;
  RuleScan scan;
  scan.expression = sql.substr(i + 1, close - i - 1);
  i = close + 1;
  const std::size_t beforeFrom = i;
  SkipBlanks(sql, i);
  if (i == beforeFrom || Upper(Word(sql, i)) != "FROM") return std::nullopt;
  const std::size_t beforeTable = i;
  SkipBlanks(sql, i);
  if (i == beforeTable) return std::nullopt;
  scan.table = Word(sql, i);
  if (!IsPlainIdentifier(scan.table)) return std::nullopt;
  std::size_t end = sql.size();
  while (end > i && (IsBlankChar(sql[end - 1]) || sql[end - 1] == ';')) --end;
  const std::size_t beforeWhere = i;
  SkipBlanks(sql, i);
  if (i >= end) return scan;
  if (i == beforeWhere || Upper(Word(sql, i)) != "WHERE" || i >= end || !IsBlankChar(sql[i]))
    return std::nullopt;
  SkipBlanks(sql, i);
  if (i >= end) return std::nullopt;
  scan.where = sql.substr(i, end - i);
  if (scan.where.find(';') != std::string::npos) return std::nullopt;
  return scan;
}

std::string CombinedScanStatement(const std::vector<RuleScan>& scans, std::uint64_t rows) {
  std::string text = "select ";
  for (std::size_t k = 0; k < scans.size(); ++k) {
    if (k > 0) text += ",\n       ";
    text += "max(case when (" + scans[k].where + ") then (" + scans[k].expression + ") end) as V" +
            std::to_string(k + 1);
  }
  const std::string table = scans.empty() ? std::string() : scans.front().table;
  if (rows == 0) return text + "\nfrom " + table;
  return text + "\nfrom (select * from " + table + " rows " + std::to_string(rows) + ") " + table;
}

SharedScans::Outcome SharedScans::Prepare(IScanQuery& database, const CombinedAnswers& combined,
                                          const std::vector<Store>& stores,
                                          const std::vector<std::string>& names, const IniFile& ini) {
  prepared_ = true;
  Outcome outcome;
  const auto triggers = database.FirstValue(
      "select count(*) from rdb$triggers where coalesce(rdb$trigger_inactive, 0) = 0 and "
      "coalesce(rdb$system_flag, 0) = 0 and (rdb$relation_name is null or rdb$relation_name = "
      "'GENPARAMBASE')");
  if (!triggers || *triggers != "0") {
    outcome.notShared = "déclencheur sur GENPARAMBASE ou sur la base";
    return outcome;
  }

  RecordingRules recorder;
  for (const Store& store : stores)
    for (const std::string& name : names) {
      try {
        TraiteGenerateur(recorder, store.number, store.range, name, ini);
      } catch (const std::exception&) {
        // A range the rules refuse: that store's own recovery says so.
      }
    }

  std::map<std::string, std::vector<SharedStatement>> byTable;
  std::map<std::string, bool> indexed;  // "TABLE.COLUMN" -> leads an index
  for (const auto& [sql, uses] : recorder.uses) {
    std::optional<RuleScan> scan = ParseRuleScan(sql);
    if (!scan || Upper(scan->table) == "GENPARAMBASE") continue;
    const std::string column = scan->where.empty() ? "" : LeadingColumn(scan->where);
    if (!column.empty()) {
      const std::string key = Upper(scan->table) + "." + Upper(column);
      if (!indexed.count(key)) {
        const auto count = database.FirstValue(
            "select count(*) from rdb$indices i join rdb$index_segments s on s.rdb$index_name = "
            "i.rdb$index_name where i.rdb$relation_name = '" +
            Upper(scan->table) + "' and s.rdb$field_name = '" + Upper(column) +
            "' and s.rdb$field_position = 0 and coalesce(i.rdb$index_inactive, 0) = 0");
        indexed[key] = !count || *count != "0";
      }
      if (!indexed[key]) {
        byTable[Upper(scan->table)].push_back({sql, *scan, uses});
        continue;
      }
    }
    // Not to be combined: sent once when several stores send that text.
    AnswerAlone({sql, *scan, uses}, database, outcome);
  }

  for (const auto& [table, scans] : byTable)
    for (std::size_t first = 0; first < scans.size(); first += kColumnsPerScan) {
      Group group;
      for (std::size_t k = first; k < std::min(scans.size(), first + kColumnsPerScan); ++k)
        group.push_back(&scans[k]);
      AnswerTogether(std::move(group), /*probe=*/true, combined, database, outcome);
    }
  outcome.statements = static_cast<int>(answers_.size());
  return outcome;
}

void SharedScans::AnswerAlone(const SharedStatement& statement, IScanQuery& database, Outcome& outcome) {
  // A text only one store sends is its store's to send.
  if (statement.uses < 2) return;
  ++outcome.scans;
  try {
    answers_[statement.sql] = database.FirstValue(statement.sql);
  } catch (const std::exception& e) {
    outcome.refused.push_back(statement.sql + " : " + e.what());
  }
}

std::vector<RuleScan> SharedScans::PartsOf(const Group& group) {
  std::vector<RuleScan> parts;
  for (const SharedStatement* statement : group) parts.push_back(statement->scan);
  return parts;
}

void SharedScans::AnswerTogether(Group group, bool probe, const CombinedAnswers& combined,
                                 IScanQuery& database, Outcome& outcome) {
  while (group.size() >= 2) {
    const std::vector<RuleScan> parts = PartsOf(group);
    ++outcome.scans;
    try {
      const std::vector<std::optional<std::string>> values = combined(CombinedScanStatement(parts));
      if (values.size() != parts.size()) throw std::runtime_error("colonnes inattendues");
      for (std::size_t k = 0; k < group.size(); ++k) answers_[group[k]->sql] = values[k];
      return;
    } catch (const std::exception& e) {
      outcome.refused.push_back(parts.front().table + " (" + std::to_string(parts.size()) +
                                " magasin(s)) : " + e.what());
    }
    // Some store's rows cannot be read by its expression (its own statement
    // is refused too): without it, the others still share one pass.
    const Group failing = probe ? FailingEarly(group, combined, outcome) : Group();
    if (failing.empty() || failing.size() == group.size()) break;
    for (const SharedStatement* statement : failing) {
      AnswerAlone(*statement, database, outcome);
      group.erase(std::find(group.begin(), group.end(), statement));
    }
    outcome.leftOut.push_back(parts.front().table + " : " + std::to_string(failing.size()) +
                              " magasin(s) écarté(s), leur expression échoue sur les premières lignes");
  }
  if (group.size() == 1) {
    AnswerAlone(*group.front(), database, outcome);
    return;
  }
  if (group.empty()) return;
  // No probe tells which store fails: each half is tried alone, so that the
  // others still share a pass. Its probes would read the same first rows
  // and tell no more: the halves go without.
  const auto middle = group.begin() + static_cast<std::ptrdiff_t>(group.size() / 2);
  AnswerTogether(Group(group.begin(), middle), false, combined, database, outcome);
  AnswerTogether(Group(middle, group.end()), false, combined, database, outcome);
}

SharedScans::Group SharedScans::FailingEarly(const Group& group, const CombinedAnswers& combined,
                                             Outcome& outcome) {
  for (const std::uint64_t rows : kProbeRows)
    if (ProbeFails(group, rows, combined, outcome)) return FailingAlone(group, rows, combined, outcome);
  return {};
}

SharedScans::Group SharedScans::FailingAlone(const Group& group, std::uint64_t rows,
                                             const CombinedAnswers& combined, Outcome& outcome) {
  if (group.size() == 1) return group;
  const auto middle = group.begin() + static_cast<std::ptrdiff_t>(group.size() / 2);
  Group failing;
  for (Group half : {Group(group.begin(), middle), Group(middle, group.end())}) {
    if (!ProbeFails(half, rows, combined, outcome)) continue;
    const Group found = FailingAlone(half, rows, combined, outcome);
    failing.insert(failing.end(), found.begin(), found.end());
  }
  return failing;
}

bool SharedScans::ProbeFails(const Group& group, std::uint64_t rows, const CombinedAnswers& combined,
                             Outcome& outcome) {
  const std::vector<RuleScan> parts = PartsOf(group);
  ++outcome.probes;
  try {
    return combined(CombinedScanStatement(parts, rows)).size() != parts.size();
  } catch (const std::exception&) {
    return true;
  }
}

const std::optional<std::string>* SharedScans::Find(const std::string& sql) const {
  const auto found = answers_.find(sql);
  return found == answers_.end() ? nullptr : &found->second;
}

std::optional<std::string> SharedScanQuery::RuleValue(const std::string& sql) {
  if (const std::optional<std::string>* answer = shared_.Find(sql)) return *answer;
  return own_.RuleValue(sql);
}

}  // namespace kova
