// The configuration of a service (a systemd unit on this platform) and the
// start of a program with administrator rights.
//
// Threads: any; no shared state. Failures: nothing is thrown; the outcome is
// in the record or the returned value.
#pragma once

#include <string>
#include <vector>

namespace kova {

enum class TServiceType { sNone, FileSystemDriver, KernelDriver, Win32OwnProcess, Win32ShareProcess };
enum class TStartType { tNone, AutoStart, BootStart, DemandStart, Disabled, SystemStart };
enum class TErrorControl { eNone, ErrorCritical, ErrorIgnore, ErrorNormal, ErrorSevere };

// Configuration of one service (a systemd unit on this platform).
struct TInfoSurService {
  bool Exist = false;
  std::string ErrorMessage;
  TServiceType ServiceType = TServiceType::sNone;
  TStartType StartType = TStartType::tNone;
  TErrorControl ErrorControl = TErrorControl::eNone;
  std::string BinaryPathName;
  std::string LoadOrderGroup;
  int TagId = 0;
  std::string Dependencies;
  std::string ServiceStartName;
  std::string DisplayName;
};

// Clears the record: Exist false, texts empty, enumerations at their first
// value, TagId 0.
void InitInfoSurService(TInfoSurService& info);
// Fills the record from the unit file "<name>.service" found first in the
// unit search path (setting Services/UnitPath): ExecStart, Description, User,
// the first name of Requires, Type, and the enablement (masked: Disabled;
// linked from a *.wants folder of the first folder of the path, by default
// /etc/systemd/system: AutoStart; otherwise DemandStart). Never throws; the
// outcome is in Exist and ErrorMessage.
void GetServiceInfo(const std::string& serviceName, TInfoSurService& info);

// Runs a program with administrator rights and waits until it has ended:
// directly when this process is root, otherwise through "sudo -n --", after
// checking with "sudo -n -l" that sudo would run it without asking, so that a
// refused elevation fails at once. True when the program could be started;
// its exit code is not examined.
bool RunElevatedAndWait(const std::string& aFile, const std::vector<std::string>& aParams,
                        const std::string& aFolder, bool aHide);

}  // namespace kova
