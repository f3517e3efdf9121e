/*
 * Turns configuration text into lines, edits those lines by rule and writes them back, and builds
 * the values and names that go into them. LoadTextLines and SaveTextLines are the ones that touch
 * files; between them the edits work in memory on the vector of lines. The name=value edits all
 * find their line through IndexOfName, so they share one idea of what a name is. Values meant for
 * a properties file go through PropertiesEscape before PropertiesText joins them, since the latter
 * escapes nothing.
 */
#include "data/SymDSSetupText.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "platform/AtomicFile.h"
#include "platform/Error.h"
#include "platform/FilePath.h"
#include "platform/FileUtil.h"
#include "platform/IniFile.h"
#include "platform/Regex.h"
#include "platform/TextCase.h"
#include "platform/TextTrim.h"

namespace kova {
namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A line without "=" gives "", the same as a line starting with "="; callers that must tell them
// apart look for the "=" themselves.
std::string NameOf(const std::string& line) {
  size_t eq = line.find('=');
  return eq == std::string::npos ? std::string() : line.substr(0, eq);
}

// A value as a single-quoted shell word.
std::string ShellQuote(const std::string& value) {
  // Nothing can be escaped inside single quotes, so a quote in the value closes the word, adds an
  // escaped quote and opens it again: it's becomes 'it'\''s'.
  std::string quoted = "'";
  for (char c : value) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

bool IsAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

// The first line alone decides LineEnd, but a CR is taken off each line that has one, so a file
// with mixed ends comes back from Join with one kind. "a\nb" gives two lines and FinalLineEnd
// false; "a\n" gives one line and true; an empty text gives no line.
TextLines TextLines::Parse(const std::string& text) {
  TextLines result;
  size_t firstLf = text.find('\n');
  if (firstLf != std::string::npos && firstLf > 0 && text[firstLf - 1] == '\r') result.LineEnd = "\r\n";
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    if (lf == std::string::npos) {
      result.Lines.push_back(text.substr(start));
      result.FinalLineEnd = false;
      break;
    }
    size_t end = lf > start && text[lf - 1] == '\r' ? lf - 1 : lf;
    result.Lines.push_back(text.substr(start, end - start));
    start = lf + 1;
  }
  return result;
}

std::string TextLines::Join() const {
  std::string text;
  for (size_t i = 0; i < Lines.size(); ++i) {
    text += Lines[i];
    // The last line gets an end only if it had one, so an unedited file with uniform ends is
    // written back byte for byte.
    if (i + 1 < Lines.size() || FinalLineEnd) text += LineEnd;
  }
  return text;
}

TextLines LoadTextLines(const std::string& path) {
  std::string text;
  // EIO stands in when the failed read left errno at 0, so the error does not report success as
  // its cause.
  if (!ReadWholeFile(path, text)) throw SystemError("Lecture impossible de", path, errno ? errno : EIO);
  return TextLines::Parse(text);
}

void SaveTextLines(const std::string& path, const TextLines& text) { WriteFileAtomically(path, text.Join()); }

std::string ReplaceIgnoreCase(const std::string& text, const std::string& placeholder,
                              const std::string& value) {
  // An empty placeholder would match everywhere without moving i forward, and the loop would not
  // end.
  if (placeholder.empty()) return text;
  std::string result;
  size_t i = 0;
  while (i < text.size()) {
    bool match = i + placeholder.size() <= text.size();
    for (size_t k = 0; match && k < placeholder.size(); ++k)
      match = LowerAscii(text[i + k]) == LowerAscii(placeholder[k]);
    if (match) {
      // The value goes straight to the result and is not searched again, so a value that contains
      // the placeholder cannot be expanded twice.
      result += value;
      i += placeholder.size();
    } else {
      result += text[i++];
    }
  }
  return result;
}

std::string XmlEscape(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&apos;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// Lines are commented out rather than removed, so blockEnd stays a valid index until the
// insertion. Only trailing blanks are ignored on the "if" line, so an indented one is not
// recognised; its "fi" may be indented. An "if" without a "fi" below it is left as it is.
void EditSetenv(TextLines& setenv, const std::string& javaPath) {
  auto& lines = setenv.Lines;
  for (auto& line : lines)
    if (TrimRight(line, kLineBlanks) == "SYM_JAVA=java") line = "# " + line;
  // The JAVA_HOME override, from its "if" line down to its "fi".
  long blockEnd = -1;
  for (size_t i = 0; i < lines.size() && blockEnd < 0; ++i) {
    std::string head = TrimRight(lines[i], kLineBlanks);
    if (head != "if [ \"$JAVA_HOME\" != \"\" ]" && head != "if [ \"$JAVA_HOME\" != \"\" ]; then") continue;
    for (size_t j = i + 1; j < lines.size(); ++j) {
      const std::string body = TrimLeft(TrimRight(lines[j], kLineBlanks), kSpacesTabs);
      if (body == "fi") {
        for (size_t k = i; k <= j; ++k) lines[k] = "# " + lines[k];
        blockEnd = static_cast<long>(j);
        break;
      }
    }
  }
  // Quoted for the shell, so a Java folder with spaces or quotes stays one word.
  std::string ours = "SYM_JAVA=" + ShellQuote(javaPath + "/bin/java");
  size_t at = 0;
  if (blockEnd >= 0)
    at = static_cast<size_t>(blockEnd) + 1;
  else if (!lines.empty() && lines.front().rfind("#!", 0) == 0)
    at = 1;
  lines.insert(lines.begin() + static_cast<long>(at), ours);
}

// The test for "=" keeps a line without one from matching an empty name. The whole text before "="
// is compared, so a commented "#name=value" does not count as name.
int IndexOfName(const std::vector<std::string>& lines, const std::string& name) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find('=') != std::string::npos && SameTextAscii(NameOf(lines[i]), name))
      return static_cast<int>(i);
  return -1;
}

