/*
 * Cuts SQL script text in two stages: lines into blocks at the caret lines, then a block into
 * statements at the semicolons that lie outside quoted texts, comments and PSQL bodies. The lexer
 * hands over one token at a time, and the statement loop uses these to follow whether a module
 * body is open and how deeply it is nested. Statements are copied from the source rather than
 * rebuilt from tokens, so their inner comments and spacing survive. An unterminated quote or
 * comment raises before any statement is returned.
 */
#include "data/ScriptSplitter.h"

#include <array>
#include <cctype>

#include "platform/Error.h"
#include "platform/TextCase.h"
#include "platform/TextTrim.h"

namespace kova {

namespace {

bool IsBlank(char c) { return kCWhitespace.find(c) != std::string_view::npos; }

bool IsWordChar(char c) {
  // isalnum is undefined for a negative char, hence the unsigned value. Bytes from 0x80 up count
  // as word characters, so a UTF-8 letter does not break a word in two.
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '_' || c == '$' || u >= 0x80;
}

// One significant token of a script: a word (in upper case), ";" or any other
// character. Blanks and comments are skipped; quoted texts and names are one
// token each.
struct Token {
  enum Kind { kEnd, kWord, kSemicolon, kOther } kind = kEnd;
  std::string word;
  size_t begin = 0;
};

class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  Token Next() {
    SkipBlanksAndComments();
    Token token;
    token.begin = pos_;
    if (pos_ >= text_.size()) return token;
    // The Q'...' test must precede the word test, because q is itself a word character. The q
    // ending a longer word such as SEQ is consumed by the word branch.
    const char c = text_[pos_];
    if (c == ';') {
      token.kind = Token::kSemicolon;
      ++pos_;
    } else if ((c == 'q' || c == 'Q') && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\'') {
      token.kind = Token::kOther;
      SkipAlternativeString();
    } else if (c == '\'' || c == '"') {
      token.kind = Token::kOther;
      SkipQuoted(c);
    } else if (IsWordChar(c)) {
      token.kind = Token::kWord;
      const size_t start = pos_;
      while (pos_ < text_.size() && IsWordChar(text_[pos_])) ++pos_;
      token.word = AsciiUpper(std::string(text_.substr(start, pos_ - start)));
    } else {
      token.kind = Token::kOther;
      ++pos_;
    }
    return token;
  }

 private:
  void SkipBlanksAndComments() {
    while (pos_ < text_.size()) {
      if (IsBlank(text_[pos_])) {
        ++pos_;
      } else if (text_.compare(pos_, 2, "--") == 0) {
        const size_t eol = text_.find('\n', pos_);
        pos_ = eol == std::string_view::npos ? text_.size() : eol + 1;
      } else if (text_.compare(pos_, 2, "/*") == 0) {
        const size_t close = text_.find("*/", pos_ + 2);
        if (close == std::string_view::npos) Fail("comment", "*/");
        pos_ = close + 2;
      } else {
        return;
      }
    }
  }

  // 'text' with '' inside, or "name" with "" inside.
  void SkipQuoted(char quote) {
    // In 'it''s' the quote at offset 3 is followed by another, so the search resumes at 5 and
    // finds the real end at 6; pos_ becomes 7.
    size_t i = pos_ + 1;
    for (;;) {
      const size_t close = text_.find(quote, i);
      if (close == std::string_view::npos)
        Fail(quote == '\'' ? "text" : "quoted name", std::string(1, quote));
      if (close + 1 < text_.size() && text_[close + 1] == quote) {
        i = close + 2;
        continue;
      }
      pos_ = close + 1;
      return;
    }
  }

  // Q'<d>...<d'>': the closing delimiter of "(", "[", "{", "<" is its mirror.
  void SkipAlternativeString() {
    if (pos_ + 2 >= text_.size()) Fail("text", "'");
    char delimiter = text_[pos_ + 2];
    constexpr std::array<std::pair<char, char>, 4> kMirrors{{{'(', ')'}, {'[', ']'}, {'{', '}'}, {'<', '>'}}};
    // No closing character is also an opening one here, so a replaced delimiter is not replaced
    // again. In q'{it's}' the lone quote is passed over and }' ends the text.
    for (const auto& [open, close] : kMirrors)
      if (delimiter == open) delimiter = close;
    const std::string closing{delimiter, '\''};
    const size_t close = text_.find(closing, pos_ + 3);
    if (close == std::string_view::npos) Fail("text", closing);
    pos_ = close + 2;
  }

