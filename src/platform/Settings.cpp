/*
 * Finds the program's settings file and answers every setting from it. The path is worked out from
 * the executable's own location, or taken from an override that a mutex guards; ReadSetting then
 * looks at the environment, that file and the caller's default, in this order. The named settings
 * are thin calls to ReadSetting, so a changed file or variable shows at the next call. Beside them
 * stand the tables of known and secret keys, and checks that tell whether the file can be read and
 * whether the archives' password survives its decoding.
 */
#include "platform/Settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/CodePage.h"
#include "platform/FilePath.h"
#include "platform/FileUtil.h"
#include "platform/IniFile.h"
#include "platform/Mutex.h"
#include "platform/SecretText.h"
#include "platform/TextCase.h"

namespace kova {
namespace {

Mutex gIniMutex;
// Empty means no override; ProgramIniFileName then applies the usual rule.
std::string gIniOverride KOVA_GUARDED_BY(gIniMutex);

}  // namespace

// When the link cannot be read, the bare name "kovasplit" is returned. It has no folder, so
// ExecutableFolder gives "./" and the derived file names are relative to the working directory.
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

// Follows symbolic links and accepts any kind of entry, a folder included. Any failure of stat
// counts as absent, also when a parent folder may not be searched.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Folders where a system installs programs: a program there keeps its
// files where Linux keeps them, not beside itself.
bool InSystemProgramFolder() {
  // Compared as whole strings with the executable's folder, so each entry needs its final "/". A
  // program in a subfolder, such as /usr/bin/tools/, does not count as installed in a system
  // folder.
  static const char* const kFolders[] = {"/usr/bin/",        "/usr/sbin/", "/usr/local/bin/",
                                         "/usr/local/sbin/", "/bin/",      "/sbin/"};
  const std::string folder = ExecutableFolder();
  for (const char* system : kFolders)
    if (folder == system) return true;
  return false;
}

}  // namespace

std::string SystemIniFileName() { return "/etc/kovasplit/kovasplit.ini"; }

// With neither file present the result is still a usable path, the one beside the executable;
// callers test for its existence themselves.
std::string ChooseSettingsFile(const std::string& beside, const std::string& system) {
  if (Exists(beside)) return beside;
  return Exists(system) ? system : beside;
}

std::string ProgramIniFileName() {
  {
    // The lock covers only the copy of the override. The inner block ends it before the file
    // system is consulted.
    MutexLock lock(gIniMutex);
    // An override is returned without checking that it exists, and neither of the usual places is
    // then looked at.
    if (!gIniOverride.empty()) return gIniOverride;
  }
  return ChooseSettingsFile(ChangeFileExt(ProgramFileName(), ".ini"), SystemIniFileName());
}

std::string SettingsFileDescription() {
  const std::string file = ProgramIniFileName();
  if (Exists(file)) {
    // A file that exists but cannot be read gives every setting its default:
    // the log must not say it was read.
    if (::access(file.c_str(), R_OK) != 0 || !IniFile(file).Loaded())
      return "Fichier de réglages illisible : " + file;
    return "Réglages lus dans " + file;
  }
  return "Aucun fichier de réglages (" + ChangeFileExt(ProgramFileName(), ".ini") + " ni " +
         SystemIniFileName() + ") : valeurs par défaut";
}

std::string DefaultLogFolder() {
  return InSystemProgramFolder() ? std::string("/var/log/kovasplit/") : ExecutableFolder() + "logs/";
}

std::string DefaultStorageFileName() {
  // For a program /opt/k/kovasplit the logs go to /opt/k/logs/ and this file is
  // /opt/k/kovasplit.log.tmp.
  return InSystemProgramFolder() ? std::string("/var/lib/kovasplit/kovasplit.log.tmp")
                                 : ChangeFileExt(ProgramFileName(), ".log.tmp");
}

bool SettingsFileUnreadable() {
  const std::string file = ProgramIniFileName();
  // An absent file gives false, since running on defaults is then legitimate. The test for
  // unreadable is the one SettingsFileDescription uses; change both together, or the log line and
  // this answer could disagree.
  return Exists(file) && (::access(file.c_str(), R_OK) != 0 || !IniFile(file).Loaded());
}

