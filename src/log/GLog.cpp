// The program's logger and its flush at program end.
//
// GLog is a function-local static bound at static initialisation, so it
// exists before main runs. Its final phase must run while the helpers it uses
// (code page, settings) are still alive: the program ends it before main
// returns. The exit handler registered by the first Open covers the other
// ways out (exit() anywhere); helpers first used after that registration are
// destroyed before it runs, so the ones the final phase needs are never
// destroyed. The destructor that runs later finds the logger already
// destroyed.
#include <cstdlib>
#include <mutex>

#include "log/uLog.h"

namespace kova {
namespace {

TLog& Instance() {
  static TLog log;
  return log;
}

void FlushAtExit() { Instance().Destroy(); }

}  // namespace

TLog& GLog = Instance();

void RegisterExitFlush(TLog& log) {
  static std::once_flag once;
  if (&log != &Instance()) return;
  std::call_once(once, [] { std::atexit(FlushAtExit); });
}

}  // namespace kova
