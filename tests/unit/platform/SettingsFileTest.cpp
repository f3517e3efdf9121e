// Which settings file the program reads: the one beside the executable when
// it exists, else the system one when it exists.
#include <gtest/gtest.h>

#include "platform/Settings.h"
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

}  // namespace
}  // namespace kova
