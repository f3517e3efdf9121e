// The Qt window of the program. Built into the executable only.
#pragma once

#include <memory>

#include "app/MainView.h"

namespace kova {

// Creates the QApplication (once) and the window.
std::unique_ptr<IMainView> CreateQtView(int& argc, char** argv);

}  // namespace kova
