// The program's files and settings.
//
// The program's settings file is the running executable's real path with its
// extension replaced by ".ini". A setting is read from the environment variable
// KOVASPLIT_<KEY in upper case> when set, else from the settings file, else the
// given default. All functions are thread-safe and open the file on each call.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kova {

// Real path of the running executable (/proc/self/exe).
std::string ProgramFileName();
// Folder of the executable, ending with "/".
std::string ProgramFolder();
// The settings file: ProgramFileName() with its extension replaced by ".ini".
std::string ProgramIniFileName();
// Replaces the extension of a path (the text after the last "." of the last
// element, or nothing) by `extension` (which includes its dot).
std::string ChangeFileExt(const std::string& path, const std::string& extension);

// Tests point the settings at another file; empty restores the default.
void SetProgramIniFileNameForTesting(const std::string& path);

// A setting: environment override, then [section] key of the settings file,
// then `defaultValue`.
std::string ReadSetting(const std::string& section, const std::string& key, const std::string& defaultValue);

// The named settings of the platform map, with their defaults.
std::string SysdbaPassword();
std::string TalveroPassword();
std::string GfixPath();
// Time limit of one gfix call in seconds (Database/GfixTimeout, default 120;
// a value that is not a positive number gives the default, at most a day).
int GfixTimeoutSeconds();
std::string ArchivePassword();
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
// variable holding one of them (platform/Process.h).
std::vector<std::string> SecretSettingValues();
// The keys of those settings, as (section, key).
const std::vector<std::pair<std::string, std::string>>& SecretSettingKeys();

}  // namespace kova
