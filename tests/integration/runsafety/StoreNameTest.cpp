// Store senders as file names: a sender with a dot in mini mode, catalogue
// senders that cannot name a file or pass as an argument, and such a sender
// typed on the command line.
#include <filesystem>
#include <sstream>

#include "support/FaultRunFixture.h"

namespace kova::test {
namespace {

class StoreNameTest : public FaultRunFixture {
 protected:
  // A live store of the catalogue whose sender is the SQL expression `sender`.
  void AddStore(int id, const std::string& sender) {
    const std::string key = std::to_string(id);
    Execute(Central(), "INSERT INTO K (K_ID, KTB_ID, K_VERSION, K_ENABLED, K_INSERTED, K_UPDATED) VALUES (" +
                           key + ", 1, 1, 1, '2015-06-01 08:00:00', '2015-06-01 08:00:00')");
    Execute(
        Central(),
        "INSERT INTO GENBASES (BAS_ID, BAS_IDENT, BAS_SENDER, BAS_GUID, BAS_NOM, BAS_NOMPOURNOUS, BAS_MAGID, "
        "BAS_CENTRALE, BAS_PLAGE) VALUES (" +
            key + ", '" + key + "', " + sender + ", '{A10000" + key +
            "-0000-4000-8000-000000000000}', 'MAGASIN', 'ParisNord', " + key + ", 0, '[" + key + "M-" +
            std::to_string(id + 1) + "M]')");
  }
};

// MAG.01 and MAG.02 keep their time stamps: two archives, not one "MAG.split"
// written twice.
TEST_F(StoreNameTest, DottedSendersInMiniModeKeepTheirTimeStamp) {
  AddStore(21, "'MAG.01'");
  AddStore(22, "'MAG.02'");
  ASSERT_EQ(Run("ALL", "mini"), 0) << Output();
  std::vector<std::string> dotted;
  for (const auto& file : FtpFiles())
    if (file.rfind("parisnord/MAG.0", 0) == 0) dotted.push_back(file);
  ASSERT_EQ(dotted.size(), 2u) << ::testing::PrintToString(FtpFiles());
  for (const std::string store : {"MAG.01", "MAG.02"}) {
    const auto found = std::find_if(dotted.begin(), dotted.end(), [&](const std::string& f) {
      return f.rfind("parisnord/" + store + "_", 0) == 0;
    });
    ASSERT_NE(found, dotted.end()) << store;
    const std::string name = std::filesystem::path(*found).filename().string();
    EXPECT_EQ(name.size(), store.size() + 1 + 15 + 6) << name;  // _yyyymmdd_hhnnss.split
    std::string listing;
    ASSERT_EQ(RunProgram({"7z", "l", "-ba", ftpRoot_ / *found}, &listing), 0) << listing;
    EXPECT_NE(listing.find(name.substr(0, name.size() - 6) + ".inf"), std::string::npos) << listing;
  }
  ExpectCleanCentral(true);
}

// Catalogue senders that cannot be file names or arguments are each skipped
// with a status line and one counted error; the other stores are shipped.
TEST_F(StoreNameTest, UnusableCatalogueSendersAreSkipped) {
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"''", "\"\""},         {"'../evil'", "\"../evil\""}, {"'.'", "\".\""},
      {"'..'", "\"..\""},     {"'a/b'", "\"a/b\""},         {"'MAG' || ASCII_CHAR(1) || 'X'", "\"MAG?X\""},
      {"'MAG*'", "\"MAG*\""}, {"'MAG?'", "\"MAG?\""},       {"'MAG[1]'", "\"MAG[1]\""},
      {"'-rf'", "\"-rf\""},
  };
  int id = 31;
  for (const auto& name : bad) AddStore(id++, name.first);
  WrapSymadmin();
  EXPECT_EQ(Run("ALL", "complet"), 8) << Output();
  for (const auto& name : bad)
    EXPECT_NE(Output().find("Magasin " + name.second + " : [ERREUR] nom inutilisable, magasin ignoré"),
              std::string::npos)
        << name.first << "\n"
        << Output();
  // Only the usable stores were registered and shipped.
  std::istringstream calls(Calls());
  std::string line;
  int registered = 0;
  while (std::getline(calls, line))
    if (line.rfind("symadmin\t", 0) == 0) ++registered;
  EXPECT_EQ(registered, static_cast<int>(kAllStores.size()));
  EXPECT_EQ(FtpFiles().size(), kAllStores.size());
  ExpectCleanCentral(true);
  const std::string parent = std::filesystem::path(CentralFolder()).parent_path().string();
  for (const auto& entry : std::filesystem::directory_iterator(parent))
    EXPECT_NE(entry.path().filename().string().rfind("evil", 0), 0u) << entry.path();
}

// A sender typed on the command line names the working copy and the lock
// file: one that cannot name a file stops the run before anything is made.
TEST_F(StoreNameTest, UnusableTypedSenderStopsTheRun) {
  WrapSymadmin();
  WrapGfix();
  const std::string parent = std::filesystem::path(CentralFolder()).parent_path().string();
  for (const std::string sender : {"../evil", "-rf", "MAG*"}) {
    SCOPED_TRACE(sender);
    EXPECT_EQ(Run(sender, "complet"), 9) << Output();
    EXPECT_NE(Output().find("Préparation : [ERREUR] Nom de magasin inutilisable : \"" + sender + "\""),
              std::string::npos)
        << Output();
  }
  EXPECT_FALSE(FileExists(parent + "/evil.ib.sav.tmp.kovasplit-lock"));
  EXPECT_EQ(Run("", "complet"), 5) << Output();
  EXPECT_EQ(Calls(), "");
  ExpectCleanCentral(false);
}

}  // namespace
}  // namespace kova::test
