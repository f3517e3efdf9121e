// GetServiceInfo and RunElevatedAndWait: the service manager's and the
// elevated launch's Linux forms (systemd unit files, sudo).
#include "env/ServiceInfo.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "env/EnvErrorLog.h"
#include "env/ServiceUnits.h"
#include "env/SymmetricDS.Commun.h"
#include "platform/TextTrim.h"
#include "proc/uCommun.h"

namespace kova {
namespace {

// The match is exact and case-sensitive. A unit without a Type= line arrives here as an empty
// string and counts as known; text outside the list gives sNone.
TServiceType ServiceTypeOf(const std::string& type) {
  // Every kind of systemd service is a program of its own.
  for (const char* known :
       {"", "simple", "exec", "forking", "oneshot", "dbus", "notify", "notify-reload", "idle"})
    if (type == known) return TServiceType::Win32OwnProcess;
  return TServiceType::sNone;
}

std::string SystemMessage(int errorNumber) {
  char buffer[256];
  // The GNU strerror_r returns a pointer that need not point into buffer, so the returned pointer
  // is used; building the string copies the text before buffer goes out of scope.
  return strerror_r(errorNumber, buffer, sizeof buffer);
}

}  // namespace

void InitInfoSurService(TInfoSurService& info) { info = TInfoSurService{}; }

// The record is cleared before the lookup, so nothing from an earlier call survives an early
// return.
void GetServiceInfo(const std::string& serviceName, TInfoSurService& info) {
  InitInfoSurService(info);
  try {
    UnitReadResult read = ReadServiceUnit(serviceName);
    switch (read.outcome) {
      case UnitLookup::NoUnitFolder:
        info.ErrorMessage = "Erreur lors de la connexion au gestionnaire de services.";
        return;
      case UnitLookup::NotFound:
        info.ErrorMessage = "Le service \"" + serviceName + "\" n\u2019existe pas.";
        return;
      case UnitLookup::ReadError:
        // Exist together with a non-empty ErrorMessage tells a unit that is there but unreadable
        // from one that is absent.
        info.Exist = true;
        info.ErrorMessage = "Erreur lors de la récupération de la configuration du service \"" + serviceName +
                            "\". " + SystemMessage(read.errorNumber);
        return;
      case UnitLookup::Found:
        break;
    }
    const ServiceUnit& unit = read.unit;
    info.Exist = true;
    // ReadServiceUnit does not read the text of a masked unit, so there is nothing more to copy:
    // ServiceType stays sNone and the texts stay empty.
    if (unit.masked) {
      info.StartType = TStartType::Disabled;
      return;
    }
    info.ServiceType = ServiceTypeOf(unit.type);
    info.StartType = unit.enabled ? TStartType::AutoStart : TStartType::DemandStart;
    info.BinaryPathName = unit.execStart;
    info.ServiceStartName = unit.user;
    info.DisplayName = unit.description;
    // "a.service b.service" gives "a.service"; with a single name find returns npos and substr
    // keeps the whole text.
    info.Dependencies = unit.requires_.substr(0, unit.requires_.find(' '));
  } catch (...) {
    // Never raises: whatever was filled stays.
  }
}

bool RunElevatedAndWait(const std::string& aFile, const std::vector<std::string>& aParams,
                        const std::string& aFolder, bool aHide) {
  std::string program = aFile;
  // A relative path is fixed against the current folder of this process before another folder is
  // handed to the launch: "tools/x" under /srv becomes "/srv/tools/x". A bare name such as "x" is
  // left as it is.
  if (program.find('/') != std::string::npos && program.front() != '/') {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(program, ec);
    if (!ec) program = absolute.string();
  }
  std::string folder = IsBlank(aFolder, kSpaces) ? ProgramFolder(aFile) : aFolder;
  std::vector<std::string> params = aParams;
  if (::geteuid() != 0) {
    // sudo -n never asks: a command it would not run without a password fails
    // here, at once, instead of after the program has been started.
    std::vector<std::string> probe = {"-n", "-l", "--", program};
    // The arguments are part of the question because sudo rules can depend on them.
    probe.insert(probe.end(), aParams.begin(), aParams.end());
    std::string message;
    if (ExecAndWait("sudo", probe, false, folder, true, 100, message) != 0) {
      LogEnvError("Elevation", "Élévation refusée pour " + program + " : " + message);
      return false;
    }
    // The program has to enter the list before the variable is overwritten: "/srv/x" with "a"
    // becomes sudo -n -- /srv/x a. The "--" ends sudo's own options.
    params.insert(params.begin(), {"-n", "--", program});
    program = "sudo";
  }
  ProcessHandle handle = ShellLaunch(program, params, !aHide, folder);
  if (!handle.Valid()) {
    LogEnvError("Elevation", "Lancement impossible de " + program + " : " +
                                 ProcessStartErrorMessage(handle.Child.StartError()));
    return false;
  }
  WaitForProcess(handle, false, 200);
  return true;
}

}  // namespace kova
