#include "app/MainSplit.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "app/FrmSplitMain.h"
#include "data/uDataMod.h"
#include "env/UWMI.h"
#include "log/uLog.h"

namespace kova {
namespace {

bool WantQt(const MainViewFactory& qtFactory) {
  if (!qtFactory) return false;
  const char* ui = std::getenv("KOVASPLIT_UI");
  std::string choice = ui ? ui : "";
  if (choice == "console") return false;
  if (choice == "qt") return true;
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (display && *display) || (wayland && *wayland);
}

}  // namespace

int RunKovaSplit(int argc, char** argv, const MainViewFactory& qtFactory) {
  std::vector<std::string> parameters(argv + 1, argv + argc);
  HostVGSE.Init();
  std::unique_ptr<IMainView> view = WantQt(qtFactory) ? qtFactory(argc, argv) : CreateConsoleView();
  DataMod();  // the data module exists before the window
  int exitCode = 9;
  {
    TFrmSplitMain form(*view);
    form.FormCreate(parameters);
    form.FormShow();
    view->Exec();
    exitCode = form.ExitCode();
  }
  // The logger's last entries go out now, while everything they use is
  // still alive (the exit handler would find it destroyed).
  GLog.Destroy();
  return exitCode;
}

}  // namespace kova
