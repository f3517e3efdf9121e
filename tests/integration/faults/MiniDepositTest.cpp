// The mini split's milestones on the monitoring server: a store whose
// deposit failed or came out short is reported at error level, never as
// done.
#include <signal.h>

#include "support/FaultRunFixture.h"

namespace kova::test {
namespace {

struct DepositCase {
  const char* name;
  bool down;  // else the server keeps half of each file
};

class MiniDepositTest : public FaultRunFixture, public ::testing::WithParamInterface<DepositCase> {
 protected:
  // The levels of the monitoring entries whose value is `value`, in order.
  std::vector<int> LevelsOf(const std::string& value) const {
    const std::string bodies = MonitorBodies();
    const std::string key = "\"val\":\"" + value + "\"";
    std::vector<int> levels;
    for (size_t at = bodies.find(key); at != std::string::npos; at = bodies.find(key, at + 1)) {
      const size_t level = bodies.find("\"lvl\":", at);
      if (level != std::string::npos && level < bodies.find('}', at))
        levels.push_back(std::stoi(bodies.substr(level + 6)));
    }
    return levels;
  }

  TempDir shortRoot_{"ftpshort"};
  std::unique_ptr<FtpServer> short_;
};

TEST_P(MiniDepositTest, FailedDepositIsNotReportedAsDone) {
  if (GetParam().down) {
    // The server goes down after the run's preflight has reached it.
    EXPECT_EQ(RunHeldAfter(
                  "Contrôle des magasins", [this](int) { ::kill(ftp_.Pid(), SIGKILL); }, "MAG02", "mini"),
              8)
        << Output();
  } else {
    short_ = std::make_unique<FtpServer>(shortRoot_.Path(), FtpServer::Options{.truncateUploads = true});
    box_.SetSetting("FTP", "Port", std::to_string(short_->Port()));
    EXPECT_EQ(Run("MAG02", "mini"), 8) << Output();
  }
  ASSERT_TRUE(receiver_.WaitForRequests(1));
  EXPECT_EQ(LevelsOf("Mini split en cours... MAG02"), (std::vector<int>{4, 6})) << MonitorBodies();
  EXPECT_EQ(MonitorBodies().find(" OK MAG02\""), std::string::npos) << MonitorBodies();
}

INSTANTIATE_TEST_SUITE_P(Deposits, MiniDepositTest,
                         ::testing::Values(DepositCase{"ServerDown", true}, DepositCase{"ShortFile", false}),
                         [](const ::testing::TestParamInfo<DepositCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kova::test
