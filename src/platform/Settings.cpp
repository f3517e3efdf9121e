#include "platform/Settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "platform/FilePath.h"
#include "platform/IniFile.h"
#include "platform/Mutex.h"
#include "platform/TextCase.h"

namespace kova {
namespace {

Mutex gIniMutex;
std::string gIniOverride KOVA_GUARDED_BY(gIniMutex);

}  // namespace

std::string ProgramFileName() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("kovasplit") : path.string();
}

std::string ExecutableFolder() {
  const std::string folder = FolderOf(ProgramFileName());
  return folder.empty() ? std::string("./") : folder;
}

namespace {

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Folders where a system installs programs: a program there keeps its
// files where Linux keeps them, not beside itself.
bool InSystemProgramFolder() {
  static const char* const kFolders[] = {"/usr/bin/",        "/usr/sbin/", "/usr/local/bin/",
                                         "/usr/local/sbin/", "/bin/",      "/sbin/"};
  const std::string folder = ExecutableFolder();
  for (const char* system : kFolders)
    if (folder == system) return true;
  return false;
}

}  // namespace

std::string SystemIniFileName() { return "/etc/kovasplit/kovasplit.ini"; }

std::string ChooseSettingsFile(const std::string& beside, const std::string& system) {
  if (Exists(beside)) return beside;
  return Exists(system) ? system : beside;
}

std::string ProgramIniFileName() {
  {
    MutexLock lock(gIniMutex);
    if (!gIniOverride.empty()) return gIniOverride;
  }
  return ChooseSettingsFile(ChangeFileExt(ProgramFileName(), ".ini"), SystemIniFileName());
}

std::string SettingsFileDescription() {
  const std::string file = ProgramIniFileName();
  if (Exists(file)) return "Réglages lus dans " + file;
  return "Aucun fichier de réglages (" + ChangeFileExt(ProgramFileName(), ".ini") + " ni " +
         SystemIniFileName() + ") : valeurs par défaut";
}

std::string DefaultLogFolder() {
  return InSystemProgramFolder() ? std::string("/var/log/kovasplit/") : ExecutableFolder() + "logs/";
}

std::string DefaultStorageFileName() {
  return InSystemProgramFolder() ? std::string("/var/lib/kovasplit/kovasplit.log.tmp")
                                 : ChangeFileExt(ProgramFileName(), ".log.tmp");
}

void SetProgramIniFileNameForTesting(const std::string& path) {
  MutexLock lock(gIniMutex);
  gIniOverride = path;
}

std::string ReadSetting(const std::string& section, const std::string& key, const std::string& defaultValue) {
  std::string variable = "KOVASPLIT_" + AsciiUpper(key);
  if (const char* value = std::getenv(variable.c_str())) return value;
  IniFile ini(ProgramIniFileName());
  return ini.ReadString(section, key, defaultValue);
}

std::string SysdbaPassword() { return ReadSetting("Database", "SysdbaPassword", "plumbatex"); }
std::string TalveroPassword() { return ReadSetting("Database", "TalveroPassword", "sorbeli"); }
std::string GfixPath() { return ReadSetting("Database", "GfixPath", "/usr/bin/gfix"); }
std::string NbackupPath() { return ReadSetting("Database", "NbackupPath", "/usr/bin/nbackup"); }
std::string CopyModeSetting() { return ReadSetting("Database", "CopyMode", "shutdown"); }

int GfixTimeoutSeconds() {
  constexpr int kDefault = 120;
  const std::string text = ReadSetting("Database", "GfixTimeout", "");
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value <= 0) return kDefault;
  constexpr long kDay = 24 * 3600;  // more means no limit worth waiting for
  return errno == ERANGE || value > kDay ? static_cast<int>(kDay) : static_cast<int>(value);
}

const char* const kDefaultArchivePassword = "vu%dar4p";

std::string ArchivePassword() { return ReadSetting("Archive", "ArchivePassword", kDefaultArchivePassword); }
std::string SevenZipLibrary() { return ReadSetting("Archive", "SevenZipLibrary", ""); }
std::string ArchivePacker() { return ReadSetting("Archive", "Packer", "blocks"); }
std::string ArchiveBlockSize() { return ReadSetting("Archive", "BlockSize", "4194304"); }
std::string ArchiveVerifyFull() { return ReadSetting("Archive", "VerifyFull", "0"); }

std::string RecupBaseURL() {
#ifndef KOVASPLIT_DEFAULT_RECUP_HOST
#define KOVASPLIT_DEFAULT_RECUP_HOST "localhost"
#endif
  return ReadSetting("Recup", "RecupBaseURL",
                     std::string("http://") + KOVASPLIT_DEFAULT_RECUP_HOST + "/maj/TALVERO/recupbase.ini");
}

std::string UnitPath() {
  return ReadSetting("Services", "UnitPath",
                     "/etc/systemd/system:/run/systemd/system:/usr/local/lib/systemd/system:"
                     "/usr/lib/systemd/system:/lib/systemd/system");
}

std::string DefaultMonitorHost() {
#ifndef KOVASPLIT_DEFAULT_SERVER_HOST
#define KOVASPLIT_DEFAULT_SERVER_HOST "localhost"
#endif
  return KOVASPLIT_DEFAULT_SERVER_HOST;
}

const std::vector<std::pair<std::string, std::string>>& SecretSettingKeys() {
  static const std::vector<std::pair<std::string, std::string>> keys = {{"Database", "SysdbaPassword"},
                                                                        {"Database", "TalveroPassword"},
                                                                        {"Archive", "ArchivePassword"},
                                                                        {"FTP", "PASSWORD"}};
  return keys;
}

std::vector<std::string> SecretSettingValues() {
  std::vector<std::string> values = {SysdbaPassword(), TalveroPassword(), ArchivePassword(),
                                     ReadSetting("FTP", "PASSWORD", "")};
  values.erase(std::remove(values.begin(), values.end(), std::string()), values.end());
  return values;
}

}  // namespace kova
