// The connection registry: names, parameters, accounts, release. No server
// is contacted by the registry, so these run without one.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "data/detail/SqlParams.h"
#include "data/uDataMod.h"
#include "platform/Error.h"
#include "platform/Settings.h"
#include "support/ScopedEnv.h"

namespace kova {
namespace {

struct RefCase {
  const char* ref;
  const char* server;
  const char* database;
  const char* user;  // nullptr: no User_Name / Password parameters
};

class RegistryNaming : public ::testing::TestWithParam<RefCase> {};

TEST_P(RegistryNaming, BuildsTheDefinitionFromTheReference) {
  const RefCase& c = GetParam();
  TDataMod dm;
  auto conn = dm.getNewConnexion(c.ref);
  EXPECT_FALSE(conn->Connected());  // no server contact before first use
  EXPECT_EQ(conn->ConnectionDefName(), c.ref);
  const TFDConnectionDef def = dm.Definition(c.ref);
  EXPECT_EQ(def.Name, c.ref);
  EXPECT_EQ(def.DriverID, "IB");
  // Compared as a whole list, so the order of the parameters counts as well as their values.
  std::vector<std::string> expected = {"DriverID=IB", std::string("Server=") + c.server, "Protocol=TCPIP",
                                       "Port=3050", std::string("Database=") + c.database};
  if (c.user) {
    expected.push_back(std::string("User_Name=") + c.user);
    expected.push_back("Password=" +
                       (std::string(c.user) == "SYSDBA" ? SysdbaPassword() : TalveroPassword()));
  }
  EXPECT_EQ(def.Params, expected);
  EXPECT_EQ(conn->Params().ConnectionString(), std::string(c.server) + "/3050:" + c.database);
}

// A place that starts with "/" is a local path. Otherwise exactly one "/" parts the server from
// the file, as in "srv01/D:\Data\SHOP.IB", and "D:/SHOP.IB" gives the server "D:". With two, as in
// "D:/Data/SHOP.IB", or with none, the whole place is the file and the server is localhost.
INSTANTIATE_TEST_SUITE_P(
    References, RegistryNaming,
    ::testing::Values(RefCase{"SYSDBA@D:\\Data\\SHOP.IB", "localhost", "D:\\Data\\SHOP.IB", "SYSDBA"},
                      RefCase{"SYSDBA@srv01/D:\\Data\\SHOP.IB", "srv01", "D:\\Data\\SHOP.IB", "SYSDBA"},
                      RefCase{"SYSDBA@D:/Data/SHOP.IB", "localhost", "D:/Data/SHOP.IB", "SYSDBA"},
                      RefCase{"SYSDBA@D:/SHOP.IB", "D:", "SHOP.IB", "SYSDBA"},
                      // A local absolute path, however many "/" it holds.
                      RefCase{"SYSDBA@/srv/data/SHOP.IB", "localhost", "/srv/data/SHOP.IB", "SYSDBA"},
                      RefCase{"SYSDBA@/SHOP.IB", "localhost", "/SHOP.IB", "SYSDBA"},
                      RefCase{"TALVERO@/srv/SHOP.IB", "localhost", "/srv/SHOP.IB", "TALVERO"},
                      // Accounts are compared with their case.
                      RefCase{"sysdba@D:\\Data\\SHOP.IB", "localhost", "D:\\Data\\SHOP.IB", nullptr},
                      RefCase{"Talvero@/srv/SHOP.IB", "localhost", "/srv/SHOP.IB", nullptr},
                      RefCase{"@/srv/SHOP.IB", "localhost", "/srv/SHOP.IB", nullptr}));

TEST(RegistryTest, RegistersOnceFindsAfterwardsAndForgetsOnRelease) {
  TDataMod dm;
  auto a = dm.getNewConnexion("SYSDBA@D:\\Data\\SHOP.IB");
  auto b = dm.getNewConnexion("SYSDBA@D:\\Data\\SHOP.IB");
  // Two requests give two connection objects that share one definition, found by its name.
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(dm.DefinitionCount(), 1);
  // Names are compared with their case, so this is a second definition, and one without an
  // account.
  auto c = dm.getNewConnexion("sysdba@D:\\Data\\SHOP.IB");
  EXPECT_EQ(dm.DefinitionCount(), 2);
  EXPECT_FALSE(dm.Definition("sysdba@D:\\Data\\SHOP.IB").HasParam("User_Name"));

  dm.FreeInfFDManager("SYSDBA@never/registered");  // no effect, no error
  EXPECT_EQ(dm.DefinitionCount(), 2);
  dm.FreeInfFDManager("SYSDBA@D:\\Data\\SHOP.IB");
  EXPECT_FALSE(dm.HasDefinition("SYSDBA@D:\\Data\\SHOP.IB"));
  EXPECT_TRUE(dm.HasDefinition("sysdba@D:\\Data\\SHOP.IB"));
  // The count returns to 2: the release left one definition and this request adds the other again.
  // The connections a and b still exist while their definition is released.
  auto d = dm.getNewConnexion("SYSDBA@D:\\Data\\SHOP.IB");  // registered anew
  EXPECT_TRUE(dm.HasDefinition("SYSDBA@D:\\Data\\SHOP.IB"));
  EXPECT_EQ(dm.DefinitionCount(), 2);
}

// Threads asking for and releasing the same references at once: every
// request gets the definition it named, and a name is never registered twice.
TEST(RegistryTest, ThreadsAskingForAndReleasingTheSameReferences) {
  // Two of the references share the file /srv/a.ib and differ only in the account, so the name has
  // to be checked as well as the database.
  const std::vector<std::string> refs = {"SYSDBA@/srv/a.ib", "SYSDBA@/srv/b.ib", "TALVERO@/srv/a.ib"};
  auto hammer = [&](TDataMod& dm, bool release) {
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < 3000; ++i) {
          const std::string& ref = refs[(t + i) % refs.size()];
          try {
            auto connection = dm.getNewConnexion(ref);
            if (connection->ConnectionDefName() != ref ||
                connection->Params().Database != ref.substr(ref.find('@') + 1))
              ++wrong;
          } catch (const std::exception&) {
            // An exception leaving a thread's function would end the whole program, so it is
            // counted instead.
            ++wrong;
          }
          // This thread's own connection is gone by now, but other threads may still hold one made
          // from the same definition.
          if (release && i % 2) dm.FreeInfFDManager(ref);
        }
      });
    // The threads use the counter, the references and the registry by reference, so they must end
    // before the count is read and the locals go.
    for (auto& thread : threads) thread.join();
    return wrong.load();
  };
  TDataMod releasing;
  EXPECT_EQ(hammer(releasing, true), 0);
  // How many are left depends on which thread came last to each name; more than three would mean a
  // name registered twice.
  EXPECT_LE(releasing.DefinitionCount(), 3);
  TDataMod registering;
  EXPECT_EQ(hammer(registering, false), 0);
  EXPECT_EQ(registering.DefinitionCount(), 3);
}

