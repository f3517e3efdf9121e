// The program's files and settings.
//
// The program's settings file is the running executable's real path with its
// extension replaced by ".ini" (kovasplit.ini beside the executable); when no
// such file exists, it is /etc/kovasplit/kovasplit.ini, read by the same
// rules. A setting is read from the environment variable KOVASPLIT_<KEY in
// upper case> when set, else from the settings file, else the given default.
// All functions are thread-safe and open the file on each call.
//
// The program's own files (log folder, logger storage file) lie beside the
// executable, unless the executable lies in a system folder of programs
// (/usr/bin, installed by the package): they are then in /var/log/kovasplit/
// and /var/lib/kovasplit/.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kova {

// Real path of the running executable (/proc/self/exe).
std::string ProgramFileName();
// Folder of the executable, ending with "/".
std::string ExecutableFolder();
// The settings file: ProgramFileName() with its extension replaced by ".ini"
// when that file exists, else SystemIniFileName() when that one exists, else
// (no settings file at all) the first.
std::string ProgramIniFileName();
// "/etc/kovasplit/kovasplit.ini".
std::string SystemIniFileName();
// The rule above: `beside` when it exists, else `system` when it exists,
// else `beside`.
std::string ChooseSettingsFile(const std::string& beside, const std::string& system);
// One line for the log telling which settings file the program reads:
// "Réglages lus dans <file>", "Fichier de réglages illisible : <file>", or
// "Aucun fichier de réglages (<beside> ni <system>) : valeurs par défaut".
std::string SettingsFileDescription();
// Whether the settings file exists but cannot be read (no permission, or
// more than IniFile reads): the run must not start on default values.
bool SettingsFileUnreadable();
// Every (section, key) the program reads from the settings file; a key
// ending with "_" stands for its numbered keys ("serverHost_1", ...).
const std::vector<std::pair<std::string, std::string>>& KnownSettingKeys();
// Whether a section or a section's key is one of them (letter case ignored,
// as the file's rules ignore it).
bool IsKnownSettingSection(const std::string& section);
bool IsKnownSettingKey(const std::string& section, const std::string& key);
// The default folder of the log files, ending with "/": ExecutableFolder() +
// "logs/", or /var/log/kovasplit/ for a program installed in a system folder.
std::string DefaultLogFolder();
// The default logger storage file: ProgramFileName() with ".log.tmp", or
// /var/lib/kovasplit/kovasplit.log.tmp for a program installed in a system
// folder.
std::string DefaultStorageFileName();

// Tests point the settings at another file; empty restores the default.
void SetProgramIniFileNameForTesting(const std::string& path);

// A setting: environment override, then [section] key of the settings file,
// then `defaultValue`.
std::string ReadSetting(const std::string& section, const std::string& key, const std::string& defaultValue);

// The named settings of the platform map, with their defaults.
std::string SysdbaPassword();
std::string TalveroPassword();
std::string GfixPath();
// Database/NbackupPath, default /usr/bin/nbackup (Debian's firebird3.0-utils).
std::string NbackupPath();
// Database/CopyMode as written: "shutdown" (default) or "backuplock"
// (checked by the run preparation).
std::string CopyModeSetting();
// Time limit of one gfix or nbackup call in seconds (Database/GfixTimeout, default 120;
// a value that is not a positive number gives the default, at most a day).
int GfixTimeoutSeconds();
std::string ArchivePassword();
// Whether the archives' password reaches 7-Zip as the operator typed it.
// 7-Zip takes the password as characters (UTF-16): bytes that are no
// character would all become U+FFFD, and different passwords the same key.
// Refused: from the environment variable KOVASPLIT_ARCHIVEPASSWORD (taken as
// it is), a value that is not UTF-8; from the settings file, a value that is
// not UTF-8 in a file marked UTF-8, or that holds bytes the file's encoding
// does not define (read as U+FFFD). Warned about: a value beyond ASCII in a
// settings file without a byte-order mark, read in the ANSI code page
// (CodePage.h). The lines name the source, never the password.
struct ArchivePasswordCheck {
  std::string refusal;  // not empty: the run must not start; its status line
  std::string warning;  // not empty: a line for the log
};
ArchivePasswordCheck CheckArchivePassword();
// The archives' password everyone can read in the published documentation:
// a run that still uses it is warned about.
extern const char* const kDefaultArchivePassword;
std::string SevenZipLibrary();  // empty: try "7z.so", then /usr/lib/p7zip/7z.so
// The store archives' packer of a complete split and its settings, as
// written (checked where they are used): "blocks" or "library"; the block
// size in bytes; whether the 7-Zip library test-extracts each archive.
std::string ArchivePacker();      // default "blocks"
std::string ArchiveBlockSize();   // default "4194304" (4 MiB)
std::string ArchiveVerifyFull();  // default "0"
std::string RecupBaseURL();
std::string UnitPath();
std::string DefaultMonitorHost();

// The current values of every setting that is a secret (the database
// administrator's, the application account's, the archives' and the FTP
// account's passwords), empty ones left out. No child process gets a
// variable holding one of them (proc/uCommun.h).
std::vector<std::string> SecretSettingValues();
// The keys of those settings, as (section, key).
const std::vector<std::pair<std::string, std::string>>& SecretSettingKeys();

}  // namespace kova
