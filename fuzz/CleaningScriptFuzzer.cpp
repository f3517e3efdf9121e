// Fuzz target: the scripts cut at "^" lines (the copy cleaning script,
// split/CleaningScript.h, and the scripts of ExecuteScript, data/
// ScriptSplitter.h), then each block cut into SQL statements. The two "^"
// splitters implement the same rule and must agree.
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "data/ScriptSplitter.h"
#include "platform/Error.h"
#include "platform/TextTrim.h"
#include "split/CleaningScript.h"

namespace {

// What SplitSqlStatements trims (a NUL or another control stays in a statement).
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
// What Trim with kControlsAndSpace trims.
bool IsControlOrBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

void CheckStatements(const std::string& block) {
  std::vector<std::string> statements;
  try {
    statements = kova::SplitSqlStatements(block);
  } catch (const kova::Error&) {
    return;  // a text, name or comment never closed
  }
  size_t total = 0;
  for (const std::string& statement : statements) {
    KOVA_FUZZ_CHECK(!statement.empty());
    KOVA_FUZZ_CHECK(!IsBlank(statement.front()) && !IsBlank(statement.back()));
    total += statement.size();
    // A statement cut out is whole: cut again, it gives itself.
    const std::vector<std::string> again = kova::SplitSqlStatements(statement);
    KOVA_FUZZ_CHECK(again.size() == 1 && again.front() == statement);
  }
  KOVA_FUZZ_CHECK(total <= block.size());
  (void)kova::IsExecuteProcedureBlock(block);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view script = kova::fuzz::AsText(data, size);
  const std::vector<std::string> lines = kova::SplitTextLines(script);
  for (const std::string& line : lines) KOVA_FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos);

  const std::vector<kova::CleaningStatement> statements = kova::ParseCleaningScript(script);
  const std::vector<std::string> blocks = kova::SplitCaretBlocks(lines);
  KOVA_FUZZ_CHECK(statements.size() == blocks.size());
  int previousLine = -1;
  for (size_t i = 0; i < statements.size(); ++i) {
    const kova::CleaningStatement& statement = statements[i];
    KOVA_FUZZ_CHECK(statement.text == blocks[i]);
    KOVA_FUZZ_CHECK(statement.separatorLine > previousLine);
    KOVA_FUZZ_CHECK(static_cast<size_t>(statement.separatorLine) < lines.size());
    KOVA_FUZZ_CHECK(lines[statement.separatorLine].front() == '^');
    previousLine = statement.separatorLine;
    KOVA_FUZZ_CHECK(statement.trimmed == kova::Trim(statement.text, kova::kControlsAndSpace));
    if (!statement.trimmed.empty())
      KOVA_FUZZ_CHECK(!IsControlOrBlank(statement.trimmed.front()) &&
                      !IsControlOrBlank(statement.trimmed.back()));
    CheckStatements(statement.text);
  }
  // A script without "^" lines is one statement list for ExecuteScript.
  if (blocks.empty()) CheckStatements(std::string(script));
  return 0;
}