std::string ValueOfName(const std::vector<std::string>& lines, const std::string& name) {
  int i = IndexOfName(lines, name);
  return i < 0 ? std::string() : lines[i].substr(lines[i].find('=') + 1);
}

// The line keeps its own spelling of the name, and when a name occurs twice only the first line
// changes.
void SetNameValue(std::vector<std::string>& lines, const std::string& name, const std::string& value) {
  int i = IndexOfName(lines, name);
  if (i < 0)
    lines.push_back(name + "=" + value);
  else
    lines[i] = NameOf(lines[i]) + "=" + value;
}

void NormaliseWrapperJavaCommand(std::vector<std::string>& conf) {
  const std::string key = "wrapper.java.command";
  // Without this return, SetNameValue would append an empty command to a file that has none.
  if (IndexOfName(conf, key) < 0) return;
  std::string value = ValueOfName(conf, key);
  for (char& c : value)
    if (c == '\\') c = '/';
  SetNameValue(conf, key, value);
}

int EditServiceConf(std::vector<std::string>& conf, int memory, bool isLame) {
  const std::string prefix = "wrapper.java.additional.";
  int n = 1;
  while (IndexOfName(conf, prefix + std::to_string(n)) >= 0) ++n;
  // With entries 1 and 2 at indexes 10 and 11, n is 3 and p is 11: the new entries land at 13 and
  // 14, leaving the line after entry 2 in its place. Numbers must follow without a gap, since the
  // search stops at the first one missing.
  size_t p = n == 1 ? 0 : static_cast<size_t>(IndexOfName(conf, prefix + std::to_string(n - 1)));
  size_t first = std::min(p + 2, conf.size());
  conf.insert(conf.begin() + static_cast<long>(first),
              prefix + std::to_string(n) + "=-Dfile.encoding=ISO8859_15");
  // The size is read again because the first insertion has made the list longer; in an empty file
  // the two entries get indexes 0 and 1.
  size_t second = std::min(p + 3, conf.size());
  conf.insert(conf.begin() + static_cast<long>(second),
              prefix + std::to_string(n + 1) + "=-XX:-UseGCOverheadLimit");
  SetNameValue(conf, "wrapper.java.initmemory", std::to_string(memory));
  SetNameValue(conf, "wrapper.java.maxmemory", std::to_string(memory));
  if (isLame) SetNameValue(conf, "wrapper.ntservice.starttype", "manual");
  return n;
}

