// Which settings file the program reads: the one beside the executable when
// it exists, else the system one when it exists; whether the archives'
// password it gives reaches 7-Zip as it was typed.
#include <gtest/gtest.h>

#include <optional>

#include "platform/CodePage.h"
#include "platform/Settings.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

namespace kova {
namespace {

TEST(SettingsFileTest, BesideTheExecutableFirstThenTheSystemOne) {
  test::TempDir dir;
  const std::string beside = dir / "kovasplit.ini";
  const std::string system = dir / "etc.ini";
  struct Case {
    const char* name;
    bool besideExists;
    bool systemExists;
    std::string chosen;
  };
  const Case cases[] = {
      {"both", true, true, beside},
      {"beside only", true, false, beside},
      {"system only", false, true, system},
      {"neither", false, false, beside},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(beside.c_str());
    std::remove(system.c_str());
    if (c.besideExists) test::WriteFile(beside, "");
    if (c.systemExists) test::WriteFile(system, "");
    EXPECT_EQ(ChooseSettingsFile(beside, system), c.chosen);
  }
}

// The password from the environment is taken as it is, from the settings
// file as the file's encoding reads it: bytes that are no character stop the
// run, a value beyond ASCII read in the ANSI code page is warned about. No
// line holds the password.
TEST(SettingsFileTest, AnArchivePasswordThatIsNotTextIsRefused) {
  test::TempDir dir;
  const std::string ini = dir / "kovasplit.ini";
  SetProgramIniFileNameForTesting(ini);
  SetAnsiCodePageName("WINDOWS-1252");
  struct Case {
    const char* name;
    std::optional<std::string> variable;
    std::optional<std::string> file;  // the whole settings file
    std::string refusal;              // in the refusal; empty: none
    std::string warning;              // in the warning; empty: none
    std::string password;             // never in either
  };
  const std::string key = "[Archive]\r\nArchivePassword=";
  const auto utf16Le = [](const std::string& ascii) {
    std::string units;
    for (char c : ascii) units += {c, '\0'};
    return units;
  };
  // "x", a lone high surrogate, "y".
  const std::string lone =
      std::string("\xFF\xFE", 2) + utf16Le(key + "x") + std::string("\x00\xD8", 2) + utf16Le("y");
  const Case cases[] = {
      {"variable, not UTF-8", "p\xE9\xE9ss", key + "plain", "KOVASPLIT_ARCHIVEPASSWORD", "", "p\xE9\xE9ss"},
      {"variable, UTF-8", "p\xC3\xA9ss", key + "\xEF\xBB\xBFx\xFF", "", "", "p\xC3\xA9ss"},
      {"variable, empty", "", std::nullopt, "", "", "\x01"},
      {"file, ASCII", std::nullopt, key + "Arc%9vault", "", "", "Arc%9vault"},
      {"file without a mark, beyond ASCII", std::nullopt, key + "p\xE9ss", "", ini, "p\xC3\xA9ss"},
      {"file marked UTF-8", std::nullopt, "\xEF\xBB\xBF" + key + "p\xC3\xA9ss", "", "", "p\xC3\xA9ss"},
      {"file marked UTF-8, not UTF-8", std::nullopt, "\xEF\xBB\xBF" + key + "p\xE9ss", ini, "", "p\xE9ss"},
      {"file marked UTF-16, lone surrogate", std::nullopt, lone, "UTF-16", "", "x\xEF\xBF\xBDy"},
      {"file without the key", std::nullopt, "[Archive]\r\nPacker=blocks", "", "", "vu%dar4p"},
      {"no file", std::nullopt, std::nullopt, "", "", "vu%dar4p"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedEnv variable("KOVASPLIT_ARCHIVEPASSWORD", c.variable);
    std::remove(ini.c_str());
    if (c.file) test::WriteFile(ini, *c.file);
    const ArchivePasswordCheck check = CheckArchivePassword();
    if (c.refusal.empty()) {
      EXPECT_EQ(check.refusal, "");
    } else {
      EXPECT_NE(check.refusal.find("Mot de passe des archives refusé"), std::string::npos) << check.refusal;
      EXPECT_NE(check.refusal.find(c.refusal), std::string::npos) << check.refusal;
    }
    if (c.warning.empty()) {
      EXPECT_EQ(check.warning, "");
    } else {
      EXPECT_NE(check.warning.find(c.warning), std::string::npos) << check.warning;
      EXPECT_NE(check.warning.find("WINDOWS-1252"), std::string::npos) << check.warning;
    }
    EXPECT_EQ(check.refusal.find(c.password), std::string::npos);
    EXPECT_EQ(check.warning.find(c.password), std::string::npos);
  }
  SetAnsiCodePageName("");
  SetProgramIniFileNameForTesting("");
}

}  // namespace
}  // namespace kova
