// The program's entry: everything happens in the application shell.
#include "app/MainSplit.h"
#include "platform/CoreDumps.h"
#include "platform/Termination.h"
#include "split/RunJournal.h"

#ifdef KOVASPLIT_HAVE_QT
#include "app/qt/QtMainView.h"
#endif

int main(int argc, char** argv) {
  // Passwords are in this process's memory and environment from now on.
  kova::ForbidCoreDumps();
  // Before any thread starts: SIGTERM and SIGINT end the program, after the
  // central database is brought back online.
  kova::InstallTerminationHandling(kova::EndRunOnSignal);
#ifdef KOVASPLIT_HAVE_QT
  return kova::RunKovaSplit(argc, argv, kova::CreateQtView);
#else
  return kova::RunKovaSplit(argc, argv, nullptr);
#endif
}
