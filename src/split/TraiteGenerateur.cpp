// The reseeding rules: dispatch on the rule number, scan of the table entries.
#include "split/TraiteGenerateur.h"

#include <algorithm>
#include <limits>

#include "log/uLog.h"
#include "platform/Error.h"
#include "platform/IniFile.h"
#include "platform/TextCase.h"
#include "platform/TextTrim.h"

namespace kova {
namespace {

// A refused scan lowers the result without failing the step: the log says why.
void LogRefusedScan(const std::exception& e) {
  GLog.Log("Split", "RecupID", std::string("scan refusé : ") + e.what(), logWarning, true, 0, ltLocal);
}

// The entry numbers worth reading, in increasing order: those of the
// section's "TableN" keys up to NbTable (the other entries are empty and
// contribute nothing), so that neither a huge NbTable nor a huge N costs
// anything.
std::vector<int> TableEntryNumbers(const IniFile& ini, const std::string& section, int nbTable) {
  std::vector<int> numbers;
  for (const std::string& key : ini.ReadSection(section)) {
    if (key.size() < 6 || !SameTextAscii(key.substr(0, 5), "Table")) continue;
    const std::string digits = key.substr(5);
    if (digits.size() > 10 || digits[0] == '0' || digits.find_first_not_of("0123456789") != std::string::npos)
      continue;
    const long long index = std::stoll(digits);
    if (index <= nbTable) numbers.push_back(static_cast<int>(index));
  }
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return numbers;
}

// Rule 4: the maximum is read from its text, not through MaxFromQuery.
void ScanRule4(IScanQuery& Query, const TableEntry& e, int32_t aIdentBase, int32_t& V) {
  try {
    const std::string statement = Rule4Statement(e.T, e.F, aIdentBase, e.X);
    auto value = e.X.empty() ? Query.RuleValue(statement) : Query.FirstValue(statement);
    if (!value) return;
    int32_t number = Rule4Number(*value).value_or(V);
    if (number > V) V = number;
  } catch (const std::exception& e) {
    LogRefusedScan(e);  // contributes nothing
  }
}

}  // namespace

void MaxFromQuery(IScanQuery& Query, const std::string& statement, const std::string& X, int32_t& V) {
  try {
    auto value = IsBlank(X, kCWhitespace) ? Query.RuleValue(statement)
                                          : Query.FirstValue(StatementWithCondition(statement, X));
    if (!value) return;
    auto number = ParseInt32(*value);
    if (number && *number > V) V = *number;
  } catch (const std::exception& e) {
    LogRefusedScan(e);  // contributes nothing
  }
}

int32_t TraiteGenerateur(IScanQuery& Query, int32_t aIdentBase, const std::string& aPlage,
                         const std::string& GenName, const IniFile& ini) {
  const int def = ini.ReadInteger(GenName, "Def", 0);
  const int min = ini.ReadInteger(GenName, "Min", -9999);
  const int nbTable = ini.ReadInteger(GenName, "NbTable", 0);
  int32_t V = min >= 1 ? min : 0;

  switch (def) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 8:
    case 9:
    case 10:
    case 11:
      break;
    case 6:
      return 0;
    case 7:
      return kGenLeaveUnchanged;
    default:
      return kGenNotHandled;
  }

  int32_t LOW = 0;
  int32_t HIGH = 0;
  if (def == 1) {
    ParseRange(aPlage, LOW, HIGH);
    const long long floor = static_cast<long long>(LOW) * 1000000;
    if (floor > std::numeric_limits<int32_t>::max())
      throw Error("Plage du magasin", "\"" + aPlage + "\"", "premier identifiant hors limites");
    if (floor > V) V = static_cast<int32_t>(floor);
  }
  std::vector<std::string> suffixes;
  bool doWithout = true;
  if (def == 10) {
    suffixes = ParseSuffixList(ini.ReadString(GenName, "Sufixes", ""));
    doWithout = ini.ReadBool(GenName, "DoWithout", true);
  }

  for (const int i : TableEntryNumbers(ini, GenName, nbTable)) {
    const TableEntry e = SplitTableEntry(ini.ReadString(GenName, "Table" + std::to_string(i), ""));
    if (!IsPlainIdentifier(e.T) || !IsPlainIdentifier(e.F)) continue;
    switch (def) {
      case 1:
        MaxFromQuery(Query, Rule1Statement(e.T, e.F, LOW, HIGH), e.X, V);
        break;
      case 2:
        for (const std::string& statement : Rule2Statements(e.T, e.F, aIdentBase))
          MaxFromQuery(Query, statement, e.X, V);
        break;
      case 3:
        MaxFromQuery(Query, Rule3Statement(e.T, e.F), e.X, V);
        break;
      case 4:
        ScanRule4(Query, e, aIdentBase, V);
        break;
      case 5:
        MaxFromQuery(Query, Rule5Statement(e.T, e.F, aIdentBase), e.X, V);
        break;
      case 8:
        MaxFromQuery(Query, Rule8Statement(e.T, e.F, aIdentBase), e.X, V);
        break;
      case 9:
        MaxFromQuery(Query, Rule9Statement(e.T, e.F, aIdentBase), e.X, V);
        break;
      case 10:
        // Without suffixes the statement has no branch; the database would
        // refuse it, so it is not sent.
        if (!suffixes.empty())
          MaxFromQuery(Query, Rule10Statement(e.T, e.F, aIdentBase, suffixes, doWithout), e.X, V);
        break;
      case 11:
        MaxFromQuery(Query, Rule11Statement(e.T, e.F), e.X, V);
        break;
    }
  }
  return V;
}

}  // namespace kova
