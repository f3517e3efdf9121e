// The database server stops serving a store's database in the middle of that
// store: when the store's identifier recovery asks for the range file, the
// store database is shut down by force (every attachment cut, new ones
// refused: what the program meets when the server goes away, without
// stopping the server the other tests use), or its file disappears. That
// store is reported and not shipped, nothing of it stays under a final name,
// the other stores are shipped, the run ends with code 8 and the central
// database is online.
#include <filesystem>

#include "platform/Settings.h"
#include "support/FaultRunFixture.h"

namespace kova::test {
namespace {

enum class DatabaseFault { kShutDown, kRemoved };

struct DatabaseCase {
  const char* name;
  DatabaseFault fault;
  const char* refusal;  // the server's words in the log
};

class DatabaseFaultTest : public FaultRunFixture, public ::testing::WithParamInterface<DatabaseCase> {
 protected:
  // The database file of a store of the run under way (in the run's own
  // folder), or "".
  std::string StoreDatabase(const std::string& store) const {
    for (const auto& name : FolderEntries()) {
      const std::filesystem::path path(name);
      if (path.filename().string().rfind(store + "_", 0) == 0 && path.extension() == ".ib")
        return CentralFolder() + "/" + name;
    }
    return "";
  }
};

TEST_P(DatabaseFaultTest, StoreIsReportedAndTheOthersAreShipped) {
  std::string broken;
  GateRangeFile([&](int get) {
    if (get != 2) return;  // the second store of "ALL": MAG02
    broken = StoreDatabase("MAG02");
    ASSERT_FALSE(broken.empty());
    if (GetParam().fault == DatabaseFault::kRemoved) {
      std::filesystem::remove(broken);
      return;
    }
    std::string output;
    ASSERT_EQ(RunProgram({GfixPath(), "-shut", "full", "-force", "0", "localhost/3050:" + broken}, &output,
                         {"ISC_USER=SYSDBA", "ISC_PASSWORD=" + SysdbaPassword()}),
              0)
        << output;
  });

  EXPECT_EQ(Run("ALL", "complet"), 8) << Output();
  EXPECT_NE(Output().find("Récupération des ID : [ERREUR]"), std::string::npos) << Output();
  EXPECT_NE(broken, "");
  // The log names the store database and the server's refusal.
  const std::string log = box_.LocalLog();
  EXPECT_NE(log.find(std::filesystem::path(broken).filename().string() + " : "), std::string::npos) << log;
  EXPECT_NE(log.find(GetParam().refusal), std::string::npos) << log;

  auto files = FtpFiles();
  ASSERT_EQ(files.size(), 3u) << Output();
  for (const auto& file : files) EXPECT_EQ(file.find("MAG02"), std::string::npos) << file;
  for (const auto& name : FolderEntries()) EXPECT_EQ(name.find("MAG02"), std::string::npos) << name;
  ExpectCleanCentral(true);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DatabaseFaultTest,
    ::testing::Values(DatabaseCase{"StoreDatabaseShutDown", DatabaseFault::kShutDown, "shutdown"},
                      DatabaseCase{"StoreDatabaseRemoved", DatabaseFault::kRemoved, "No such file"}),
    [](const ::testing::TestParamInfo<DatabaseCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kova::test
