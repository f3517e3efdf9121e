// The Qt window on the offscreen platform: layout, progress, refused close.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/qt/QtMainView.h"
#include "support/TestSupport.h"

namespace kova {
namespace {

TEST(QtMainViewTest, ShowsRunAndRefusesCloseWhileRunning) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int argc = 1;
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

  const char* shot = std::getenv("KOVASPLIT_SCREENSHOT");
  test::TempDir dir;
  std::string path = shot ? shot : dir / "window.png";
  ASSERT_TRUE(SaveQtViewPicture(*view, path));
  EXPECT_GT(test::ReadFile(path).size(), 1000u);

  EXPECT_FALSE(QtViewAcceptsClose(*view));
  view->Close();
  EXPECT_FALSE(closed);

  running = false;
  view->SetCloseEnabled(true);
  EXPECT_TRUE(QtViewAcceptsClose(*view));
}

}  // namespace
}  // namespace kova
