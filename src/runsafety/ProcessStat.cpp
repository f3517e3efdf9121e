#include "runsafety/ProcessStat.h"

#include <cstdlib>
#include <string>

#include "platform/FileUtil.h"

namespace kova {

bool ReadProcessStat(long pid, ProcessStat& stat) {
  std::string text;
  if (pid <= 0 || !ReadWholeFile("/proc/" + std::to_string(pid) + "/stat", text)) return false;
  // The command name (field 2) is in parentheses and may hold blanks and
  // parentheses: the fields after it begin after its last ')'.
  const size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return false;
  stat.state = text[close + 2];
  size_t pos = close + 1;
  for (int field = 3; field < 22; ++field) {
    pos = text.find(' ', pos + 1);
    if (pos == std::string::npos) return false;
  }
  stat.startTicks = std::strtoull(text.c_str() + pos + 1, nullptr, 10);
  return true;
}

unsigned long long ProcessStartTicks(long pid) {
  ProcessStat stat;
  return ReadProcessStat(pid, stat) ? stat.startTicks : 0;
}

bool IsZombie(long pid) {
  ProcessStat stat;
  return ReadProcessStat(pid, stat) && stat.state == 'Z';
}

}  // namespace kova
