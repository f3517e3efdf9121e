// Host actions of the replication set-up, private to src/data: systemctl
// through the process layer, programs started without waiting, the lookup of
// the firewall front-ends, files that hold a secret, the set-up's settings
// and its log lines.
//
// Threads: any thread. Failures: as each function says; the log helpers never
// throw.
#pragma once

#include <string>
#include <vector>

namespace kova {

// A setting of the section "Setup" (environment override KOVASPLIT_<KEY>).
std::string SetupSetting(const std::string& key, const std::string& defaultValue);

// One line to the local log (module "Installation"). Never throws.
void LogSetup(const std::string& key, const std::string& text, bool isError = true);

// Runs "systemctl <args...>" hidden and waits for it (at most five minutes).
// Returns its exit code; -1 when it could not be started or was stopped after
// the time-out. Anything but 0 is logged with systemctl's own words.
int Systemctl(const std::vector<std::string>& args);

// Starts argv[0] (looked up in PATH) with argv, hidden, without waiting: a
// background thread reaps it, so it is neither killed nor left a zombie.
// False, logged, when it could not be started.
bool LaunchDetached(const std::vector<std::string>& argv);

// The path of the executable `name` in PATH, then in /usr/sbin and /sbin; ""
// when there is none.
std::string FindProgram(const std::string& name);

// Writes `contents` to `path` through a temporary sibling created with mode
// 0600 and renamed into place; when this process is root and `owner` is not
// empty, the file is given to that user (and the user's group) before the
// rename. Raises kova::Error naming the file, or the user when unknown.
void WritePrivateFile(const std::string& path, const std::string& contents, const std::string& owner);

// The User= of the service's unit; "" when none or when the unit cannot be read.
std::string ServiceUser(const std::string& serviceName);

// The bytes of an embedded template written to `path` (through a temporary
// file renamed into place). Raises kova::Error when there is no such
// template or the file cannot be written.
void ExtractTemplate(const std::string& name, const std::string& path);

}  // namespace kova
