/*
 * Cuts the text into lines first, then gathers lines in a buffer that a separator line turns into
 * a statement. Statement positions are indexes into that full list of lines, so skipped and empty
 * lines still count. The SELECT test runs on the trimmed text, because the gathered text starts
 * with a line break.
 */
#include "split/CleaningScript.h"

#include "platform/TextCase.h"
#include "platform/TextTrim.h"

namespace kova {

std::vector<std::string> SplitTextLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
    // CR LF counts as one line end, while "a\r\n\r\nb" still gives "a", "" and "b".
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return lines;
}

namespace {

bool StartsWithSelect(const std::string& text) { return StartsWithTextAscii(text, "SELECT "); }

}  // namespace

std::vector<CleaningStatement> ParseCleaningScript(std::string_view script) {
  std::vector<CleaningStatement> statements;
  std::string collected;
  std::vector<std::string> lines = SplitTextLines(script);
  for (size_t n = 0; n < lines.size(); ++n) {
    const std::string& line = lines[n];
    size_t caret = line.find('^');
    if (caret == std::string::npos) {
      collected += "\r\n";
      collected += line;
    } else if (caret == 0) {
      // Nothing filters out empty statements: two separator lines in a row produce one whose text
      // is empty.
      CleaningStatement statement;
      statement.text = std::move(collected);
      statement.trimmed = Trim(statement.text, kControlsAndSpace);
      statement.separatorLine = static_cast<int>(n);
      statement.isSelect = StartsWithSelect(statement.trimmed);
      statements.push_back(std::move(statement));
      collected.clear();
    }
  }
  return statements;
}

}  // namespace kova
