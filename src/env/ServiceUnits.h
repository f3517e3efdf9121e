// The host's services as systemd units, read from the unit files of the unit
// search path (setting Services/UnitPath, folders separated by ":"), so that
// the services can be inspected whether or not systemd runs (containers,
// test unit folders). Acting on a service goes through systemctl elsewhere.
//
// A unit named N is the file "N.service" of the first folder of the search
// path that holds one, with the drop-ins "N.service.d/*.conf" of every folder
// of the path applied in file-name order. It is masked when that file is a
// link to /dev/null, and enabled when a "*.wants" folder of the first folder
// of the path (by default /etc/systemd/system) holds an entry "N.service".
//
// Threads: no shared state; any thread. Failures: reported in the results,
// never thrown.
#pragma once

#include <string>
#include <vector>

namespace kova {

struct ServiceUnit {
  std::string name;  // without ".service"
  std::string file;  // the unit file found
  bool masked = false;
  bool enabled = false;
  std::string execStart;    // the first command of ExecStart=, as written
  std::string description;  // Description=
  std::string user;         // User=
  std::string requires_;    // Requires=, names separated by blanks
  std::string type;         // Type=
};

enum class UnitLookup {
  Found,
  NotFound,      // no folder of the search path holds the unit
  NoUnitFolder,  // no folder of the search path can be read
  ReadError,     // the unit file exists but cannot be read (errorNumber)
};

struct UnitReadResult {
  UnitLookup outcome = UnitLookup::NotFound;
  int errorNumber = 0;
  ServiceUnit unit;
};

// The folders of the unit search path, in order.
std::vector<std::string> UnitSearchPath();

// Reads the unit "<name>.service".
UnitReadResult ReadServiceUnit(const std::string& name);

// Names (without ".service") of every service unit of the search path, each
// once, sorted; template units ("x@.service") are left out.
std::vector<std::string> ListServiceUnitNames();

// The state of a unit in the words of the Windows service manager: State
// "Running", "Stopped", "Start Pending", "Stop Pending" or "Unknown"; Status
// "OK", or "Error" for a failed unit. Asked with "systemctl show" when
// systemd runs (/run/systemd/system exists), else "Unknown" / "OK".
void QueryServiceState(const std::string& name, std::string& state, std::string& status);

}  // namespace kova
