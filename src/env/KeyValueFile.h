// The replication server's key-value files (symmetric-server.properties,
// sym_service.conf, the engines' *.properties), read the way the program has
// always read them: the whole file as text lines (a byte-order mark selects
// UTF-8 or UTF-16, otherwise the ANSI code page; lines end at CR, LF or
// CR LF); a key is found on the first line whose text before its first "="
// equals it ignoring letter case; the value is the rest of that line, not
// trimmed. No comments, continuations or escapes: "key =v" is the key "key ".
//
// Threads: a loaded object is read-only and may be shared.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kova {

class KeyValueFile {
 public:
  // Loads the file. Throws kova::Error naming the file when it cannot be read.
  explicit KeyValueFile(const std::string& path);
  // From text already decoded to UTF-8.
  static KeyValueFile FromText(const std::string& text);

  // The value of the key, or nothing when no line has it.
  std::optional<std::string> Find(const std::string& key) const;
  // The value, or empty text.
  std::string Value(const std::string& key) const;
  // The value read as a decimal integer (blanks allowed before it); 0 for a
  // missing key or any other text.
  int Integer(const std::string& key) const;

 private:
  KeyValueFile() = default;
  std::vector<std::string> lines_;
};

// A value's "\uXXXX" escapes (UTF-16 units, as Java's properties format
// writes characters outside ASCII) decoded to UTF-8, a surrogate pair as one
// character; every other text, other backslashes included, is kept.
std::string DecodeUnicodeEscapes(const std::string& value);

// A decimal integer that may be preceded by blanks and carry a sign, and
// nothing after it, within 32 bits; 0 otherwise.
int DecimalOrZero(const std::string& text);

}  // namespace kova
