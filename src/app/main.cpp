// The program's entry: everything happens in the application shell.
#include "app/MainSplit.h"
#include "app/WindowModule.h"
#include "platform/CoreDumps.h"
#include "platform/Termination.h"

int main(int argc, char** argv) {
  // Passwords are in this process's memory and environment from now on.
  kova::ForbidCoreDumps();
  // Before any thread starts: SIGTERM and SIGINT end the program, after the
  // central database is brought back online.
  kova::InstallTerminationHandling(kova::EndProgramOnSignal);
  // The window, when asked for, comes from its module (package kovasplit-window).
  return kova::RunKovaSplit(argc, argv, kova::CreateWindowFromModule);
}
