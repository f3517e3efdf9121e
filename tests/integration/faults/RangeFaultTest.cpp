// The range file server fails: down, answering 500, stalling in the middle
// of the file or before any answer, or sending more than the body limit
// (announced, or as a gzip bomb). The run's preflight downloads the file
// before anything is touched: the run ends (the transfer limits, lowered
// here, end a stalled transfer) with code 8 and a status that says why; no
// store is made or shipped, nothing stays on disk and the central database
// is online.
#include "support/FaultRunFixture.h"

namespace kova::test {
namespace {

struct RangeCase {
  const char* name;
  const char* path;    // on the test HTTP server; empty: a port where nothing listens
  const char* reason;  // in the status "Contrôle du fichier des plages : [ERREUR] non téléchargé : ..."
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
  // Larger than the range file (the limit is not met otherwise).
  if (std::string(GetParam().name) == "TooLarge") box_.SetSetting("Http", "MaxBody", "64");

  EXPECT_EQ(Run("MAG02", "complet", 120), 8) << Output();
  const size_t status = Output().find("Contrôle du fichier des plages : [ERREUR] non téléchargé : ");
  ASSERT_NE(status, std::string::npos) << Output();
  const std::string line = Output().substr(status, Output().find('\n', status) - status);
  EXPECT_NE(line.find(GetParam().reason), std::string::npos) << line;
  EXPECT_TRUE(FtpFiles().empty());
  ExpectCleanCentral(false);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RangeFaultTest,
    ::testing::Values(RangeCase{"Down", "", "HTTP HEAD"},
                      RangeCase{"Status500", "status/500/maj/TALVERO/recupbase.ini", "HTTP HEAD"},
                      RangeCase{"HangsInTheBody", "hang/maj/TALVERO/recupbase.ini", "HTTP GET"},
                      RangeCase{"HangsBeforeAnswering", "hanghead/maj/TALVERO/recupbase.ini", "HTTP HEAD"},
                      RangeCase{"TooLarge", "maj/TALVERO/recupbase.ini",
                                "body larger than 64 bytes once decoded (setting Http/MaxBody)"},
                      RangeCase{"GzipBomb", "bomb/67108864",
                                "body larger than 16777216 bytes once decoded (setting Http/MaxBody)"}),
    [](const ::testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kova::test
