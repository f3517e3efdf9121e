// Discovery of the replication services and of the databases their engines
// serve: systemd units, then the services' configuration files.
#include "env/SymDSDiscovery.h"

#include <fnmatch.h>

#include <filesystem>

#include "env/KeyValueFile.h"
#include "env/ServiceUnits.h"
#include "env/UWMI.h"
#include "platform/FilePath.h"
#include "platform/FileUtil.h"
#include "platform/TextTrim.h"

namespace kova {
namespace {

const char kDescription[] = "Database Synchronization";
const char kInitMarker[] = "\" init \"";
const char kJmxPrefix[] = "-Dcom.sun.management.jmxremote.port=";
// The database URLs of engine files: InterBase's (installations made on
// Windows) and the Jaybird driver's that the set-up writes.
const char* const kJdbcPrefixes[] = {"jdbc:interbase://", "jdbc:firebirdsql://"};

// The configuration file named by a service command line: from the quote
// that ends the marker to the end, blanks trimmed, quotes removed. Without
// the marker the text from the seventh character on is taken (and the files
// looked for under it are then normally missing).
std::string ConfigFileOf(const std::string& pathName) {
  size_t marker = pathName.find(kInitMarker);
  size_t start = marker == std::string::npos ? 6 : marker + sizeof kInitMarker - 2;
  std::string text = start < pathName.size() ? Trim(pathName.substr(start), kSpaces) : "";
  std::erase(text, '"');
  return text;
}

// The parent of a folder, as a full path without a final "/".
std::string ParentFolder(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  std::error_code ec;
  auto parent = std::filesystem::absolute(std::filesystem::path(folder).parent_path(), ec).lexically_normal();
  std::string text = parent.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// The remote JMX port: the digits that follow the option's prefix, wherever
// the option stands in the value; 0 when none follow or they are no port.
int JmxAgentPort(const KeyValueFile& conf) {
  int port = 0;
  for (int n = 1;; ++n) {
    auto value = conf.Find("wrapper.java.additional." + std::to_string(n));
    if (!value) break;
    size_t at = value->find(kJmxPrefix);
    if (at == std::string::npos) continue;
    at += sizeof kJmxPrefix - 1;
    size_t end = at;
    while (end < value->size() && (*value)[end] >= '0' && (*value)[end] <= '9') ++end;
    const int digits = end > at && end - at <= 5 ? DecimalOrZero(value->substr(at, end - at)) : 0;
    port = digits <= 65535 ? digits : 0;
  }
  return port;
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether "\uXXXX" begins at `at`.
bool StartsUnicodeEscape(const std::string& text, size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return false;
  for (size_t k = at + 2; k < at + 6; ++k)
    if (!IsHexDigit(text[k])) return false;
  return true;
}

void ReadServiceConfiguration(TSYMDSInfos& infos) {
  infos.ConfigFile = ConfigFileOf(infos.PathName);
  infos.ConfigDir = FileDirOf(infos.ConfigFile);
  infos.Directory = ParentFolder(infos.ConfigDir);
  KeyValueFile server(infos.ConfigDir + "/symmetric-server.properties");
  infos.http = server.Integer("http.port");
  infos.https = server.Integer("https.port");
  infos.jmxhttp = server.Integer("jmx.http.port");
  infos.jmxagent = JmxAgentPort(KeyValueFile(infos.ConfigDir + "/sym_service.conf"));
}

// Entry names of a folder matching a pattern (dot files too), in the order
// the file system returns them. A folder that cannot be opened has none.
std::vector<std::string> MatchingEntries(const std::string& folder, const char* pattern) {
  std::vector<std::string> names = FolderEntryNames(folder);
  std::erase_if(names,
                [pattern](const std::string& name) { return ::fnmatch(pattern, name.c_str(), 0) != 0; });
  return names;
}

}  // namespace

void ListSymDSServices() {
  SYMDSInfosList.clear();
  for (const auto& name : ListServiceUnitNames()) {
    UnitReadResult read = ReadServiceUnit(name);
    const ServiceUnit& unit = read.unit;
    if (read.outcome != UnitLookup::Found || unit.masked || unit.description != kDescription) continue;
    TSYMDSInfos infos;
    infos.ServiceName = name;
    infos.PathName = unit.execStart;
    infos.StartMode = unit.enabled ? "Auto" : "Manual";
    QueryServiceState(name, infos.State, infos.Status);
    SYMDSInfosList.push_back(infos);
    ReadServiceConfiguration(SYMDSInfosList.back());
  }
}

void ListDossiers() {
  DossierInfosList.clear();
  // Copied: the loop must not depend on the list being left alone by callees.
  const std::vector<TSYMDSInfos> services = SYMDSInfosList;
  for (const auto& service : services) {
    std::string folder = service.Directory + "/engines";
    for (const auto& name : MatchingEntries(folder, "*.properties")) {
      TDossierInfos& dossier = DossierInfosList.emplace_back();
      dossier.ServiceName = service.ServiceName;
      dossier.PropertiesFile = folder + "/" + name;
      KeyValueFile engine(dossier.PropertiesFile);
      dossier.Nom = engine.Value("engine.name");
      dossier.DatabaseFile = JdbcUrlToDatabaseFile(engine.Value("db.url"));
    }
  }
}

std::string FindEngineFile(const std::string& directory, const std::string& engineName) {
  const std::string folder = directory + "/engines";
  for (const auto& name : MatchingEntries(folder, "*.properties")) {
    const std::string path = folder + "/" + name;
    if (KeyValueFile(path).Value("engine.name") == engineName) return path;
  }
  return "";
}

std::string JdbcUrlToDatabaseFile(const std::string& url) {
  // A "\uXXXX" escape stands for a character; every other backslash is
  // dropped (a colon is written "\:").
  std::string text;
  for (size_t i = 0; i < url.size(); ++i) {
    if (url[i] == '\\' && !StartsUnicodeEscape(url, i)) continue;
    text += url[i];
  }
  text = DecodeUnicodeEscapes(text);
  for (const char* prefix : kJdbcPrefixes) {
    const std::string p = prefix;
    if (text.rfind(p, 0) != 0) continue;
    text.erase(0, p.size());
    size_t slash = text.find('/');
    if (slash == std::string::npos || slash == 0) return "";
    return text.substr(slash + 1);
  }
  return "";
}

}  // namespace kova
