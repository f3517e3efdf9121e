#include "env/KeyValueFile.h"

#include <cerrno>
#include <charconv>

#include "platform/CodePage.h"
#include "platform/Error.h"
#include "platform/FileUtil.h"
#include "platform/IniFile.h"

namespace kova {

TKeyValueFile::TKeyValueFile(const std::string& path) {
  std::string bytes;
  errno = 0;
  if (!ReadWholeFile(path, bytes)) {
    // ReadWholeFile refuses a folder without setting errno.
    throw SystemError("Lecture impossible du fichier", path, errno ? errno : EISDIR);
  }
  *this = FromText(DecodeTextFile(bytes));
}

TKeyValueFile TKeyValueFile::FromText(const std::string& text) {
  TKeyValueFile file;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      file.lines_.push_back(text.substr(start));
      break;
    }
    file.lines_.push_back(text.substr(start, end - start));
    start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  }
  return file;
}

std::optional<std::string> TKeyValueFile::Find(const std::string& key) const {
  for (const auto& line : lines_) {
    size_t eq = line.find('=');
    if (eq != std::string::npos && SameTextAscii(line.substr(0, eq), key)) return line.substr(eq + 1);
  }
  return std::nullopt;
}

std::string TKeyValueFile::Value(const std::string& key) const { return Find(key).value_or(""); }

int TKeyValueFile::Integer(const std::string& key) const { return DecimalOrZero(Value(key)); }

int DecimalOrZero(const std::string& text) {
  size_t pos = text.find_first_not_of(' ');
  if (pos == std::string::npos) return 0;
  const char* first = text.data() + pos;
  const char* last = text.data() + text.size();
  bool plus = *first == '+';
  if (plus) ++first;
  if (first == last || (plus && *first == '-')) return 0;
  int value = 0;
  auto [end, ec] = std::from_chars(first, last, value);
  return ec == std::errc() && end == last ? value : 0;
}

}  // namespace kova
