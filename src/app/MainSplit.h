// The application shell: command line, window or console view, run
// preparation and exit code.
#pragma once

#include <string>

#include "app/MainView.h"

namespace kova {

// Runs the program and returns its exit code. `qtFactory` creates the Qt
// window; it is used when set, a display is there (DISPLAY or
// WAYLAND_DISPLAY) or KOVASPLIT_UI=qt, and KOVASPLIT_UI is not "console";
// when it gives nullptr (no window module), the console view is used.
// "--version" as the only parameter prints the version and returns 0;
// "--help" or "-h" alone prints the usage text on the standard output and
// returns 0; neither logs, sends or writes anything else. A command line
// without exactly three parameters ends with 1 after the usage text on the
// standard error.
int RunKovaSplit(int argc, char** argv, const MainViewFactory& qtFactory);

// The last action of a program asked to end (Termination.h): the run's own
// (EndRunOnSignal: the central database back online first), then the run's
// JSON report (WriteRunReportOnSignal), then the logger delivers or stores
// what is left. Never throws.
void EndProgramOnSignal(int signalNumber) noexcept;

// The usage text: the three parameters, an example, the exit codes.
std::string UsageText();

}  // namespace kova
