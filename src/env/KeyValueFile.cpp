/*
 * Loads a key-value file into a list of lines and answers each lookup by scanning that list from
 * the top. The constructor reads and decodes the bytes, then leaves the splitting to FromText.
 * Value and Integer both go through Find, so the first matching line decides for them too. Escapes
 * are not decoded on the way: a caller that needs them decoded passes the value to
 * DecodeUnicodeEscapes.
 */
#include "env/KeyValueFile.h"

#include <cerrno>
#include <charconv>
#include <cstdint>

#include "platform/CodePage.h"
#include "platform/Error.h"
#include "platform/FileUtil.h"
#include "platform/IniFile.h"
#include "platform/TextCase.h"

namespace kova {

KeyValueFile::KeyValueFile(const std::string& path) {
  std::string bytes;
  // Cleared first, because a value left by an earlier call would otherwise be reported as the
  // cause and hide the EISDIR fallback.
  errno = 0;
  if (!ReadWholeFile(path, bytes)) {
    // ReadWholeFile refuses a folder without setting errno.
    throw SystemError("Lecture impossible du fichier", path, errno ? errno : EISDIR);
  }
  *this = FromText(DecodeTextFile(bytes));
}

KeyValueFile KeyValueFile::FromText(const std::string& text) {
  KeyValueFile file;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      file.lines_.push_back(text.substr(start));
      break;
    }
    file.lines_.push_back(text.substr(start, end - start));
    // CR LF is one line end, so both characters are skipped; "a=1\r\n\r\nb=2" gives "a=1", "" and
    // "b=2". A break at the very end adds no empty line.
    start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  }
  return file;
}

std::optional<std::string> KeyValueFile::Find(const std::string& key) const {
  for (const auto& line : lines_) {
    size_t eq = line.find('=');
    // Only the first "=" separates, so "url=a=b" has the value "a=b".
    if (eq != std::string::npos && SameTextAscii(line.substr(0, eq), key)) return line.substr(eq + 1);
  }
  return std::nullopt;
}

std::string KeyValueFile::Value(const std::string& key) const { return Find(key).value_or(""); }

int KeyValueFile::Integer(const std::string& key) const { return DecimalOrZero(Value(key)); }

namespace {

// The UTF-16 unit of the escape "\uXXXX" at `at`, or -1.
long UnicodeEscapeAt(const std::string& text, size_t at) {
  // The length test comes first: it protects the indexing below and lets the caller probe past the
  // end of the text when looking for a low surrogate.
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data() + at + 2, text.data() + at + 6, value, 16);
  // All four characters must be hex digits. A valid unit is at most 0xFFFF, so -1 cannot be
  // mistaken for one.
  return ec == std::errc() && end == text.data() + at + 6 ? static_cast<long>(value) : -1;
}

// Expects a code that is not a surrogate; the caller filters those out. For 0xE9 the two-byte
// branch writes C3 A9.
void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

std::string DecodeUnicodeEscapes(const std::string& value) {
  std::string out;
  size_t i = 0;
  while (i < value.size()) {
    const long unit = UnicodeEscapeAt(value, i);
    if (unit < 0) {
      out += value[i++];
      continue;
    }
    uint32_t code = static_cast<uint32_t>(unit);
    size_t length = 6;
    if (code >= 0xD800 && code < 0xDC00) {
      const long low = UnicodeEscapeAt(value, i + 6);
      if (low >= 0xDC00 && low < 0xE000) {
        // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600. The
        // length of 12 then steps over both escapes.
        code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<uint32_t>(low) - 0xDC00);
        length = 12;
      }
    }
    // A lone surrogate has no UTF-8 form: the escape stays as written.
    if (code >= 0xD800 && code < 0xE000) {
      out += value.substr(i, length);
    } else {
      AppendUtf8(out, code);
    }
    i += length;
  }
  return out;
}

int DecimalOrZero(const std::string& text) {
  size_t pos = text.find_first_not_of(' ');
  if (pos == std::string::npos) return 0;
  const char* first = text.data() + pos;
  const char* last = text.data() + text.size();
  // std::from_chars accepts "-" but not "+", so the plus is skipped by hand, and "+-5" must be
  // refused explicitly or it would read as -5.
  bool plus = *first == '+';
  if (plus) ++first;
  if (first == last || (plus && *first == '-')) return 0;
  int value = 0;
  auto [end, ec] = std::from_chars(first, last, value);
  // The whole text must be consumed: " +12" gives 12, while "12 " and a number too large for int
  // give 0.
  return ec == std::errc() && end == last ? value : 0;
}

}  // namespace kova
