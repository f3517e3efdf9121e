// The application shell: command line, window or console view, run preparation
// and exit code.
#pragma once

namespace kova {

// Runs the program and returns its exit code.
int RunKovaSplit(int argc, char** argv);

}  // namespace kova
