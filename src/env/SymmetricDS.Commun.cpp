/*
 * Small helpers for settings, node names, file sizes, temporary names and the host name. They keep
 * no state here, and several signal failure by a plain value such as 0, -1 or an empty text, which
 * callers must check.
 */
#include "env/SymmetricDS.Commun.h"

#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cstdlib>

#include "platform/IniFile.h"
#include "platform/Settings.h"

namespace kova {
namespace {

void ReplaceFirst(std::string& text, const std::string& what, const std::string& by) {
  size_t pos = text.find(what);
  if (pos != std::string::npos) text.replace(pos, what.size(), by);
}

// The first `count` characters of UTF-8 text (a character is never cut).
std::string FirstCharacters(const std::string& text, size_t count) {
  // Bytes of the form 10xxxxxx continue a character and are not counted. The cut falls where
  // character count + 1 starts: two characters of "été" are "ét", three bytes.
  size_t characters = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    bool starts = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (starts && characters++ == count) return text.substr(0, i);
  }
  return text;
}

}  // namespace

void TInfosOdrimKOVA::Init() { *this = TInfosOdrimKOVA{}; }

// A missing or unparsable value gives 0, the same as a stored 0.
int ReadAppIniInteger(const std::string& section, const std::string& key) {
  return ParseIniInteger(ReadSetting(section, key, "")).value_or(0);
}

std::string ReadAppIniString(const std::string& section, const std::string& key) {
  return ReadSetting(section, key, "");
}

// "Portable7-Sync" becomes "p7-s"; "Serveur12-Sec" loses "serveur" and becomes "sec12-sec".
// Shortening to 30 characters comes last, after the abbreviations.
std::string SenderToNodeId(const std::string& sender) {
  std::string name = sender;
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const std::string sec = "-sec";
  if (name.size() >= sec.size() && name.compare(name.size() - sec.size(), sec.size(), sec) == 0) {
    ReplaceFirst(name, "serveur", "");
    name = "sec" + name;
  }
  ReplaceFirst(name, "serveur", "s");
  ReplaceFirst(name, "portable", "p");
  ReplaceFirst(name, "-sync", "-s");
  return FirstCharacters(name, 30);
}

// -1 means an empty path or a failed stat; a folder gives 0.
int64_t GetFileSize64(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return -1;
  if (S_ISDIR(st.st_mode)) return 0;
  return static_cast<int64_t>(st.st_size);
}

std::string GetTempDir() {
  const char* env = std::getenv("TMPDIR");
  std::string dir = env && *env ? env : "/tmp";
  // Callers can append a name directly, as GetUniqueFileName does with its folder.
  if (dir.back() != '/') dir += '/';
  return dir;
}

std::string NewGuidString() {
  uuid_t uuid;
  uuid_generate(uuid);
  // 36 characters and the terminating zero.
  char text[37];
  uuid_unparse_upper(uuid, text);
  return std::string("{") + text + "}";
}

std::string GetUniqueFileName(const std::string& folder, const std::string& prefix,
                              const std::string& extension) {
  for (;;) {
    std::string candidate = folder + prefix + NewGuidString() + extension;
    struct stat st {};
    // lstat makes a dangling link count as taken. No file is created here.
    if (::lstat(candidate.c_str(), &st) != 0) return candidate;
  }
}

std::string GetLocalComputerName() {
  // Zero-filled and one byte held back, so the name is terminated even when cut.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  std::string host = name;
  return host.substr(0, host.find('.'));
}

}  // namespace kova
