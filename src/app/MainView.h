// The window of the program, as the application shell sees it: one interface,
// two implementations (the Qt window and the console view), chosen at start.
// Parsing, checks and exit codes live outside both (TFrmSplitMain).
//
// Every method but RunOnUiThreadAndWait must be called on the window's thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/UiBridge.h"
#include "split/RunOutcome.h"

namespace kova {

class IMainView : public IUiBridge {
 public:
  // The three read-only fields: database, sender, mode (-1 none, 0 complet, 1 mini).
  virtual void ShowParameters(const std::string& base, const std::string& sender, SplitMode mode) = 0;
  virtual void SetStatus(const std::string& text) = 0;
  // Shows the progress bar and sets its position (0 to 100).
  virtual void SetProgress(int position) = 0;
  virtual void HideProgress() = 0;
  // The run report at the end of a run (one line per store and a total):
  // the console view prints it; the window shows it in its status area and
  // then closes only after a while (Window/ReportSeconds), or when the
  // operator closes it.
  virtual void ShowReport(const std::vector<std::string>& lines) = 0;
  // Greys or restores the close button; close requests also ask `closeQuery`.
  virtual void SetCloseEnabled(bool enabled) = 0;
  // `closeQuery` grants or refuses a close request; `onClose` runs once when
  // the window closes.
  virtual void SetCloseHandlers(std::function<bool()> closeQuery, std::function<void()> onClose) = 0;
  // Asks the window to close (subject to `closeQuery`).
  virtual void Close() = 0;
  // Runs the message loop until the window has closed.
  virtual void Exec() = 0;
};

// Creates the console view (status lines on stdout, "[ERREUR]" ones on stderr
// too when that is another file, a progress bar when stdout is a terminal).
std::unique_ptr<IMainView> CreateConsoleView();

// Creates the Qt window (loaded from its module, app/WindowModule.h); when
// there is none to be had, gives nullptr and says why in `whyNot`.
using MainViewFactory =
    std::function<std::unique_ptr<IMainView>(int& argc, char** argv, std::string& whyNot)>;

}  // namespace kova
