// The range file server fails: down, answering 500, or stalling in the
// middle of the file or before any answer. A store whose generators cannot be
// reset is not shipped; the run ends (the transfer limits, lowered here, end
// a stalled transfer) with code 8; nothing of the store stays on disk and the
// central database is online.
#include "support/FaultRunFixture.h"

namespace kova::test {
namespace {

struct RangeCase {
  const char* name;
  const char* path;  // on the test HTTP server; empty: a port where nothing listens
};

class RangeFaultTest : public FaultRunFixture, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(RangeFaultTest, StoreIsNotShippedAndNothingIsLeft) {
  if (*GetParam().path == '\0') {
    BreakRangeServer();
  } else {
    box_.SetSetting("Recup", "RecupBaseURL", http_->Url(GetParam().path));
  }
  box_.SetSetting("Http", "HttpConnectTimeout", "5");
  box_.SetSetting("Http", "HttpLowSpeedTime", "3");

  EXPECT_EQ(Run("MAG02", "complet", 120), 8) << Output();
  EXPECT_NE(Output().find("Récupération des ID : [ERREUR]"), std::string::npos) << Output();
  EXPECT_TRUE(FtpFiles().empty());
  ExpectCleanCentral(false);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RangeFaultTest,
    ::testing::Values(RangeCase{"Down", ""}, RangeCase{"Status500", "status/500/maj/TALVERO/recupbase.ini"},
                      RangeCase{"HangsInTheBody", "hang/maj/TALVERO/recupbase.ini"},
                      RangeCase{"HangsBeforeAnswering", "hanghead/maj/TALVERO/recupbase.ini"}),
    [](const ::testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kova::test
