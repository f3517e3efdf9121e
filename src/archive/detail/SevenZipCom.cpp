/*
 * Converts an entry's time into the library's two-part FILETIME, and an HRESULT into text for
 * error messages.
 */
#include "archive/detail/SevenZipCom.h"

#include <cstring>

namespace kova::archive::detail {

FileTime ToFileTime(const ArchiveTime& time) {
  // Ticks of 0x0000000100000002 give low 2 and high 1.
  return FileTime{static_cast<uint32_t>(time.ticks), static_cast<uint32_t>(time.ticks >> 32)};
}

std::string HresultText(HRESULT hr) {
  const auto code = static_cast<uint32_t>(hr);
  // HresultFromErrno(2) gives 0x88000002: the upper half marks an errno, the lower half gives back
  // 2.
  if ((code & 0xFFFF0000u) == 0x88000000u) {
    char buffer[256];
    return strerror_r(static_cast<int>(code & 0xFFFFu), buffer, sizeof buffer);
  }
  switch (hr) {
    case kOk:
      return "No error";
    case kFalse:
      return "Operation did not complete";
    case kNotImpl:
      return "Not implemented";
    case kNoInterface:
      return "No such interface";
    case kAbort:
      return "Operation aborted";
    case kFail:
      return "Unspecified error";
    case kInvalidArg:
      return "Invalid argument";
    case kOutOfMemory:
      return "Out of memory";
    default:
      break;
  }
  char text[32];
  std::snprintf(text, sizeof text, "Error 0x%08X", code);
  return text;
}

}  // namespace kova::archive::detail
