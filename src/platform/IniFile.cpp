/*
 * Keeps an ini file as the ordered list of its lines, so that comments, blank lines and unknown
 * text survive a rewrite in their places. The constructor reads, decodes and parses the file, and
 * MakeLine tags each line as a section header, a key line or neither. Lookups find a header first,
 * then scan up to the next one; values are not stored apart but cut from the line's text by Find.
 * Edits change the list and end in Written, which may save it. A read error kept from construction
 * makes every Save throw.
 */
#include "platform/IniFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <sstream>

#include "platform/AtomicFile.h"
#include "platform/CodePage.h"
#include "platform/Error.h"
#include "platform/FileUtil.h"
#include "platform/TextCase.h"
#include "platform/TextTrim.h"

namespace kova {
namespace {

// Blanks around keys, values and section names.
std::string Trim(std::string_view text) { return kova::Trim(text, kCWhitespace); }

}  // namespace

std::optional<int> ParseIniInteger(const std::string& input) {
  std::string s = Trim(input);
  if (s.empty()) return std::nullopt;
  size_t i = 0;
  bool negative = false;
  if (s[i] == '+' || s[i] == '-') {
    negative = s[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // A sign or a prefix with no digit after it, such as "-", "$" or "0x", is not a number.
  if (i >= s.size()) return std::nullopt;
  long long value = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return std::nullopt;
    value = value * base + digit;
    // Testing after each digit keeps the value within 32 bits before the next multiplication, so
    // the long long cannot overflow however long the text is.
    if (value > 0xFFFFFFFFLL) return std::nullopt;
  }
  // For example "$FFFFFFFF" is 4294967295, less 4294967296 gives -1. The sign is applied
  // afterwards, so "-$FFFFFFFF" gives 1.
  if (base == 16 && value > INT_MAX) value -= 0x100000000LL;  // hexadecimal wraps as in Delphi
  if (negative) value = -value;
  // Tested after the sign, so that -2147483648 is accepted while 2147483648 is not.
  if (value < INT_MIN || value > INT_MAX) return std::nullopt;
  return static_cast<int>(value);
}

IniFile::IniFile(std::string path, Saving saving) : path_(std::move(path)), saving_(saving) {
  std::string bytes;
  // Cleared so that a failure which sets no errno is recorded below as EIO and not as some earlier
  // error.
  errno = 0;
  if (ReadWholeFile(path_, bytes)) {
    loaded_ = true;
    Parse(DecodeTextFile(bytes));
  } else if (errno != ENOENT && errno != ENOTDIR) {
    // A missing file is simply empty and may be created by Save. Other failures, EFBIG included,
    // are remembered here.
    readError_ = errno ? errno : EIO;
  }
}

IniFile::Line IniFile::MakeLine(const std::string& text) {
  Line line;
  line.text = text;
  std::string t = Trim(text);
  if (!t.empty() && t[0] == '[') {
    size_t close = t.find(']');
    line.isSection = true;
    // The name starts at index 1, so its length is close - 1: in "[abc]" the bracket is at 4 and 3
    // characters are taken. Without a "]" the rest of the line is the name.
    line.section = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
  } else if (!t.empty() && t[0] != ';') {
    // The first "=" splits the line, so "a=b=c" has the key "a". A line without one gets no tag,
    // and is still kept and written back.
    size_t eq = t.find('=');
    if (eq != std::string::npos) {
      line.isKey = true;
      line.key = Trim(t.substr(0, eq));
    }
  }
  return line;
}

void IniFile::Parse(const std::string& text) {
  lines_.clear();
  size_t start = 0;
  // A line end at the very end of the text adds no empty line, so loading and saving again does
  // not make the file grow.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines_.push_back(MakeLine(line));
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

// The first header of that name wins; keys under a later header with the same name are not found,
// though ReadSections lists both.
long IniFile::FindSection(const std::string& section) const {
  std::string wanted = Trim(section);
  for (size_t i = 0; i < lines_.size(); ++i)
    if (lines_[i].isSection && SameTextAscii(lines_[i].section, wanted)) return static_cast<long>(i);
  return -1;
}

long IniFile::FindKey(long header, const std::string& key) const {
  std::string wanted = Trim(key);
  for (size_t i = header + 1; i < lines_.size() && !lines_[i].isSection; ++i)
    if (lines_[i].isKey && SameTextAscii(lines_[i].key, wanted)) return static_cast<long>(i);
  return -1;
}

std::optional<std::string> IniFile::Find(const std::string& section, const std::string& key) const {
  long header = FindSection(section);
  if (header < 0) return std::nullopt;
  long index = FindKey(header, key);
  if (index < 0) return std::nullopt;
  const std::string& text = lines_[index].text;
  // A line tagged as a key is sure to contain "=".
  std::string value = Trim(text.substr(text.find('=') + 1));
  // The length test stops a lone quote from matching itself. Only one pair is removed, after
  // trimming, so blanks inside the quotes stay part of the value.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return value;
}

std::string IniFile::ReadString(const std::string& section, const std::string& key,
                                const std::string& defaultValue) const {
  auto value = Find(section, key);
  return value ? *value : defaultValue;
}

int IniFile::ReadInteger(const std::string& section, const std::string& key, int defaultValue) const {
  auto value = Find(section, key);
  if (!value) return defaultValue;
  auto number = ParseIniInteger(*value);
  return number ? *number : defaultValue;
}

bool IniFile::ReadBool(const std::string& section, const std::string& key, bool defaultValue) const {
  return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

bool IniFile::SectionExists(const std::string& section) const { return FindSection(section) >= 0; }

bool IniFile::ValueExists(const std::string& section, const std::string& key) const {
  return Find(section, key).has_value();
}

std::vector<std::string> IniFile::ReadSections() const {
  std::vector<std::string> names;
  for (const Line& line : lines_)
    if (line.isSection) names.push_back(line.section);
  return names;
}

std::vector<std::string> IniFile::ReadSection(const std::string& section) const {
  std::vector<std::string> keys;
  long header = FindSection(section);
  if (header < 0) return keys;
  for (size_t i = header + 1; i < lines_.size() && !lines_[i].isSection; ++i)
    if (lines_[i].isKey) keys.push_back(lines_[i].key);
  return keys;
}

void IniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
  std::string name = Trim(key);
  Line line = MakeLine(name + "=" + value);
  long header = FindSection(section);
  if (header < 0) {
    lines_.push_back(MakeLine("[" + Trim(section) + "]"));
    lines_.push_back(line);
  } else {
    long index = FindKey(header, name);
    if (index >= 0) {
      // The whole line is replaced, so the key also takes the spelling given in this call.
      lines_[index] = line;
    } else {
      // After the section's last key line (blank lines before the next section stay after it).
      size_t insertAt = header + 1;
      // With the header at 4, keys at 5 and 7, a blank line at 8 and the next header at 9,
      // insertAt ends as 8. A section without keys gets the line right under its header.
      for (size_t i = header + 1; i < lines_.size() && !lines_[i].isSection; ++i)
        if (lines_[i].isKey) insertAt = i + 1;
      lines_.insert(lines_.begin() + static_cast<long>(insertAt), line);
    }
  }
  Written();
}

void IniFile::WriteInteger(const std::string& section, const std::string& key, int value) {
  WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

void IniFile::DeleteKey(const std::string& section, const std::string& key) {
  long header = FindSection(section);
  if (header < 0) return;
  long index = FindKey(header, key);
  // Nothing to delete means nothing is saved, so the file is not rewritten.
  if (index < 0) return;
  lines_.erase(lines_.begin() + index);
  Written();
}

void IniFile::EraseSection(const std::string& section) {
  long header = FindSection(section);
  if (header < 0) return;
  size_t end = header + 1;
  while (end < lines_.size() && !lines_[end].isSection) ++end;
  lines_.erase(lines_.begin() + header, lines_.begin() + static_cast<long>(end));
  Written();
}

void IniFile::Written() const {
  // In kEachWrite mode each change rewrites the whole file. In kWhenSaved mode, changes not
  // followed by Save are lost with the object.
  if (saving_ == kEachWrite) Save();
}

void IniFile::Save(FileSync sync) const {
  // A file that exists but could not be read (too large, no permission) is
  // never replaced by the few keys written here.
  if (readError_ != 0) throw SystemError("Cannot read", path_, readError_);
  // Each line gets CR LF, the last one included, even where the file read had bare LF.
  std::string text;
  for (const Line& line : lines_) {
    text += line.text;
    text += "\r\n";
  }
  WriteFileAtomically(path_, Utf8ToAnsi(text), sync);
}

}  // namespace kova