  // Callers have not moved pos_ yet, so the offset reported is that of the opening mark.
  [[noreturn]] void Fail(const std::string& what, const std::string& closing) const {
    throw Error("Script", "",
                "unterminated " + what + " (missing " + closing + ") at offset " + std::to_string(pos_));
  }

  std::string_view text_;
  size_t pos_ = 0;
};

// True when the leading words open a module with a PSQL body:
// [CREATE [OR ALTER] | RECREATE | ALTER] PROCEDURE|TRIGGER|FUNCTION|PACKAGE,
// or EXECUTE BLOCK.
bool OpensModule(const std::vector<std::string>& words) {
  size_t i = 0;
  if (words.size() >= 2 && words[0] == "EXECUTE" && words[1] == "BLOCK") return true;
  if (words.empty()) return false;
  if (words[0] == "CREATE") {
    i = 1;
    if (words.size() >= 3 && words[1] == "OR" && words[2] == "ALTER") i = 3;
  } else if (words[0] == "RECREATE" || words[0] == "ALTER") {
    i = 1;
  } else {
    return false;
  }
  if (i >= words.size()) return false;
  const std::string& kind = words[i];
  return kind == "PROCEDURE" || kind == "TRIGGER" || kind == "FUNCTION" || kind == "PACKAGE";
}

}  // namespace

std::vector<std::string> SplitCaretBlocks(const std::vector<std::string>& lines) {
  std::vector<std::string> blocks;
  std::string block;
  for (const std::string& line : lines) {
    if (line.find('^') == std::string::npos) {
      block += "\r\n";
      block += line;
    } else if (line.front() == '^') {
      blocks.push_back(std::move(block));
      block.clear();
    }
  }
  return blocks;
}

bool IsExecuteProcedureBlock(std::string_view block) {
  constexpr std::string_view kPrefix = "EXECUTE PROCEDURE ";
  // Trimming removes the line break that SplitCaretBlocks puts before each line, which would
  // otherwise hide the prefix.
  const std::string_view trimmed = TrimView(block, kCWhitespace);
  return StartsWithTextAscii(trimmed, kPrefix);
}

std::vector<std::string> SplitSqlStatements(std::string_view script) {
  std::vector<std::string> statements;
  Lexer lexer(script);
  size_t start = 0;
  std::vector<std::string> leadingWords;  // the first words, while no other token came
  bool leadingDone = false;
  bool significant = false;    // the statement holds a token
  bool inBody = false;         // past the AS of a module
  int depth = 0;               // BEGIN / CASE ... END nesting inside the body
  bool endClosedBody = false;  // the last token was the END that closed depth 1

  auto finish = [&](size_t end) {
    // A stretch of blanks and comments alone yields no statement, so ";;" adds nothing. The
    // semicolon is left out of the text.
    if (significant) statements.push_back(Trim(script.substr(start, end - start), kCWhitespace));
    leadingWords.clear();
    leadingDone = significant = inBody = endClosedBody = false;
    depth = 0;
  };

  for (Token token = lexer.Next(); token.kind != Token::kEnd; token = lexer.Next()) {
    if (token.kind == Token::kSemicolon) {
      // In "CREATE PROCEDURE P AS DECLARE X INTEGER; BEGIN X = 1; END; COMMIT" the first semicolon
      // is at depth 0 but follows no closing END, and the second is at depth 1, so both stay
      // inside. The third follows the END that brought depth to 0 and ends the statement.
      if (!inBody || (depth == 0 && endClosedBody)) {
        finish(token.begin);
        start = token.begin + 1;
        continue;
      }
      endClosedBody = false;
      continue;
    }
    significant = true;
    // Taken before depth is lowered below, so 1 means this END closes the outermost BEGIN.
    const bool closedNow = token.kind == Token::kWord && token.word == "END" && depth == 1;
    if (token.kind == Token::kWord) {
      // Four words are enough for OpensModule: its longest form, CREATE OR ALTER PROCEDURE, has
      // the kind in fourth place.
      if (!leadingDone && leadingWords.size() < 4) leadingWords.push_back(token.word);
      if (!inBody && token.word == "AS" && OpensModule(leadingWords)) {
        inBody = true;
      } else if (inBody && (token.word == "BEGIN" || token.word == "CASE")) {
        ++depth;
      } else if (inBody && token.word == "END" && depth > 0) {
        --depth;
      }
    } else {
      leadingDone = true;
    }
    endClosedBody = closedNow;
  }
  // The last statement needs no semicolon; whatever remains is added if it holds a token.
  finish(script.size());
  return statements;
}

}  // namespace kova
