// Two dossiers of one folder run mini splits at the same time, with the same
// stores: each run's extracts and information files are its own (its run
// folder), the second of two archive names made in the same second takes the
// next free second, and every store receives its own dossier's three files.
#include <filesystem>
#include <map>
#include <thread>

#include "support/FaultRunFixture.h"
#include "support/TestSupport.h"

namespace kova::test {
namespace {

using SharedFolderTest = FaultRunFixture;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(SharedFolderTest, MiniRunsOfTwoDossiersShipEachTheirOwnFiles) {
  const std::string other = AddDossier("AUTRE.IB", "Autre");
  // What each dossier's extracts carry of their own.
  Execute(other,
          "UPDATE GENPARAM SET PRM_STRING = 'http://srvrepli:31415/sync/kova_autre' "
          "WHERE PRM_TYPE = 80 AND PRM_CODE = 1");
  Execute(other,
          "UPDATE K SET K_VERSION = 987654 WHERE K_ID = "
          "(SELECT PRM_ID FROM GENPARAM WHERE PRM_TYPE = 80 AND PRM_CODE = 1)");
  const std::map<std::string, std::string> dossiers = {{"parisnord", Central()}, {"autre", other}};

  // Started together, the two runs make their archives' names in the same
  // second but when a second begins in between: then they run again.
  bool sameSecond = false;
  for (int attempt = 1; attempt <= 5 && !sameSecond; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    std::filesystem::remove_all(ftpRoot_ / "parisnord");
    std::filesystem::remove_all(ftpRoot_ / "autre");
    std::filesystem::remove_all(CentralFolder() + "/splits");
    std::map<std::string, std::pair<int, std::string>> runs;  // dossier -> code, output
    {
      std::vector<std::thread> threads;
      for (const auto& [name, database] : dossiers) {
        auto& run = runs[name];
        threads.emplace_back(
            [this, &run, database = database] { run.first = RunOn(database, "ALL", "mini", run.second); });
      }
      for (auto& thread : threads) thread.join();
    }
    for (const auto& [name, run] : runs) ASSERT_EQ(run.first, 0) << name << "\n" << run.second;

    // Every store of each dossier received one archive holding exactly its
    // information file and its dossier's extracts.
    std::map<std::string, std::string> created;  // dossier -> CREATE of its information files
    for (const auto& [name, database] : dossiers) {
      const std::vector<std::string> uploaded = FolderNames(ftpRoot_ / name);
      ASSERT_EQ(uploaded.size(), kAllStores.size()) << ::testing::PrintToString(uploaded);
      for (size_t i = 0; i < kAllStores.size(); ++i) {
        const std::string& archive = uploaded[i];
        SCOPED_TRACE(name + "/" + archive);
        ASSERT_EQ(archive.rfind(kAllStores[i] + "_", 0), 0u);
        const std::string stem = archive.substr(0, archive.size() - 6);
        const std::string folder = Extract(ftpRoot_ / (name + "/" + archive));
        EXPECT_EQ(FolderNames(folder), (std::vector<std::string>{"GENPARAM.csv", "K.csv", stem + ".inf"}));
        const std::string info = ReadFile(folder + "/" + stem + ".inf");
        EXPECT_TRUE(Contains(info, "\r\nNOMPOURNOUS=" + name + "\r\n")) << info;
        EXPECT_TRUE(Contains(info, "\r\nSENDER=" + kAllStores[i] + "\r\n")) << info;
        const std::string genparam = ReadFile(folder + "/GENPARAM.csv");
        EXPECT_TRUE(Contains(genparam, "/sync/kova_" + name + "'")) << genparam;
        const std::string k = ReadFile(folder + "/K.csv");
        EXPECT_EQ(Contains(k, "987654"), name == "autre") << k;
        const size_t at = info.find("CREATE=");
        ASSERT_NE(at, std::string::npos) << info;
        created[name] = info.substr(at, info.find('\r', at) - at);
        // The local copy is the one uploaded.
        EXPECT_EQ(ReadFile(CentralFolder() + "/splits/" + archive),
                  ReadFile(ftpRoot_ / (name + "/" + archive)));
      }
    }
    sameSecond = created["parisnord"] == created["autre"];
    if (!sameSecond) continue;
    // Four stores' names made twice in one second: the run that came second
    // for a store said which name it took instead.
    int moved = 0;
    for (const auto& [name, run] : runs)
      for (size_t at = run.second.find(" déjà présente : "); at != std::string::npos;
           at = run.second.find(" déjà présente : ", at + 1))
        ++moved;
    EXPECT_EQ(moved, static_cast<int>(kAllStores.size())) << runs["parisnord"].second << runs["autre"].second;
    EXPECT_EQ(FolderNames(CentralFolder() + "/splits").size(), 2 * kAllStores.size());
  }
  EXPECT_TRUE(sameSecond) << "the two runs never made their names in the same second";
  // Nothing but whole archives is left: no extract, no run folder content.
  ExpectCleanCentral(true);
  EXPECT_FALSE(FileExists(Central() + ".kovasplit-work"));
  EXPECT_FALSE(FileExists(other + ".kovasplit-work"));
}

}  // namespace
}  // namespace kova::test
