// The application shell: command line, window or console view, run
// preparation and exit code.
#pragma once

#include "app/MainView.h"

namespace kova {

// Runs the program and returns its exit code. `qtFactory` creates the Qt
// window; it is used when set, a display is there (DISPLAY or
// WAYLAND_DISPLAY) or KOVASPLIT_UI=qt, and KOVASPLIT_UI is not "console".
int RunKovaSplit(int argc, char** argv, const MainViewFactory& qtFactory);

}  // namespace kova
