// The run's preflight: every peer and file a run needs, checked before the
// central database or a store's node is touched (TSplitThread::Etape_Preflight,
// after the disk check and before the node registration; also the whole of
// "kovasplit --check").
//
// Each check is one function returning one PreflightResult; none changes
// anything but what it says (the FTP probe file, written then deleted; the
// range file downloaded into the run's private folder, where each store's
// identifier recovery downloads it again). Each ends within its own time bound:
//   disk               TSplitThread::DiskIsOK, before the step (its line)
//   settings file      read once; unknown sections and keys named (warning)
//   central database   SYSDBA attachment and the catalogue (the server's
//                      connection time-out); the file readable, its folder
//                      writable
//   gfix / nbackup     "<tool> -z" (its version), at most kToolSeconds
//   7-Zip library      loaded and unloaded
//   range file         one download (Http settings' time limits), parsed,
//                      and a range (BAS_PLAGE) for every store of the list
//   FTP                login (TLS as set), the dossier's folder listed or
//                      made, a probe file ".kovasplit-probe-<pid>" written,
//                      its size read, deleted; each reply within
//                      kFtpReplySeconds
//   monitoring server  an empty batch posted as the delivery posts its own,
//                      answered "HTTP/1.1 200 OK"; connecting, writing and
//                      reading each within kMonitorMilliseconds (a warning:
//                      the storage file keeps the entries)
//   replication        the service not stopped, its symadmin executable;
//                      the engine file of the dossier's engine (a warning
//                      when none is found)
//   senders            each store of the list spelled as its catalogue row,
//                      letter case included (a warning)
// A result's `value` never holds a password.
#pragma once

#include <string>
#include <vector>

#include "env/UWMI.h"

namespace kova {

enum class PreflightState { kOk, kWarning, kError };

struct PreflightResult {
  std::string name;  // "Réglages", "FTP", ... (the status line's subject)
  PreflightState state = PreflightState::kOk;
  std::string setting;  // "FTP/HOST", "Database/GfixPath", ... ("" when none is at fault)
  std::string value;    // the setting's value (never a password)
  std::string message;  // what was found
};

// "[OK]", "[ATTENTION]" or "[ERREUR]".
const char* PreflightStateText(PreflightState state);
// The status line: "Contrôle <name> : [STATE] <message> (<setting> = "<value>")".
std::string PreflightLine(const PreflightResult& result);

constexpr int kToolSeconds = 15;
constexpr int kFtpReplySeconds = 10;
constexpr int kMonitorMilliseconds = 5000;

// The FTP probe file's name: hidden, never "*.split", so no store fetches it.
std::string FtpProbeName();

// The settings file exists and is readable, or is absent (defaults); an
// unreadable one is an error.
PreflightResult CheckSettingsFile();
// The sections and keys of the settings file the program does not read
// (KnownSettingKeys), named; one warning, or OK.
PreflightResult CheckSettingsKeys();
// SYSDBA attachment to the central database; fills `catalogue` with the
// enabled stores' (BAS_SENDER, BAS_PLAGE).
PreflightResult CheckCentralDatabase(const std::string& database,
                                     std::vector<std::pair<std::string, std::string>>& catalogue);
// The database file readable and its folder writable by this account.
PreflightResult CheckDatabaseFiles(const std::string& database);
// `tool` ("gfix" or "nbackup") at the path of `settingKey` runs and gives its
// version; the FileTrust refusal holds.
PreflightResult CheckFirebirdTool(const std::string& tool, const std::string& settingKey,
                                  const std::string& program);
PreflightResult CheckSevenZipLibrary();
// Downloads the range file into `localFile`, parses it, and checks that each
// store of `stores` has a range in `catalogue`.
PreflightResult CheckRangeFile(const std::string& localFile, const std::vector<std::string>& stores,
                               const std::vector<std::pair<std::string, std::string>>& catalogue);
struct PreflightFtp {
  std::string host, user, password, tls, caFile, folder;
  int port = 0;
};
// Login, folder, probe file written, sized and deleted. `probeFile` is a
// local file of a few bytes to upload.
PreflightResult CheckFtp(const PreflightFtp& ftp, const std::string& probeFile);
PreflightResult CheckMonitoringServer();
PreflightResult CheckReplicationService(const TSYMDSInfos& service, const std::string& engine);
// Each store of `stores` found in `catalogue` with the same letter case.
PreflightResult CheckSenders(const std::vector<std::string>& stores,
                             const std::vector<std::pair<std::string, std::string>>& catalogue);

}  // namespace kova