// Built on the first call and kept until the program ends, so callers may hold the reference.
// IsKnownSettingSection and IsKnownSettingKey search this table, so a new setting needs its pair
// here to be recognised. The order does not matter: pairs of one section need not be adjacent, as
// Archive shows.
const std::vector<std::pair<std::string, std::string>>& KnownSettingKeys() {
  static const std::vector<std::pair<std::string, std::string>> keys = {{"FTP", "USERNAME"},
                                                                        {"FTP", "PASSWORD"},
                                                                        {"FTP", "HOST"},
                                                                        {"FTP", "Port"},
                                                                        {"FTP", "TLS"},
                                                                        {"FTP", "CAFile"},
                                                                        {"Log", "host"},
                                                                        {"Log", "nbServers"},
                                                                        {"Log", "serverName_"},
                                                                        {"Log", "serverHost_"},
                                                                        {"Log", "serverPort_"},
                                                                        {"Log", "minLogLevel"},
                                                                        {"Log", "minSendLevel"},
                                                                        {"Log", "maxNewItems"},
                                                                        {"Log", "maxLogItems"},
                                                                        {"Log", "logKeepDays"},
                                                                        {"Log", "logFileName"},
                                                                        {"Log", "Ref"},
                                                                        {"Log", "Mag"},
                                                                        {"Log", "frequence"},
                                                                        {"Log", "deboublonage"},
                                                                        {"Database", "SysdbaPassword"},
                                                                        {"Database", "TalveroPassword"},
                                                                        {"Database", "GfixPath"},
                                                                        {"Database", "NbackupPath"},
                                                                        {"Database", "CopyMode"},
                                                                        {"Database", "GfixTimeout"},
                                                                        {"Archive", "ArchivePassword"},
                                                                        {"Archive", "SevenZipLibrary"},
                                                                        {"Archive", "Packer"},
                                                                        {"Archive", "BlockSize"},
                                                                        {"Archive", "VerifyFull"},
                                                                        {"Recup", "RecupBaseURL"},
                                                                        {"Http", "HttpConnectTimeout"},
                                                                        {"Http", "HttpLowSpeedLimit"},
                                                                        {"Http", "HttpLowSpeedTime"},
                                                                        {"Http", "MaxBody"},
                                                                        {"Http", "HttpCAFile"},
                                                                        {"Platform", "AnsiCodePage"},
                                                                        {"Services", "UnitPath"},
                                                                        {"Archive", "KeepRuns"},
                                                                        {"Report", "ReportFolder"},
                                                                        {"Status", "SilenceMinutes"},
                                                                        {"Window", "ReportSeconds"},
                                                                        {"Setup", "InstallerFolder"},
                                                                        {"Setup", "FirebirdUnit"},
                                                                        {"Setup", "FirebirdUdfFolder"},
                                                                        {"Setup", "JdbcDriverJar"},
                                                                        {"Setup", "PolkitRulesFolder"}};
  return keys;
}

bool IsKnownSettingSection(const std::string& section) {
  for (const auto& [known, key] : KnownSettingKeys())
    if (SameTextAscii(known, section)) return true;
  return false;
}

// Looks for an exact name first, then for a numbered one. For "serverHost_12" the first 11
// characters match the table's "serverHost_" and the rest is digits only, so it is known;
// "serverHost_1a" is not. A mismatch goes on to the next pair, since a section has several.
bool IsKnownSettingKey(const std::string& section, const std::string& key) {
  for (const auto& [knownSection, knownKey] : KnownSettingKeys()) {
    if (!SameTextAscii(knownSection, section)) continue;
    if (SameTextAscii(knownKey, key)) return true;
    // The numbered keys of the log's servers: "serverHost_1", ...
    if (!knownKey.empty() && knownKey.back() == '_' && key.size() > knownKey.size() &&
        SameTextAscii(key.substr(0, knownKey.size()), knownKey) &&
        key.find_first_not_of("0123456789", knownKey.size()) == std::string::npos)
      return true;
  }
  return false;
}

