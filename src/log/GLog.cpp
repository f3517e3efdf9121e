// The program's logger and its flush at program end.
//
// GLog is a function-local static bound at static initialisation, so it
// exists before main runs. Its final phase must run while the helpers it uses
// (code page, settings) are still alive: the first Open registers an exit
// handler after those helpers are initialised, and exit handlers run before
// the destruction of everything initialised earlier. The destructor that runs
// later finds the logger already destroyed.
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
