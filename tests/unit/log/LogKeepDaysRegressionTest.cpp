// A "logKeepDays" too large for the clock once made the clean-up of old log
// files delete every log file, today's included: the age limit overflowed
// and fell in the future. Such a value keeps every file.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/LogTestSupport.h"

namespace kova {
namespace {

TEST(LogKeepDaysRegression, HugeKeepDaysKeepsEveryFile) {
  for (const char* days : {"999999", "9999999", "2147483647", "100001"}) {
    SCOPED_TRACE(days);
    test::TestLogger logger;
    test::WriteFile(logger.ConfigFile(), std::string("[Log]\r\nlogKeepDays=") + days + "\r\n");
    logger->readIni("");
    logger->SetApp("KovaSplit");
    std::filesystem::create_directories(logger.LogFolder());
    const std::string today = logger.LogFolder() + "/log_KovaSplit__2024-03-02.log";
    test::WriteFile(today, "x");

    logger->cleanupLogFiles();
    EXPECT_TRUE(test::FileExists(today));
    EXPECT_EQ(logger->LastError(), "Ok");
  }
}

}  // namespace
}  // namespace kova
