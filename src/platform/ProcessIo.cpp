#include "platform/ProcessIo.h"

#include <cstdio>
#include <cstring>

namespace kova {

long long ProcessBytesWritten() noexcept {
  std::FILE* file = std::fopen("/proc/self/io", "re");
  if (!file) return -1;
  long long bytes = -1;
  char line[128];
  while (std::fgets(line, sizeof line, file)) {
    long long value = 0;
    if (std::sscanf(line, "write_bytes: %lld", &value) == 1) {
      bytes = value;
      break;
    }
  }
  std::fclose(file);
  return bytes;
}

}  // namespace kova
