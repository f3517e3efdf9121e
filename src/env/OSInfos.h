// The host's operating system information, in the record and text forms the
// host inventory (TVGSE) reports. Threads: any; no shared state.
#pragma once

#include <string>

namespace kova {

// Operating system information, with the names and text forms of the WMI
// class Win32_OperatingSystem (OSArchitecture is not filled).
struct TOSInfos {
  std::string BuildNumber;
  std::string Caption;
  std::string CSDVersion;
  std::string CSName;
  std::string FreePhysicalMemory;
  std::string FreeSpaceInPagingFiles;
  std::string FreeVirtualMemory;
  std::string LastBootUptime;
  std::string LocalDateTime;
  std::string OSArchitecture;
  std::string Version;
};

// Every text empty.
void InitOSInfos(TOSInfos& infos);
// Fills the record from the host; a source that cannot be read leaves its
// fields empty. Never throws. On Linux:
//   Caption      PRETTY_NAME of /etc/os-release     Version    its VERSION_ID
//   BuildNumber  the kernel release (uname -r)      CSDVersion empty
//   CSName       the host name up to its first "."
//   FreePhysicalMemory     MemAvailable of /proc/meminfo, in kB
//   FreeSpaceInPagingFiles SwapFree, in kB
//   FreeVirtualMemory      MemAvailable + SwapFree, in kB
//   LastBootUptime, LocalDateTime  in the WMI form yyyymmddHHMMSS.mmmmmm+UUU
//                                  (UUU: offset from UTC in minutes, local time)
void GetOSInfos(TOSInfos& infos);

}  // namespace kova
