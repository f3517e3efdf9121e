/*
 * Reads the kernel's I/O counters for the process or the calling thread from procfs, and adds to
 * the thread's figure what other threads charged to its thread-local counter.
 */
#include "platform/ProcessIo.h"

#include <cstdio>
#include <cstring>

namespace kova {

namespace {

long long WriteBytesOf(const char* path) noexcept {
  std::FILE* file = std::fopen(path, "re");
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

}  // namespace

long long ProcessBytesWritten() noexcept { return WriteBytesOf("/proc/self/io"); }

long long ThreadBytesWritten() noexcept {
  const long long own = WriteBytesOf("/proc/thread-self/io");
  // A failed read stays -1; adding the charged bytes would turn it into a plausible count.
  return own < 0 ? own : own + WritesOfThisThread().load();
}

std::atomic<long long>& WritesOfThisThread() noexcept {
  thread_local std::atomic<long long> written{0};
  return written;
}

}  // namespace kova