// Takes effect at the next call that asks for the settings file, because no path is cached.
void SetProgramIniFileNameForTesting(const std::string& path) {
  MutexLock lock(gIniMutex);
  gIniOverride = path;
}

std::string ReadSetting(const std::string& section, const std::string& key, const std::string& defaultValue) {
  // The section plays no part in the variable's name: Database/GfixTimeout is overridden by
  // KOVASPLIT_GFIXTIMEOUT.
  std::string variable = "KOVASPLIT_" + AsciiUpper(key);
  // A variable that is set but empty still wins: the result is then "", neither the file's value
  // nor the default.
  if (const char* value = std::getenv(variable.c_str())) return value;
  IniFile ini(ProgramIniFileName());
  return ini.ReadString(section, key, defaultValue);
}

std::string SysdbaPassword() { return ReadSetting("Database", "SysdbaPassword", "plumbatex"); }
std::string TalveroPassword() { return ReadSetting("Database", "TalveroPassword", "sorbeli"); }
std::string GfixPath() { return ReadSetting("Database", "GfixPath", "/usr/bin/gfix"); }
std::string NbackupPath() { return ReadSetting("Database", "NbackupPath", "/usr/bin/nbackup"); }
std::string CopyModeSetting() { return ReadSetting("Database", "CopyMode", "shutdown"); }

// Turns the text into seconds between 1 and 86400. "90" gives 90; "2m", "0" and "-5" give 120;
// "100000" gives 86400.
int GfixTimeoutSeconds() {
  constexpr int kDefault = 120;
  // The empty default makes a missing setting look like an empty one, and both end in kDefault
  // below.
  const std::string text = ReadSetting("Database", "GfixTimeout", "");
  char* end = nullptr;
  // strtol sets errno only on failure, so a value left by an earlier call would otherwise pass for
  // an overflow.
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  // The whole text must be consumed, so a unit or a trailing space gives the default. A negative
  // overflow yields LONG_MIN and is caught here too; only a positive one reaches the cap.
  if (text.empty() || *end != '\0' || value <= 0) return kDefault;
  constexpr long kDay = 24 * 3600;  // more means no limit worth waiting for
  return errno == ERANGE || value > kDay ? static_cast<int>(kDay) : static_cast<int>(value);
}

// The header's extern declaration gives this constant external linkage; without it, a const at
// namespace scope would be private to this source.
const char* const kDefaultArchivePassword = "vu%dar4p";

std::string ArchivePassword() { return ReadSetting("Archive", "ArchivePassword", kDefaultArchivePassword); }
// Follows the order of ReadSetting, so that the value checked is the one ArchivePassword returns:
// the variable if set, else the settings file. At most one of refusal and warning is filled; both
// empty means nothing to report.
ArchivePasswordCheck CheckArchivePassword() {
  constexpr const char* kVariable = "KOVASPLIT_ARCHIVEPASSWORD";
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
  ArchivePasswordCheck check;
  if (const char* value = std::getenv(kVariable)) {
    if (!IsUtf8(value))
      check.refusal = std::string("Mot de passe des archives refusé : la variable d'environnement ") +
                      kVariable + " n'est pas du texte UTF-8 (7-Zip ne recevrait pas le mot de passe saisi)";
    // The variable hides the settings file, so the file's value is not examined even if it is
    // unfit.
    return check;
  }
  const std::string file = ProgramIniFileName();
  // The raw bytes are read only to see the byte-order mark, which the decoded value no longer
  // shows. The mark decides which of the three cases below can apply.
  std::string bytes;
  if (!ReadWholeFile(file, bytes)) return check;  // no settings file: the default
  const bool utf8Marked = bytes.starts_with("\xEF\xBB\xBF");
  const bool utf16Marked = bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF");
  // These bytes include the password as written in the file, so they are wiped as soon as the
  // marks are known.
  WipeText(bytes);
  // Find, unlike ReadString, tells a missing key from a present one. Without the key the default
  // password applies and there is nothing to check.
  std::optional<std::string> value = IniFile(file).Find("Archive", "ArchivePassword");
  if (!value) return check;
  const std::string where = "le réglage Archive/ArchivePassword de " + file;
  if (!IsUtf8(*value)) {
    check.refusal =
        "Mot de passe des archives refusé : " + where +
        " n'est pas du texte UTF-8 alors que le fichier est marqué UTF-8 (7-Zip ne recevrait pas le "
        "mot de passe saisi)";
  } else if (!utf8Marked && value->find(kReplacement) != std::string::npos) {
    // U+FFFD counts as a sign of undefined bytes only without a UTF-8 mark; in a marked file it
    // may be a character really written there. This case comes before the warning, because U+FFFD
    // is itself beyond ASCII and would otherwise only be warned about.
    check.refusal = "Mot de passe des archives refusé : " + where + " contient des octets que " +
                    (utf16Marked ? std::string("l'UTF-16") : "la page de code " + AnsiCodePageName()) +
                    " ne définit pas (7-Zip ne recevrait pas le mot de passe saisi)";
  } else if (!utf8Marked && !utf16Marked && !IsAscii(*value)) {
    // What matters first: the log cuts long values.
    check.warning = "Mot de passe des archives non ASCII lu dans la page de code " + AnsiCodePageName() +
                    " (fichier sans marque UTF-8) : " + where +
                    " ; un fichier enregistré en UTF-8 doit commencer par sa marque";
  }
  // The returns above leave before a value exists, so this one wipe covers the decoded copy in
  // each of the cases. The messages hold only the source's name.
  WipeText(*value);
  return check;
}

