// TLog: the section "Log" of the configuration file.
#include "log/LogState.h"
#include "platform/Error.h"
#include "platform/IniFile.h"
#include "platform/Settings.h"

namespace kova {
namespace {

constexpr const char* kSection = "Log";
// More servers than this is a damaged file, not a configuration: reading it
// would only exhaust memory.
constexpr int kMaxServers = 1000;

std::string Numbered(const char* key, std::size_t n) { return key + std::to_string(n); }

}  // namespace

// Apart from the host and the servers, a missing key falls back to the current setting, so a
// partial file changes only what it names. Open calls this with an empty name while nothing has
// been configured yet.
void TLog::readIni(const std::string& aFileName) {
  const std::string file = aFileName.empty() ? ConfigFileName() : aFileName;
  IniFile ini(file);
  SetHost(ini.ReadString(kSection, "host", LocalHostName()));
  const int count = ini.ReadInteger(kSection, "nbServers", 1);
  // Tested before the cast below, which would turn a negative count into a huge size. A missing
  // nbServers counts as 1; 0 gives an empty list.
  if (count < 0 || count > kMaxServers)
    throw Error("readIni", file, "Range check error: nbServers = " + std::to_string(count));
  std::vector<TLogServer> servers(static_cast<std::size_t>(count));
  for (std::size_t i = 1; i <= servers.size(); ++i) {
    TLogServer& server = servers[i - 1];
    server.name = ini.ReadString(kSection, Numbered("serverName_", i), "logs");
    server.host = ini.ReadString(kSection, Numbered("serverHost_", i), DefaultMonitorHost());
    // Only the low 16 bits are kept: 70000 becomes 4464.
    server.port =
        static_cast<std::uint16_t>(ini.ReadInteger(kSection, Numbered("serverPort_", i), 8080) & 0xFFFF);
  }
  SetServers(servers);
  // The low byte is taken as the level, so -1 becomes 255, for which LogLevelToStr gives blanks.
  SetFileLogLevel(static_cast<TLogLevel>(ini.ReadInteger(kSection, "minLogLevel", FileLogLevel()) & 0xFF));
  SetSendLogLevel(static_cast<TLogLevel>(ini.ReadInteger(kSection, "minSendLevel", SendLogLevel()) & 0xFF));
  SetMaxItems(static_cast<std::uint16_t>(ini.ReadInteger(kSection, "maxNewItems", MaxItems()) & 0xFFFF));
  SetMaxLogItems(
      static_cast<std::uint16_t>(ini.ReadInteger(kSection, "maxLogItems", MaxLogItems()) & 0xFFFF));
  SetLogKeepDays(ini.ReadInteger(kSection, "logKeepDays", LogKeepDays()));
  SetLogFileName(ini.ReadString(kSection, "logFileName", LogFileName()));
  SetRef(ini.ReadString(kSection, "Ref", Ref()));
  SetMag(ini.ReadString(kSection, "Mag", Mag()));
  SetFrequence(ini.ReadInteger(kSection, "frequence", Frequence()));
  SetDeboublonage(ini.ReadBool(kSection, "deboublonage", Deboublonage()));
  // Set last: when a read above throws, the flag keeps its value, and an unconfigured logger reads
  // the file again at the next Open.
  f->configured.store(true);
}

void TLog::saveIni(const std::string& aFileName) {
  const std::string file = aFileName.empty() ? ConfigFileName() : aFileName;
  IniFile ini(file);
  // One copy serves both the count and the entries, so they agree even if the server list is
  // replaced meanwhile.
  const std::vector<TLogServer> servers = Servers();
  ini.WriteInteger(kSection, "nbServers", static_cast<int>(servers.size()));
  // Numbered from 1, as readIni expects. Entries of a formerly longer list are not removed here,
  // but readIni stops at nbServers.
  for (std::size_t i = 1; i <= servers.size(); ++i) {
    ini.WriteString(kSection, Numbered("serverName_", i), servers[i - 1].name);
    ini.WriteString(kSection, Numbered("serverHost_", i), servers[i - 1].host);
    ini.WriteInteger(kSection, Numbered("serverPort_", i), servers[i - 1].port);
  }
  ini.WriteInteger(kSection, "minLogLevel", FileLogLevel());
  ini.WriteInteger(kSection, "minSendLevel", SendLogLevel());
  ini.WriteInteger(kSection, "maxNewItems", MaxItems());
  ini.WriteInteger(kSection, "maxLogItems", MaxLogItems());
  ini.WriteInteger(kSection, "logKeepDays", LogKeepDays());
  ini.WriteString(kSection, "logFileName", LogFileName());
  ini.WriteInteger(kSection, "frequence", Frequence());
  ini.WriteString(kSection, "Ref", Ref());
  ini.WriteString(kSection, "Mag", Mag());
}

}  // namespace kova
