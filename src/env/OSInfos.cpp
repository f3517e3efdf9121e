// GetOSInfos on Linux: /etc/os-release, /proc/meminfo, /proc/uptime, uname
// and the host name, in the fields and text forms of Win32_OperatingSystem.
#include "env/OSInfos.h"

#include <sys/utsname.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "env/SymmetricDS.Commun.h"
#include "env/UWMI.h"
#include "platform/FileUtil.h"

namespace kova {
namespace {

// Value of KEY=value in os-release syntax (optional quotes removed).
std::string OsReleaseValue(const std::string& text, const std::string& key) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? text.size() : end + 1;
    // Matching from the line start with the "=" included keeps "VERSION_ID" apart from "VERSION",
    // and "ID" from both.
    if (line.compare(0, key.size() + 1, key + "=") != 0) continue;
    std::string value = line.substr(key.size() + 1);
    // The size test keeps a value that is a single quote character from counting as its own
    // closing quote.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return value;
  }
  return "";
}

// The kB figure of a /proc/meminfo line, or -1.
long long MemInfoKb(const std::string& text, const std::string& key) {
  // The leading line break ties the key to a line start. The first line has none before it, so it
  // is tested separately; in both cases pos ends on the key's first letter.
  size_t pos = text.find("\n" + key + ":");
  if (pos == std::string::npos) {
    if (text.compare(0, key.size() + 1, key + ":") != 0) return -1;
    pos = 0;
  } else {
    pos += 1;
  }
  long long value = -1;
  // The conversion skips the padding and stops before the unit: "SwapFree:   2048 kB" gives 2048.
  if (std::sscanf(text.c_str() + pos + key.size() + 1, "%lld", &value) != 1) return -1;
  return value;
}

// CIM_DATETIME: yyyymmddHHMMSS.mmmmmm followed by the signed offset from UTC
// in minutes on three digits.
std::string CimDateTime(time_t seconds, long microseconds) {
  struct tm local {};
  if (!localtime_r(&seconds, &local)) return "";
  // The offset is in whole minutes, and its sign is printed apart so that the padding applies to
  // the digits: two hours east gives +120, half an hour west -030.
  long offset = local.tm_gmtoff / 60;
  char text[96];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d.%06ld%c%03ld", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, microseconds,
                offset < 0 ? '-' : '+', offset < 0 ? -offset : offset);
  return text;
}

}  // namespace

void InitOSInfos(TOSInfos& infos) { infos = TOSInfos{}; }

void GetOSInfos(TOSInfos& infos) {
  // Cleared first, so a reused record keeps no old value when a source below cannot be read.
  InitOSInfos(infos);
  std::string text;
  // The second path is read only when the first fails.
  if (ReadWholeFile("/etc/os-release", text) || ReadWholeFile("/usr/lib/os-release", text)) {
    infos.Caption = OsReleaseValue(text, "PRETTY_NAME");
    infos.Version = OsReleaseValue(text, "VERSION_ID");
  }
  struct utsname names {};
  if (::uname(&names) == 0) infos.BuildNumber = names.release;
  infos.CSName = GetLocalComputerName();
  if (ReadWholeFile("/proc/meminfo", text)) {
    // Each figure is tested on its own, since -1 marks a missing line; the sum is written only
    // when both are known, so that marker does not enter it.
    long long available = MemInfoKb(text, "MemAvailable");
    long long swapFree = MemInfoKb(text, "SwapFree");
    if (available >= 0) infos.FreePhysicalMemory = std::to_string(available);
    if (swapFree >= 0) infos.FreeSpaceInPagingFiles = std::to_string(swapFree);
    if (available >= 0 && swapFree >= 0) infos.FreeVirtualMemory = std::to_string(available + swapFree);
  }
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // Nanoseconds divided by 1000 stay within 0 to 999999, which fits the six-digit fraction.
  infos.LocalDateTime = CimDateTime(now.tv_sec, now.tv_nsec / 1000);
  double uptime = 0;
  if (ReadWholeFile("/proc/uptime", text) && std::sscanf(text.c_str(), "%lf", &uptime) == 1) {
    // Boot time is the present minus the uptime, from the same clock reading as LocalDateTime.
    // Working in whole microseconds takes care of the borrow: 100.25 s minus 40.5 s is 59750000,
    // split into 59 s and 750000 microseconds.
    long long bootMicros = static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000 -
                           static_cast<long long>(uptime * 1e6);
    infos.LastBootUptime = CimDateTime(static_cast<time_t>(bootMicros / 1000000), bootMicros % 1000000);
  }
}

}  // namespace kova
