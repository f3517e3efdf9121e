// The window module as the program loads it (app/WindowModule.h): the
// build's kovasplit-window.so makes a window on the offscreen platform; a
// module that is missing, that every account may replace, that is no
// window module or one of another version gives no window and says why.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/WindowModule.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

namespace kova {
namespace {

const std::string kBuiltModule = std::string(KOVASPLIT_BINARY_DIR) + "/kovasplit-window.so";

// `name` takes exactly 10 bytes, nine letters and the final zero. argv points into the object
// itself, so a copy would still point at the original's name: use it in place.
struct Arguments {
  int argc = 1;
  char name[10] = "kovasplit";
  char* argv[2] = {name, nullptr};
};

TEST(WindowModuleTest, TheBuiltModuleMakesAWindowThatCloses) {
  test::ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
  Arguments args;
  // Starting from a text proves that a successful load empties the reason; an empty start would
  // pass even if it were never touched.
  std::string whyNot = "not cleared";
  std::unique_ptr<IMainView> view = LoadWindowView(kBuiltModule, args.argc, args.argv, whyNot);
  ASSERT_TRUE(view) << whyNot;
  EXPECT_EQ(whyNot, "");
  bool closed = false;
  view->SetCloseHandlers([] { return true; }, [&] { closed = true; });
  view->ShowParameters("/srv/bases/DEMO.IB", "ALL", SplitMode::kMini);
  view->SetStatus("Traitement Terminé avec Succès");
  view->Close();
  view->Exec();
  EXPECT_TRUE(closed);
}

TEST(WindowModuleTest, AMissingModuleGivesNoWindow) {
  test::TempDir dir;
  Arguments args;
  std::string whyNot;
  EXPECT_FALSE(LoadWindowView(dir / "kovasplit-window.so", args.argc, args.argv, whyNot));
  // The whole message is compared: the module's path followed by " absent".
  EXPECT_EQ(whyNot, dir / "kovasplit-window.so absent");
}

TEST(WindowModuleTest, AModuleEveryAccountMayReplaceIsRefused) {
  test::TempDir dir;
  const std::string folder = dir / "modules";
  std::filesystem::create_directory(folder);
  // A separate chmod is needed because the umask would trim the mode given at creation. Only the
  // folder is opened: whoever may write in it can replace the module, whatever the file's own
  // mode.
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  const std::string module = folder + "/kovasplit-window.so";
  // The module copied is the one that loads in the first test, so its contents give no other
  // ground for refusal.
  std::filesystem::copy_file(kBuiltModule, module);
  Arguments args;
  std::string whyNot;
  EXPECT_FALSE(LoadWindowView(module, args.argc, args.argv, whyNot));
  EXPECT_NE(whyNot.find("modifiable par tous les comptes"), std::string::npos) << whyNot;
  EXPECT_NE(whyNot.find("refusé"), std::string::npos) << whyNot;
}

TEST(WindowModuleTest, AFileThatIsNoWindowModuleGivesNoWindow) {
  test::TempDir dir;
  Arguments args;
  std::string whyNot;
  // This file fails at the loading step itself, before any of the window's functions can be looked
  // up.
  test::WriteFile(dir / "text.so", "not a library");
  EXPECT_FALSE(LoadWindowView(dir / "text.so", args.argc, args.argv, whyNot));
  EXPECT_NE(whyNot.find("chargement de " + (dir / "text.so") + " impossible"), std::string::npos) << whyNot;
  // A library, but not the window's.
  const std::string other = dir / "libz.so";
  // zlib is a real shared library, so it gets past loading and fails for lack of the window's
  // functions. The path is that of Debian-style x86-64 systems; copy_file throws where it does not
  // exist.
  std::filesystem::copy_file("/usr/lib/x86_64-linux-gnu/libz.so.1", other);
  EXPECT_FALSE(LoadWindowView(other, args.argc, args.argv, whyNot));
  EXPECT_EQ(whyNot, other + " n'est pas un module de fenêtre de KovaSplit");
}

TEST(WindowModuleTest, AModuleOfAnotherVersionIsNotUsed) {
  Arguments args;
  std::string whyNot;
  // The version and the ABI in the message are those the other module reports, "0.0-other" and
  // 999. The check stops before the program's own version, so a new release does not break it.
  EXPECT_FALSE(LoadWindowView(KOVASPLIT_OTHER_VERSION_WINDOW, args.argc, args.argv, whyNot));
  EXPECT_NE(whyNot.find("est de la version 0.0-other (ABI 999), le programme de la version "),
            std::string::npos)
      << whyNot;
}

}  // namespace
}  // namespace kova
