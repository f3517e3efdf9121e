// The Qt window of the program. Built into the executable only.
#pragma once

#include <memory>

#include "app/MainView.h"

namespace kova {

// Creates the QApplication (once) and the window.
std::unique_ptr<IMainView> CreateQtView(int& argc, char** argv);

// Shows the window of a view made by CreateQtView, lets it paint, and saves
// a picture of it (PNG). False when the view is not a Qt view or saving fails.
bool SaveQtViewPicture(IMainView& view, const std::string& pngPath);
// Whether a close request would be granted by the window right now.
bool QtViewAcceptsClose(IMainView& view);
// The report the window shows ("" when it shows none).
std::string QtViewReportText(IMainView& view);

}  // namespace kova
