// The stand-in replication server against a real database: discovery finds the
// engine's database, and bin/symadmin opens the registration of a store node.
#include <gtest/gtest.h>

#include "env/SymmetricDS.Commun.h"
#include "env/UWMI.h"
#include "platform/Settings.h"
#include "proc/uCommun.h"
#include "support/FirebirdTestDb.h"
#include "support/SymdsStandIn.h"
#include "support/TestSupport.h"

using namespace kova;
using kova::test::FirebirdTestDb;
using kova::test::MakeSymdsStandIn;
using kova::test::ScopedUnitPath;
using kova::test::SymadminPath;
using kova::test::TempDir;

namespace {

class SymadminStandInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeSymdsStandIn(dir_ / "sym", dir_ / "units", "symds", {{"kova_parisnord", db_.Path()}});
  }
  void TearDown() override {
    SYMDSInfosList.clear();
    DossierInfosList.clear();
  }

  // Runs bin/symadmin as the node registration does; returns its exit code.
  int Symadmin(const std::vector<std::string>& args, std::string* output,
               std::vector<std::string> environment = {"ISC_USER=SYSDBA",
                                                       "ISC_PASSWORD=" + SysdbaPassword()}) {
    // The default account is the database administrator's; a test that passes its own environment
    // replaces both variables. The text left in `message` is dropped: callers judge by the exit
    // code and `output`.
    ExecOptions options;
    options.Environment = std::move(environment);
    options.Timeout = std::chrono::seconds(120);
    std::string message;
    return ExecAndWait(SymadminPath(dir_ / "sym"), args, false, "", false, 100, message, options, output);
  }

  // The node's row as one string, such as "mags:mag10:0" for group, external id and sync flag; ""
  // when the node has no row.
  std::string Node(const std::string& node) {
    return db_.QueryValue(
        "SELECT NODE_GROUP_ID || ':' || EXTERNAL_ID || ':' || SYNC_ENABLED FROM SYM_NODE "
        "WHERE NODE_ID = '" +
        node + "'");
  }
  std::string Registration(const std::string& node) {
    return db_.QueryValue("SELECT REGISTRATION_ENABLED FROM SYM_NODE_SECURITY WHERE NODE_ID = '" + node +
                          "'");
  }

  TempDir dir_;
  FirebirdTestDb db_;
  // Built from dir_, so it must stay declared after it.
  ScopedUnitPath unitPath_{dir_ / "units"};
};

}  // namespace

TEST_F(SymadminStandInTest, DiscoveryFindsTheEngineDatabase) {
  ListSymDSServices();
  ListDossiers();
  // Stops the test on a wrong count, since element 0 is read next.
  ASSERT_EQ(SYMDSInfosList.size(), 1u);
  EXPECT_EQ(SYMDSInfosList[0].Directory, dir_ / "sym");
  ASSERT_EQ(DossierInfosList.size(), 1u);
  EXPECT_EQ(DossierInfosList[0].Nom, "kova_parisnord");
  EXPECT_EQ(DossierInfosList[0].DatabaseFile, db_.Path());
}

TEST_F(SymadminStandInTest, OpenRegistrationAddsTheStoreNode) {
  std::string node = SenderToNodeId("MAGASIN-PORTABLE-SYNC");
  std::string output;
  ASSERT_EQ(Symadmin({"--engine", "kova_parisnord", "open-registration", "mags", node}, &output), 0)
      << output;
  // A new node gets its own id as external id and starts with sync off.
  EXPECT_EQ(Node(node), "mags:" + node + ":0");
  EXPECT_EQ(Registration(node), "1");

  // An existing node keeps its row; its registration is opened again.
  db_.RunSql("UPDATE SYM_NODE SET SYNC_ENABLED = 1 WHERE NODE_ID = '" + node +
             "';"
             "UPDATE SYM_NODE_SECURITY SET REGISTRATION_ENABLED = 0 WHERE NODE_ID = '" +
             node + "';");
  ASSERT_EQ(Symadmin({"--engine", "kova_parisnord", "open-registration", "mags", node}, &output), 0)
      << output;
  // The update set both flags to the opposite of what a first registration leaves. A row written
  // anew would show ":0" here, and a command that did nothing would leave the registration at 0.
  EXPECT_EQ(Node(node), "mags:" + node + ":1");
  EXPECT_EQ(Registration(node), "1");
}

TEST_F(SymadminStandInTest, UsesTheEngineFileAccount) {
  std::string output;
  ASSERT_EQ(Symadmin({"--engine", "kova_parisnord", "open-registration", "mags", "mag10"}, &output,
                     {"ISC_USER=", "ISC_PASSWORD="}),
            0)
      << output;
  EXPECT_EQ(Node("mag10"), "mags:mag10:0");
}

TEST_F(SymadminStandInTest, RefusesOtherCommandsBadNamesAndMissingCredentials) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> environment;
  } cases[] = {
      {{"--engine", "kova_parisnord", "open-registration", "mags", "mag09"}, {"ISC_USER=", "ISC_PASSWORD="}},
      {{"--engine", "kova_parisnord", "open-registration", "mags", "mag09"},
       {"ISC_USER=SYSDBA", "ISC_PASSWORD=wrong-password"}},
      {{"--engine", "kova_parisnord", "reload-node", "mag09"}, {}},
      {{"--engine", "kova_parisnord", "open-registration", "lame", "mag09"}, {}},
      {{"--engine", "kova_unknown", "open-registration", "mags", "mag09"}, {}},
      {{"--engine", "../kova_parisnord", "open-registration", "mags", "mag09"}, {}},
      {{"--engine", "kova_parisnord", "open-registration", "mags", "mag09'); DELETE FROM SYM_NODE; --"}, {}},
      {{}, {}},
  };
  // Without an account in the engine file, only the environment can give one.
  const std::string engineFile = dir_ / "sym/engines/kova_parisnord.properties";
  std::string engine = kova::test::ReadFile(engineFile);
  // Cuts everything from "db.user=" to the end of the file, so settings the engine still needs
  // must stand before it.
  engine = engine.substr(0, engine.find("db.user="));
  kova::test::WriteFile(engineFile, engine);
  const std::string nodesBefore = db_.QueryValue("SELECT COUNT(*) FROM SYM_NODE");
  for (auto& c : cases) {
    std::string output;
    // An empty environment in a case means the default account, not none: those cases must be
    // refused for their arguments alone.
    int code = c.environment.empty() ? Symadmin(c.args, &output) : Symadmin(c.args, &output, c.environment);
    EXPECT_NE(code, 0) << output;
    // The tool's own prefix shows that it refused the command itself, rather than failing to
    // start.
    EXPECT_NE(output.find("symadmin: "), std::string::npos) << output;
  }
  // The count catches rows deleted by the quoted SQL as well as rows added; the lookup after it
  // names the one node the cases tried to add.
  EXPECT_EQ(db_.QueryValue("SELECT COUNT(*) FROM SYM_NODE"), nodesBefore);
  EXPECT_EQ(Node("mag09"), "");
}
