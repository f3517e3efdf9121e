// The Qt window on the offscreen platform: layout, progress, refused close.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "app/qt/QtMainView.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

namespace kova {
namespace {

// The first handler reads `running` by reference, so the test switches from refusal to acceptance
// by changing the variable, without registering the handlers again.
TEST(QtMainViewTest, ShowsRunAndRefusesCloseWhileRunning) {
  test::ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
  int argc = 1;
  // Qt's application object needs argc and argv to stay valid as long as it lives, so they are
  // declared before the view and destroyed after it.
  char name[] = "kovasplit";
  char* argv[] = {name, nullptr};
  auto view = CreateQtView(argc, argv);
  bool running = true;
  bool closed = false;
  view->SetCloseHandlers([&] { return !running; }, [&] { closed = true; });
  view->ShowParameters("/srv/bases/DEMO.IB", "ALL", SplitMode::kComplet);
  view->SetCloseEnabled(false);
  view->SetProgress(40);
  view->SetStatus("Arrêt de la base et Copie de la base : [En Cours]");

  // With KOVASPLIT_SCREENSHOT set, the picture goes to that path and outlives the test; otherwise
  // it goes with the temporary folder.
  const char* shot = std::getenv("KOVASPLIT_SCREENSHOT");
  test::TempDir dir;
  std::string path = shot ? shot : dir / "window.png";
  ASSERT_TRUE(SaveQtViewPicture(*view, path));
  // The size only rules out an empty or stub picture; what the window shows is not compared.
  EXPECT_GT(test::ReadFile(path).size(), 1000u);

  EXPECT_FALSE(QtViewAcceptsClose(*view));
  view->Close();
  EXPECT_FALSE(closed);

  running = false;
  view->SetCloseEnabled(true);
  EXPECT_TRUE(QtViewAcceptsClose(*view));
}

// The report of the run stays on screen a while (Window/ReportSeconds) after
// the end of the run has asked the window to close.
TEST(QtMainViewTest, ReportStaysOnScreenBeforeTheWindowCloses) {
  test::ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
  // One second keeps the test short while still being long enough to measure.
  test::ScopedEnv reportSeconds("KOVASPLIT_REPORTSECONDS", "1");
  int argc = 1;
  char name[] = "kovasplit";
  char* argv[] = {name, nullptr};
  auto view = CreateQtView(argc, argv);
  bool closed = false;
  view->SetCloseHandlers([] { return true; }, [&] { closed = true; });
  view->SetStatus("Traitement Terminé avec Succès");
  view->ShowReport(
      {"Rapport - MAG01 : MAG01_20240102_030405.split, 1234 octets, compression 0,4 s, dépôt [OK]",
       "Rapport - total : 1 magasin(s), 1 expédié(s), durée 12,0 s, base centrale hors ligne 0,0 s"});
  EXPECT_EQ(QtViewReportText(*view),
            "Rapport - MAG01 : MAG01_20240102_030405.split, 1234 octets, compression 0,4 s, dépôt [OK]\n"
            "Rapport - total : 1 magasin(s), 1 expédié(s), durée 12,0 s, base centrale hors ligne 0,0 s\n");
  test::TempDir dir;
  ASSERT_TRUE(SaveQtViewPicture(*view, dir / "report.png"));

  const auto start = std::chrono::steady_clock::now();
  // Close only begins the wait here: the closed handler runs later, from the event loop that Exec
  // turns.
  view->Close();
  EXPECT_FALSE(closed);
  view->Exec();
  EXPECT_TRUE(closed);
  // The clock starts before Close, so the whole delay is measured; 900 ms instead of 1000 leaves
  // room for timer precision.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
}

}  // namespace
}  // namespace kova
