// The program's entry: everything happens in the application shell.
#include <malloc.h>

#include "app/MainSplit.h"
#include "app/WindowModule.h"
#include "data/FDConnection.h"
#include "platform/CoreDumps.h"
#include "platform/Termination.h"

int main(int argc, char** argv) {
  // Passwords are in this process's memory and environment from now on.
  kova::ForbidCoreDumps();
  // A complete split's threads (the stores' maker, the packer's workers, the
  // upload, the 7-Zip library's decoders) each take buffers of megabytes.
  // With a heap per thread, as glibc gives up to eight per core, what one
  // thread freed stays mapped beside the others' peaks; two heaps shared by
  // all keep the peak lower at the same speed.
  mallopt(M_ARENA_MAX, 2);
  // Before any thread starts: SIGTERM and SIGINT end the program, after the
  // central database is brought back online.
  kova::InstallTerminationHandling(kova::EndProgramOnSignal);
  // The window, when asked for, comes from its module (package kovasplit-window).
  const int code = kova::RunKovaSplit(argc, argv, kova::CreateWindowFromModule);
  // Everything the run wrote is closed by now, the log delivered. With no
  // attachment left, the database client library's teardown at exit has
  // nothing to end, yet it sleeps 50 ms (in fb_shutdown): the process ends
  // without the libraries' teardown. With one left, the library detaches it.
  if (kova::OpenAttachments() == 0) kova::EndProcessNow(code);
  return code;
}