TEST(RegistryTest, RejectsMalformedReferencesBeforeRegistering) {
  TDataMod dm;
  // An "@" must occur exactly once with something after it. An empty account before it is allowed,
  // as the naming cases show.
  for (const char* ref : {"D:\\Data\\SHOP.IB", "SYSDBA@D:\\a@b.IB", "SYSDBA@@x", "SYSDBA@", ""}) {
    EXPECT_THROW(dm.getNewConnexion(ref), Error) << ref;
    EXPECT_EQ(dm.DefinitionCount(), 0) << ref;
  }
}

TEST(RegistryTest, PasswordSettingsFollowTheEnvironment) {
  test::ScopedEnv password("KOVASPLIT_SYSDBAPASSWORD", "autre-secret");
  TDataMod dm;
  auto conn = dm.getNewConnexion("SYSDBA@/x.ib");
  // The variable is put back before the checks, so they pass only if the password was fixed when
  // the connection was asked for.
  password.Restore();
  EXPECT_EQ(dm.Definition("SYSDBA@/x.ib").Param("Password"), "autre-secret");
  EXPECT_EQ(conn->Params().Password, "autre-secret");
}

// The names hold one entry for each "?" in order, repeats included, so A1 used twice is listed
// twice.
struct ParamCase {
  const char* sql;
  const char* positional;
  std::vector<std::string> names;
};

class NamedParameters : public ::testing::TestWithParam<ParamCase> {};

TEST_P(NamedParameters, AreFoundOutsideQuotesAndComments) {
  const ParamCase& c = GetParam();
  const fb::PositionalSql out = fb::ToPositional(c.sql);
  EXPECT_EQ(out.text, c.positional);
  EXPECT_EQ(out.names, c.names);
}

// A name may hold "_" and "$" but not start with a digit, so ":9" stays. The doubled quote in
// 'it''s :no' does not end the text, a "--" comment ends with its line, and an unclosed quote runs
// to the end without an error.
INSTANTIATE_TEST_SUITE_P(
    Sql, NamedParameters,
    ::testing::Values(
        ParamCase{"SELECT * FROM T WHERE A=:ID", "SELECT * FROM T WHERE A=?", {"ID"}},
        ParamCase{"WHERE A=:A1 AND B = :b_2$ OR C=:A1", "WHERE A=? AND B = ? OR C=?", {"A1", "b_2$", "A1"}},
        ParamCase{"WHERE A=':NOT' AND B='it''s :no'", "WHERE A=':NOT' AND B='it''s :no'", {}},
        ParamCase{"SELECT \"a:b\" FROM T -- :C\nWHERE X=:D", "SELECT \"a:b\" FROM T -- :C\nWHERE X=?", {"D"}},
        ParamCase{"/* :E */ SELECT :F FROM RDB$DATABASE", "/* :E */ SELECT ? FROM RDB$DATABASE", {"F"}},
        ParamCase{"SELECT '10:30', :9 FROM T", "SELECT '10:30', :9 FROM T", {}},
        ParamCase{"WHERE A='unclosed :X", "WHERE A='unclosed :X", {}}));

// One semicolon at the very end goes, with the blanks around it; those inside a procedure body
// stay.
TEST(StatementText, TrimsBlanksAndAFinalSemicolon) {
  EXPECT_EQ(TrimStatementText("  SELECT 1 FROM X ; \r\n"), "SELECT 1 FROM X");
  EXPECT_EQ(TrimStatementText("\r\nCREATE PROCEDURE P AS BEGIN X = 1; END;\r\n"),
            "CREATE PROCEDURE P AS BEGIN X = 1; END");
  EXPECT_EQ(TrimStatementText(" ; "), "");
}

}  // namespace
}  // namespace kova
