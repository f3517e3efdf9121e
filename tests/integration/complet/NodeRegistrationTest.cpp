// Node registration on the real Firebird server with the replication server
// stand-in (bin/symadmin performing "open-registration" with isql-fb).
#include "CompletFixture.h"
#include "support/SymdsStandIn.h"

namespace kova::test {
namespace {

const char* kEngine = "kova_parisnord";

// A central database served by a stand-in installation whose folder holds
// blanks and quotes (the tool's path must reach it as one argument).
struct Registration {
  FirebirdTestDb central;
  WorkFolder work{"sym 'dir\" x"};
  CompletThread thread;

  explicit Registration(const std::string& stores, const std::string& engine = kEngine) {
    MakeSymdsStandIn(work / "symds", work / "units", "symds-test", {{kEngine, central.Path()}});
    TSYMDSInfos infos;
    infos.Directory = work / "symds";
    thread.set_SYMDSInfos(infos);
    thread.set_Engine(engine);
    thread.set_sORIGINE_IB(central.Path());
    thread.set_bForceRecreate(true);
    thread.set_sBases(stores);
  }
  std::vector<std::string> Node(const std::string& node) {
    return Row(
        central.Path(),
        "SELECT N.NODE_GROUP_ID, N.SYNC_ENABLED, S.REGISTRATION_ENABLED, S.NODE_PASSWORD FROM SYM_NODE N "
        "LEFT JOIN SYM_NODE_SECURITY S ON S.NODE_ID = N.NODE_ID WHERE N.NODE_ID = '" +
            node + "'");
  }
};

const std::vector<std::string> kStatusesOfSuccess = {"Suppression des Noeuds : [...]",
                                                     "Suppression des Noeuds : [...]",
                                                     "Création des Noeuds Base Magasins",
                                                     "Création des Noeuds Base Magasins : [OK]",
                                                     "Activation des Noeuds Base Magasins : En cours...",
                                                     "Activation des Noeuds Base Magasins : [OK]"};

}  // namespace

TEST(NodeRegistrationTest, LeavesOneEnabledMagsNodePerStore) {
  Registration r("MAG01\nMAG02\nMAGASIN-PORTABLE-SYNC\n");
  ASSERT_EQ(Count(r.central.Path(), "SYM_OUTGOING_BATCH WHERE NODE_ID = 'mag01'"), 1);
  const std::string oldPassword = r.Node("mag01").at(3);

  r.thread.Etape_Creation_Noeuds_Mags();

  EXPECT_EQ(r.thread.NbError(), 0) << r.thread.Status();
  EXPECT_EQ(r.thread.statuses, kStatusesOfSuccess);
  for (const char* node : {"mag01", "mag02", "magasin-p-s"}) {
    SCOPED_TRACE(node);
    auto row = r.Node(node);
    ASSERT_EQ(row.size(), 4u);
    EXPECT_EQ(row[0], "mags");
    EXPECT_EQ(row[1], "1");
    EXPECT_EQ(row[2], "1");
  }
  // mag01 existed: it was removed with its waiting batches and made anew.
  EXPECT_NE(r.Node("mag01").at(3), oldPassword);
  EXPECT_EQ(Count(r.central.Path(), "SYM_OUTGOING_BATCH WHERE NODE_ID = 'mag01'"), 0);
  EXPECT_EQ(Count(r.central.Path(), "SYM_NODE"), 4);  // the central node and the three stores
}

TEST(NodeRegistrationTest, FailuresAreCountedWithTheirMessage) {
  struct Case {
    const char* name;
    std::string stores;
    std::string engine;
    std::string status;
    std::vector<std::string> enabled;  // nodes enabled before the failure stay so
  } cases[] = {
      {"a store listed twice",
       "MAG02\nmag02\n",
       kEngine,
       "Création des Noeuds Base Magasins : [ERREUR] Noeud déjà actif !",
       {"mag02"}},
      {"the tool fails (unknown engine)",
       "MAG02\n",
       "kova_nosuch",
       "Création des Noeuds Base Magasins : [ERREUR] Noeud déjà actif !",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Registration r(c.stores, c.engine);
    r.thread.Etape_Creation_Noeuds_Mags();
    EXPECT_EQ(r.thread.NbError(), 1);
    EXPECT_EQ(r.thread.Status(), c.status);
    for (const auto& node : c.enabled) EXPECT_EQ(r.Node(node).at(1), "1") << node;
  }
}

TEST(NodeRegistrationTest, EmptyListAndMissingDatabase) {
  {
    Registration r("");
    r.thread.Etape_Creation_Noeuds_Mags();
    EXPECT_EQ(r.thread.NbError(), 0);
    EXPECT_EQ(r.thread.statuses, kStatusesOfSuccess);
    EXPECT_EQ(Count(r.central.Path(), "SYM_NODE"), 2);
  }
  {
    Registration r("MAG01\n");
    r.thread.set_sORIGINE_IB(FirebirdTestDb::Folder() + "/no-such-database.ib");
    r.thread.Etape_Creation_Noeuds_Mags();
    EXPECT_EQ(r.thread.NbError(), 1);
    EXPECT_EQ(r.thread.Status().rfind("Création des Noeuds Base Magasins : [ERREUR] ", 0), 0u);
    EXPECT_GT(r.thread.Status().size(), std::string("Création des Noeuds Base Magasins : [ERREUR] ").size());
    EXPECT_EQ(r.thread.statuses.size(), 1u);
  }
}

}  // namespace kova::test
