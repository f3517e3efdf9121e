// The settings that choose the store archives' packer, as an operator may
// write them: what is taken, and what is refused with a warning and replaced
// by its default (the library for the packer).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "archive/StorePacker.h"
#include "platform/Settings.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

namespace kova::test {
namespace {

// A null packer or blockSize leaves that line out of the ini file, and a null verifyFull leaves
// the environment variable unset. The text "0" is different: it is a value that is read.
struct SettingsCase {
  const char* name;
  const char* packer;
  const char* blockSize;
  const char* verifyFull;
  bool useBlocks;
  std::uint32_t expectedBlockSize;
  bool expectedVerifyFull;
  size_t warnings;
};

// The members are built before the constructor body, so dir_ exists when its path is handed to the
// settings. The destructor body runs before the members go, so the override is cleared while the
// folder is still there.
class PackerSettingsTest : public ::testing::TestWithParam<SettingsCase> {
 protected:
  PackerSettingsTest() { SetProgramIniFileNameForTesting(dir_ / "kovasplit.ini"); }
  ~PackerSettingsTest() override { SetProgramIniFileNameForTesting(""); }
  TempDir dir_{"kovasettings"};
  ScopedEnv verifyFull_{"KOVASPLIT_VERIFYFULL", std::nullopt};
};

TEST_P(PackerSettingsTest, AreReadOrReplacedWithAWarning) {
  const SettingsCase& c = GetParam();
  std::string ini = "[Archive]\r\n";
  if (c.packer) ini += std::string("Packer=") + c.packer + "\r\n";
  if (c.blockSize) ini += std::string("BlockSize=") + c.blockSize + "\r\n";
  WriteFile(dir_ / "kovasplit.ini", ini);
  verifyFull_.Set(c.verifyFull ? std::optional<std::string>(c.verifyFull) : std::nullopt);

  const archive::PackerSettings settings = archive::ReadPackerSettings();
  EXPECT_EQ(settings.useBlocks, c.useBlocks);
  EXPECT_EQ(settings.blockSize, c.expectedBlockSize);
  EXPECT_EQ(settings.verifyFull, c.expectedVerifyFull);
  // The number of warnings is compared, not their wording; on a mismatch the warnings themselves
  // are printed.
  EXPECT_EQ(settings.warnings.size(), c.warnings) << ::testing::PrintToString(settings.warnings);
}

constexpr std::uint32_t k4M = 4u << 20;

// 1000000 is 64 * 15625, so no higher power of two divides it; 1048576 is 1 MiB and 134217728 is
// 128 MiB. "99999999999999999999" is above 2^64 - 1, about 1.8 * 10^19, so it does not fit in 64
// bits. "4M" and "maybe" are refused separately, hence two warnings.
INSTANTIATE_TEST_SUITE_P(
    Values, PackerSettingsTest,
    ::testing::Values(SettingsCase{"Defaults", nullptr, nullptr, nullptr, true, k4M, false, 0},
                      SettingsCase{"Library", "library", nullptr, "0", false, k4M, false, 0},
                      SettingsCase{"BlocksAnyCase", "Blocks", "1048576", "yes", true, 1u << 20, true, 0},
                      SettingsCase{"UnknownPackerUsesTheLibrary", "fast", nullptr, nullptr, false, k4M, false,
                                   1},
                      SettingsCase{"NotAMultipleOfThePage", nullptr, "1000000", nullptr, true, k4M, false, 1},
                      SettingsCase{"Zero", nullptr, "0", nullptr, true, k4M, false, 1},
                      SettingsCase{"TooLarge", nullptr, "134217728", nullptr, true, k4M, false, 1},
                      SettingsCase{"NotANumber", nullptr, "4M", "maybe", true, k4M, false, 2},
                      SettingsCase{"Huge", nullptr, "99999999999999999999", nullptr, true, k4M, false, 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kova::test