// "-/opt/fb/bin/server -d" loses its "-", gives the program /opt/fb/bin/server and then the folder
// /opt/fb/bin/. A line made only of prefix characters becomes empty, matches nothing and raises.
std::string ServerFolderOfCommandLine(const std::string& commandLine) {
  std::string command = commandLine;
  size_t skip = command.find_first_not_of("-@+!:");
  command.erase(0, skip == std::string::npos ? command.size() : skip);
  auto match = RegexSearch("^\"(.+)\"|^(\\S+)", command);
  if (!match) throw Error("Ligne de commande du serveur de bases illisible", commandLine, "");
  std::string program = !(*match)[1].empty() ? (*match)[1] : (*match)[2];
  const std::string folder = FolderOf(program);
  if (folder.empty())
    throw Error("Dossier du serveur de bases introuvable dans", commandLine, "chemin sans dossier");
  return folder;
}

std::string PropertiesEscape(const std::string& value) {
  std::string escaped;
  auto unit = [&](uint32_t u) {
    char text[8];
    std::snprintf(text, sizeof text, "\\u%04X", static_cast<unsigned>(u));
    escaped += text;
  };
  for (size_t i = 0; i < value.size();) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (c == ':') {
      escaped += "\\:";
      ++i;
    } else if (c >= 0x20 && c < 0x7F && c != '\\') {
      escaped += static_cast<char>(c);
      ++i;
    } else {
      // One character of UTF-8 (a byte that begins none stands for itself).
      size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      if (i + length > value.size()) length = 1;
      uint32_t code = length == 1 ? c : c & (0x3F >> (length - 1));
      for (size_t k = 1; k < length; ++k)
        code = (code << 6) | (static_cast<unsigned char>(value[i + k]) & 0x3F);
      if (code >= 0x10000) {
        unit(0xD800 + ((code - 0x10000) >> 10));
        unit(0xDC00 + ((code - 0x10000) & 0x3FF));
      } else {
        unit(code);
      }
      i += length;
    }
  }
  return escaped;
}

std::string EngineDbUrl(const std::string& databaseFile) {
  std::string path = databaseFile;
  for (char& c : path)
    if (c == '\\') c = '/';
  return PropertiesEscape("jdbc:firebirdsql://localhost:3050/" + path);
}

bool IsValidEngineName(const std::string& name) {
  for (char c : name)
    if (!IsAsciiAlnum(c) && c != '-' && c != '_') return false;
  return true;
}

bool IsValidServiceName(const std::string& name) {
  if (name.empty() || name.size() > 200 || name.front() == '-' || name.front() == '.') return false;
  for (char c : name)
    if (!IsAsciiAlnum(c) && std::string(":-_.@").find(c) == std::string::npos) return false;
  return true;
}

// An offset of 250 gives m = 25, so the purges run at minutes 25 and 26, and the trigger job at
// 02:05 (125 minutes after midnight). Neighbouring offsets can share a purge minute, as m changes
// only every 10.
EngineJobSchedules JobSchedules(int portOffset) {
  const int l = portOffset;
  const int m = (l / 10) % 60;
  auto hourly = [](int minute) { return "0 " + std::to_string(minute) + " 7-20/2 * * *"; };
  EngineJobSchedules jobs;
  jobs.PurgeOutgoing = hourly(m);
  jobs.PurgeIncoming = hourly((m + 1) % 60);
  jobs.SyncTriggers = "0 " + std::to_string((l / 2) % 60) + " " + std::to_string(l / 120) + " * * *";
  return jobs;
}

// "MyKOVA_Shop" gives "MyShop". Writing the bound as i + 5 avoids an unsigned underflow for names
// shorter than five characters, which come back unchanged.
std::string BackupSectionName(const std::string& serviceName) {
  for (size_t i = 0; i + 5 <= serviceName.size(); ++i)
    if (SameTextAscii(serviceName.substr(i, 5), "KOVA_"))
      return serviceName.substr(0, i) + serviceName.substr(i + 5);
  return serviceName;
}

// A line break inside a value would start a new entry, so values must be escaped beforehand.
std::string PropertiesText(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string text;
  for (const auto& [key, value] : entries) text += key + "=" + value + "\n";
  return text;
}

}  // namespace kova
