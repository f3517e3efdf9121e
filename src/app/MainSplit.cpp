/*
 * Carries the program from its command line to its exit code. Version and help requests are
 * answered first, before the host is initialised. A command line that starts with --status goes to
 * RunStatusCommand, which works without a window; whatever is left is handed to TFrmSplitMain on a
 * Qt window or a console view. Both of these paths call DataMod() beforehand and destroy the
 * logger before they return, so nothing may be logged after that point. A separate function does
 * the closing work when a signal ends the program.
 */
#include "app/MainSplit.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/FrmSplitMain.h"
#include "app/StoreStatus.h"
#include "data/uDataMod.h"
#include "env/UWMI.h"
#include "log/uLog.h"
#include "runsafety/EndOnSignal.h"
#include "split/RunReport.h"

namespace kova {
namespace {

// An empty factory settles the matter first, so KOVASPLIT_UI=qt cannot ask for a window that
// nothing is able to create. An unset variable, or a value other than console and qt, falls
// through to the display test.
bool WantQt(const MainViewFactory& qtFactory) {
  if (!qtFactory) return false;
  const char* ui = std::getenv("KOVASPLIT_UI");
  std::string choice = ui ? ui : "";
  if (choice == "console") return false;
  if (choice == "qt") return true;
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // A variable that is set but empty counts as no display.
  return (display && *display) || (wayland && *wayland);
}

}  // namespace

std::string UsageText() {
  return "Usage : kovasplit ib=<base centrale> sender=<magasin|ALL> mode=<complet|mini>\n"
         "  ib      le fichier de la base centrale du dossier\n"
         "  sender  le nom d'envoi (BAS_SENDER) d'un magasin, ou ALL pour tous les magasins\n"
         "  mode    complet (une base par magasin) ou mini (les lignes de paramètres seules)\n"
         "Exemple : kovasplit ib=/srv/bases/DOSSIER.IB sender=ALL mode=complet\n"
         "Codes de sortie :\n"
         "  0  terminé sans erreur\n"
         "  1  il ne faut que ces trois paramètres\n"
         "  2  le fichier nommé par ib n'existe pas\n"
         "  3  mode absent, ou ni mini ni complet\n"
         "  4  aucun service de réplication ne sert la base\n"
         "  5  sender n'est ni ALL ni un magasin du catalogue\n"
         "  8  terminé, au moins une étape en erreur\n"
         "  9  erreur en préparant l'exécution\n"
         "  128+n  arrêté par le signal n\n"
         "kovasplit --check ib=<base> sender=<magasin|ALL> mode=<complet|mini> contrôle\n"
         "  l'installation sans rien modifier (une ligne [OK], [ATTENTION] ou [ERREUR] par\n"
         "  contrôle ; 0 si aucun contrôle n'est en erreur, 8 sinon, les autres codes comme ci-dessus).\n"
         "kovasplit --status ib=<base> [sender=<magasin|ALL>] dit pour chaque magasin s'il réplique\n"
         "  depuis sa préparation, sans rien modifier (une ligne par magasin : jamais préparé,\n"
         "  en attente d'inscription, inscrit, aucun lot, réplique, en erreur ou silencieux ;\n"
         "  0 si tous répliquent sans perte connue, 8 sinon, 1, 2, 5 et 9 comme ci-dessus).\n"
         "kovasplit --version affiche la version, kovasplit --help ce texte.\n";
}

void EndProgramOnSignal(int signalNumber) noexcept {
  // The result goes into the report written next, so these two calls cannot change places.
  const bool stillOffline = EndRunOnSignal(signalNumber);
  const std::string report = WriteRunReportOnSignal(signalNumber, stillOffline);
  // An exception that left this noexcept function would call std::terminate; the catch keeps a
  // failed log call from doing that.
  try {
    if (!report.empty()) {
      // Printed and flushed before it is logged, so the report is already on stderr if the logger
      // throws.
      std::fprintf(stderr, "%s\n", report.c_str());
      std::fflush(stderr);
      GLog.Log("KovaSplit", "Rapport", report,
               report.find("[ERREUR]") == std::string::npos ? logInfo : logError, true, 0, ltLocal);
    }
    GLog.Destroy();
  } catch (...) {
    // The process ends all the same.
  }
}

int RunKovaSplit(int argc, char** argv, const MainViewFactory& qtFactory) {
  // Leaves out the program name, so argc must be at least 1.
  std::vector<std::string> parameters(argv + 1, argv + argc);
  // Only alone: a caller's three parameters never reach this. Neither
  // touches the logger, the settings or a file.
  if (parameters.size() == 1 && parameters[0] == "--version") {
#ifndef KOVASPLIT_VERSION
#define KOVASPLIT_VERSION "0"
#endif
    std::printf("kovasplit %s\n", KOVASPLIT_VERSION);
    return 0;
  }
  if (parameters.size() == 1 && (parameters[0] == "--help" || parameters[0] == "-h")) {
    std::fputs(UsageText().c_str(), stdout);
    // Buffered text may fail to go out only at the flush, so the flush decides the exit code.
    return std::fflush(stdout) == 0 ? 0 : ToInt(ExitCode::kParameterCount);
  }
  HostVGSE.Init();
  if (!parameters.empty() && parameters[0] == "--status") {
    DataMod();
    const int code = RunStatusCommand(std::vector<std::string>(parameters.begin() + 1, parameters.end()));
    if (code == ToInt(ExitCode::kParameterCount)) std::fputs(UsageText().c_str(), stderr);
    GLog.Destroy();
    return code;
  }
  std::unique_ptr<IMainView> view;
  std::string noWindow;  // why a window asked for is not there
  if (WantQt(qtFactory)) {
    view = qtFactory(argc, argv, noWindow);
    // noWindow also serves as the flag for the warning below. A factory that gives no reason still
    // gets a text here, or the change to the console view would go unlogged.
    if (!view && noWindow.empty()) noWindow = "pas de module de fenêtre";
  }
  // Taken before the console view is created: after the next line `view` is set in either case.
  const bool window = view != nullptr;
  if (!view) view = CreateConsoleView();
  DataMod();  // the data module exists before the window
  int exitCode = ToInt(ExitCode::kPreparationError);
  {
    // The form refers to the view, which is declared outside this block and so outlives it. The
    // block itself ends the form before GLog.Destroy(), while its destructor can still log.
    TFrmSplitMain form(*view);
    form.FormCreate(parameters);
    // The log is open now.
    if (!noWindow.empty())
      GLog.Log("KovaSplit", "", "", "Fenetre", "Fenêtre indisponible (" + noWindow + ") : vue console",
               logWarning, true, 0, ltLocal);
    form.FormShow();
    view->Exec();
    exitCode = form.ExitCode();
    // The console view has printed it already; a window's text is gone
    // with it, and a calling script keeps only what reaches a stream.
    if (window && exitCode != 0 && !form.PreparationError().empty()) {
      std::fprintf(stderr, "%s\n", form.PreparationError().c_str());
      std::fflush(stderr);
    }
  }
  if (exitCode == ToInt(ExitCode::kParameterCount)) std::fputs(UsageText().c_str(), stderr);
  // The logger's last entries go out now, while everything they use is
  // still alive (the exit handler would find it destroyed).
  GLog.Destroy();
  return exitCode;
}

}  // namespace kova