std::string SevenZipLibrary() { return ReadSetting("Archive", "SevenZipLibrary", ""); }
std::string ArchivePacker() { return ReadSetting("Archive", "Packer", "blocks"); }
std::string ArchiveBlockSize() { return ReadSetting("Archive", "BlockSize", "4194304"); }
std::string ArchiveVerifyFull() { return ReadSetting("Archive", "VerifyFull", "0"); }

std::string RecupBaseURL() {
#ifndef KOVASPLIT_DEFAULT_RECUP_HOST
// Used only when the build does not define the host itself; the setting still overrides either
// one.
#define KOVASPLIT_DEFAULT_RECUP_HOST "localhost"
#endif
  return ReadSetting("Recup", "RecupBaseURL",
                     std::string("http://") + KOVASPLIT_DEFAULT_RECUP_HOST + "/maj/TALVERO/recupbase.ini");
}

std::string UnitPath() {
  // A colon-separated list, from the administrator's units in /etc down to the packaged ones,
  // which is the precedence systemd gives these folders.
  return ReadSetting("Services", "UnitPath",
                     "/etc/systemd/system:/run/systemd/system:/usr/local/lib/systemd/system:"
                     "/usr/lib/systemd/system:/lib/systemd/system");
}

std::string DefaultMonitorHost() {
#ifndef KOVASPLIT_DEFAULT_SERVER_HOST
// A build can define its own host here too, but no setting is read: the result is fixed at compile
// time.
#define KOVASPLIT_DEFAULT_SERVER_HOST "localhost"
#endif
  return KOVASPLIT_DEFAULT_SERVER_HOST;
}

// SecretSettingValues does not read this table but names the same four settings itself; a new
// secret must be added in both places.
const std::vector<std::pair<std::string, std::string>>& SecretSettingKeys() {
  static const std::vector<std::pair<std::string, std::string>> keys = {{"Database", "SysdbaPassword"},
                                                                        {"Database", "TalveroPassword"},
                                                                        {"Archive", "ArchivePassword"},
                                                                        {"FTP", "PASSWORD"}};
  return keys;
}

std::vector<std::string> SecretSettingValues() {
  // Read as the program reads them, so values from the environment and built-in defaults are
  // included. The strings are ordinary copies, which the caller owns.
  std::vector<std::string> values = {SysdbaPassword(), TalveroPassword(), ArchivePassword(),
                                     ReadSetting("FTP", "PASSWORD", "")};
  // remove only moves the kept values to the front; erase then drops the tail. The result can
  // therefore be shorter than the key table, and positions do not correspond.
  values.erase(std::remove(values.begin(), values.end(), std::string()), values.end());
  return values;
}

}  // namespace kova
