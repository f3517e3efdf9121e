// Bringing a database online (RestartDataBase) against the real server.
#include "runsafety/DatabaseOnline.h"

#include <gtest/gtest.h>

#include "data/uDataMod.h"
#include "platform/Error.h"
#include "platform/Settings.h"
#include "support/FirebirdTestDb.h"
#include "support/TestSupport.h"

namespace kova {
namespace {

using test::FirebirdTestDb;

int Gfix(const std::vector<std::string>& arguments, std::string* output) {
  std::vector<std::string> argv{GfixPath()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return test::RunProgram(argv, output, {"ISC_USER=SYSDBA", "ISC_PASSWORD=" + SysdbaPassword()});
}

TEST(DatabaseOnlineTest, RestartBringsAShutDownDatabaseOnline) {
  FirebirdTestDb db(FirebirdTestDb::Content::kSchemaAndData);
  std::string output;
  ASSERT_EQ(Gfix({"-shut", "full", "-force", "0", "localhost/3050:" + db.Path()}, &output), 0) << output;
  auto count = [&] {
    auto connection = DataMod().getNewConnexion(db.Ref());
    auto query = DataMod().getNewQuery(*connection);
    query->SQL.Add("SELECT COUNT(*) FROM GENBASES");
    query->Open();
    return query->Fields(0).AsInteger();
  };
  EXPECT_THROW(count(), DatabaseError);
  EXPECT_TRUE(RestartDataBase(db.Path()));
  EXPECT_EQ(count(), 9);
  // gfix refuses to bring online a database that is not shut down; its
  // header says it is online, and that is what counts.
  const RestartResult again = RestartDataBase(db.Path());
  EXPECT_TRUE(again.online) << again.message;
  EXPECT_EQ(again.attempts, 1);
  EXPECT_EQ(count(), 9);
  // A database whose header cannot be read is never taken for online.
  EXPECT_FALSE(RestartDataBase(db.Path() + ".missing"));
}

}  // namespace
}  // namespace kova
