// The monitoring server fails: answering 500, closing without an answer, or
// answering only after the read limit (30 s). The run itself is not
// affected; the entries it could not deliver are kept in the storage file and
// delivered at the next start.
#include "support/FaultRunFixture.h"

namespace kova::test {
namespace {

struct MonitorCase {
  const char* name;
  const char* mode;  // of the monitoring receiver during the run
};

class MonitorFaultTest : public FaultRunFixture, public ::testing::WithParamInterface<MonitorCase> {};

TEST_P(MonitorFaultTest, EntriesAreKeptAndDeliveredAtTheNextStart) {
  receiver_.SetMode(GetParam().mode);
  EXPECT_EQ(Run("ALL", "mini"), 0) << Output();
  ASSERT_TRUE(FileExists(box_.StorageFile())) << Output();
  // At least the header record and one entry, 640 bytes each.
  EXPECT_GE(ReadFile(box_.StorageFile()).size(), 2 * 640u);

  MonitorReceiver later;
  box_.UseMonitor(later.Port());
  EXPECT_EQ(box_.Run({"ib=" + Central(), "sender=ALL", "mode=bad"}), 3) << box_.Output();
  ASSERT_TRUE(later.WaitForRequests(1));
  std::string bodies;
  for (const auto& request : later.Requests()) bodies += MonitorReceiver::Body(request);
  for (const char* entry :
       {"Lancement", "Mini split en cours... MAG01", "Mini split en cours... MAG10", "Fin Mini split"})
    EXPECT_NE(bodies.find(entry), std::string::npos) << entry << " not delivered: " << bodies;
  // Delivered entries leave the storage file.
  EXPECT_LT(FileExists(box_.StorageFile()) ? ReadFile(box_.StorageFile()).size() : 0, 2 * 640u);
  ExpectCleanCentral(true);
}

INSTANTIATE_TEST_SUITE_P(Faults, MonitorFaultTest,
                         ::testing::Values(MonitorCase{"Status500", "fail"},
                                           MonitorCase{"ClosesWithoutAnswer", "close"},
                                           MonitorCase{"AnswersAfterTheReadLimit", "delay:40"}),
                         [](const ::testing::TestParamInfo<MonitorCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kova::test
