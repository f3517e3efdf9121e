// A test's environment change never outlives it: what was set is set again,
// what was unset is unset again.
#include "support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kova::test {
namespace {

std::optional<std::string> Get(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(ScopedEnvTest, TheVariableIsPutBackAsItWas) {
  const char* const kName = "KOVASPLIT_SCOPEDENVTEST";
  for (const std::optional<std::string>& before :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScopedEnv outer(kName, before);
    {
      ScopedEnv env(kName, "first");
      EXPECT_EQ(Get(kName), "first");
      env.Set(std::nullopt);
      EXPECT_EQ(Get(kName), std::nullopt);
      env.Set("second");
      EXPECT_EQ(Get(kName), "second");
      env.Restore();
      EXPECT_EQ(Get(kName), before);
      env.Set("third");
    }
    EXPECT_EQ(Get(kName), before);
  }
  EXPECT_EQ(Get(kName), std::nullopt);
}

}  // namespace
}  // namespace kova::test
