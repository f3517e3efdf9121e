// The complete split with its real neighbours: the Firebird server, the
// identifier recovery fed by a real HTTP server, the 7-Zip library and a real
// FTP server.
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "CompletFixture.h"
#include "platform/DelphiDateTime.h"
#include "platform/FileCopy.h"
#include "platform/Settings.h"
#include "support/FtpServer.h"
#include "support/HttpServer.h"
#include "support/SymdsStandIn.h"
#include "support/TmpfsMount.h"

namespace kova::test {
namespace {

// What a store received: the archive unpacked with the 7z tool, its database
// read through the server.
struct Shipped {
  std::vector<std::string> names;
  std::string idGenerateur;
  std::string symNodes;  // rows of SYM_NODE
  std::string infText;
};

Shipped Unpack(const std::string& archive, const std::string& sender, const std::string& stamp) {
  Shipped shipped;
  WorkFolder out("unpacked");
  std::string output;
  int rc = RunProgram({"7z", "x", "-y", "-p" + ArchivePassword(), "-o" + out.Path(), archive}, &output);
  EXPECT_EQ(rc, 0) << output;
  for (const auto& e : std::filesystem::directory_iterator(out.Path())) {
    shipped.names.push_back(e.path().filename().string());
    ::chmod(e.path().c_str(), 0666);  // the server's user opens it
  }
  std::sort(shipped.names.begin(), shipped.names.end());
  const std::string database = out / (sender + "_" + stamp + ".ib");
  if (FileExists(database)) {
    auto row = Row(database,
                   "SELECT (SELECT PAR_STRING FROM GENPARAMBASE WHERE PAR_NOM = 'IDGENERATEUR'), "
                   "(SELECT COUNT(*) FROM SYM_NODE) FROM RDB$DATABASE");
    shipped.idGenerateur = row.at(0);
    shipped.symNodes = row.at(1);
    DataMod().FreeInfFDManager("SYSDBA@" + database);
  }
  shipped.infText = ReadFile(out / (sender + "_" + stamp + ".inf"));
  return shipped;
}

// A split of the central test database's copy, with the range file served
// over HTTP and an FTP server receiving the archives.
class SplitComplet : public ::testing::Test {
 protected:
  SplitComplet()
      : http_(served_.Path()),
        ftp_(ftpRoot_.Path()),
        tmpdir_("TMPDIR", temp_.Path()),
        url_("KOVASPLIT_RECUPBASEURL", http_.Url("maj/TALVERO/recupbase.ini")) {
    std::filesystem::create_directories(served_ / "maj/TALVERO");
    WriteFile(served_ / "maj/TALVERO/recupbase.ini", ReadFile(FixturesDir() + "/demo/recupbase.ini"));
    KernelCopyFile(central_.Path(), work_ / "ALL.ib.sav.tmp");
    thread_.set_sORIGINE_IB(central_.Path());
    thread_.set_sCOPY_IB(work_ / "ALL.ib.sav.tmp");
    thread_.set_NOMPOURNOUS("parisnord");
    thread_.SetFtpSettings(ftp_.User(), ftp_.Password(), ftp_.Host(), ftp_.Port());
    stamp_ = FormatDateTime("yyyymmdd_hhnnss", thread_.CreateTime());
  }

  std::string StoreFile(const std::string& sender, const std::string& ext) const {
    return work_ / (sender + "_" + stamp_ + ext);
  }
  std::vector<std::string> Uploaded() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(ftpRoot_ / "parisnord", ec))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Files of the work folder other than the archives.
  std::vector<std::string> LeftOver() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(work_.Path()))
      if (e.path().extension() != ".split") names.push_back(e.path().filename().string());
    return names;
  }

  FirebirdTestDb central_;
  WorkFolder work_;
  TempDir served_{"kovaserved"};
  TempDir ftpRoot_{"kovaftp"};
  TempDir temp_{"kovatmp"};
  HttpServer http_;
  FtpServer ftp_;
  ScopedEnv tmpdir_;
  ScopedEnv url_;
  CompletThread thread_;
  std::string stamp_;
};

}  // namespace

TEST_F(SplitComplet, EachStoreIsMarkedDescribedPackedAndShippedInOrder) {
  thread_.set_sBases("MAG01\nMAG02\nMAG09\n");
  thread_.Etape_SplitComplet();

  EXPECT_EQ(thread_.NbError(), 0) << thread_.Status();
  const std::vector<std::pair<std::string, std::string>> stores = {
      {"MAG01", "1"}, {"MAG02", "2"}, {"MAG09", "9"}};
  ASSERT_EQ(Uploaded(), (std::vector<std::string>{"MAG01_" + stamp_ + ".split", "MAG02_" + stamp_ + ".split",
                                                  "MAG09_" + stamp_ + ".split"}));
  for (const auto& [sender, id] : stores) {
    SCOPED_TRACE(sender);
    Shipped shipped = Unpack(ftpRoot_ / ("parisnord/" + sender + "_" + stamp_ + ".split"), sender, stamp_);
    EXPECT_EQ(shipped.names,
              (std::vector<std::string>{sender + "_" + stamp_ + ".ib", sender + "_" + stamp_ + ".inf"}));
    EXPECT_EQ(shipped.idGenerateur, id);
    std::string node = sender;
    for (char& c : node) c = static_cast<char>(std::tolower(c));
    EXPECT_EQ(shipped.infText,
              "[SPLIT]\r\nCREATE=" + FormatDateTime("dd/mm/yyyy hh:nn:ss", thread_.CreateTime()) +
                  "\r\nDLC=" + FormatDateTime("dd/mm/yyyy hh:nn:ss", thread_.CreateTime() + 1) +
                  "\r\nNOMPOURNOUS=parisnord\r\nSENDER=" + sender + "\r\nNOEUD=" + node +
                  "\r\nVERSION=17.2.0.12\r\n");
    EXPECT_FALSE(DataMod().HasDefinition("SYSDBA@" + StoreFile(sender, ".ib")));
  }
  // In list order, each store packed as its position and shipped before the
  // next one is copied.
  std::vector<std::string> milestones;
  for (const auto& s : thread_.statuses)
    if (s == "Splittage Base : [Copie en Cours]" || s.rfind("Compression fichier", 0) == 0 ||
        s == "Dépot FTP [En Cours]")
      milestones.push_back(s);
  EXPECT_EQ(milestones, (std::vector<std::string>{
                            "Splittage Base : [Copie en Cours]", "Compression fichier 1/3 : [En Cours]",
                            "Compression fichier 1/3 : [OK]", "Dépot FTP [En Cours]",
                            "Splittage Base : [Copie en Cours]", "Compression fichier 2/3 : [En Cours]",
                            "Compression fichier 2/3 : [OK]", "Dépot FTP [En Cours]",
                            "Splittage Base : [Copie en Cours]", "Compression fichier 3/3 : [En Cours]",
                            "Compression fichier 3/3 : [OK]", "Dépot FTP [En Cours]"}));
  // Only the archives stay: store databases, information files and the
  // working copy are gone.
  EXPECT_TRUE(LeftOver().empty()) << LeftOver().front();
  EXPECT_TRUE(FileExists(StoreFile("MAG09", ".split")));
  EXPECT_TRUE(thread_.Posted("Splittage Base : [Parametrage Base MAG02]"));
  EXPECT_EQ(thread_.statuses.front(), "Splittage Base : ...");
  // The working copy was swept and compressed once, before the first store,
  // with its progress; its blocks are gone with it.
  ASSERT_GE(thread_.statuses.size(), 5u);
  EXPECT_EQ(thread_.statuses[1], "Balayage de la copie : [En Cours]");
  EXPECT_EQ(thread_.statuses[2], "Balayage de la copie : [OK]");
  EXPECT_EQ(thread_.statuses[3], "Compression de la base commune : 0 %");
  EXPECT_TRUE(thread_.Posted("Compression de la base commune : 100 %"));
  EXPECT_TRUE(thread_.Posted("Compression de la base commune : [OK]"));
  EXPECT_EQ(thread_.Status(), "Suppresion fichier temporaire : [OK]");
  EXPECT_EQ(Count(central_.Path(), "GENPARAMBASE WHERE PAR_NOM = 'IDGENERATEUR' AND PAR_STRING = '0'"), 1);
}

TEST_F(SplitComplet, StoreWithoutRecoveredIdentifiersIsCountedAndNotShipped) {
  // "mag01" is accepted on the command line but matches no catalogue row
  // exactly: its database would get an empty IDGENERATEUR.
  thread_.set_sBases("mag01\nMAG02\n");
  thread_.Etape_SplitComplet();

  EXPECT_EQ(thread_.NbError(), 1);
  const std::string failure = thread_.PostedStartingWith("Récupération des ID : [ERREUR] ");
  EXPECT_FALSE(failure.empty());
  EXPECT_NE(failure, "Récupération des ID : [ERREUR] 0");
  EXPECT_FALSE(thread_.Posted("Compression fichier 1/2 : [En Cours]")) << "the store was packed";
  EXPECT_TRUE(thread_.Posted("Compression fichier 2/2 : [OK]"));
  EXPECT_EQ(Uploaded(), (std::vector<std::string>{"MAG02_" + stamp_ + ".split"}));
  EXPECT_FALSE(FileExists(StoreFile("mag01", ".ib")));
  EXPECT_FALSE(FileExists(StoreFile("mag01", ".split")));
  EXPECT_TRUE(LeftOver().empty());
  EXPECT_EQ(thread_.Status(), "Suppresion fichier temporaire : [OK]");
}

TEST_F(SplitComplet, StoreWhoseArchiveFailedIsNotShipped) {
  thread_.set_sBases("MAG01\nMAG02\n");
  // The archive's name is taken by a folder: packing MAG01 fails.
  ASSERT_EQ(::mkdir(StoreFile("MAG01", ".split").c_str(), 0755), 0);
  thread_.Etape_SplitComplet();

  EXPECT_EQ(thread_.NbError(), 1);  // counted by the packing step
  EXPECT_TRUE(thread_.Posted("Compression fichier 1/2 : [ERREUR]"));
  EXPECT_EQ(Uploaded(), (std::vector<std::string>{"MAG02_" + stamp_ + ".split"}));
  EXPECT_FALSE(FileExists(StoreFile("MAG01", ".ib")));
  EXPECT_FALSE(FileExists(StoreFile("MAG01", ".inf")));
}

TEST_F(SplitComplet, EmptyListAndUnopenableCopy) {
  thread_.set_sBases("");
  thread_.Etape_SplitComplet();
  EXPECT_EQ(thread_.statuses,
            (std::vector<std::string>{"Splittage Base : ...", "Suppresion fichier temporaire : [OK]"}));
  EXPECT_FALSE(FileExists(thread_.sCOPY_IB()));
  EXPECT_EQ(thread_.NbError(), 0);

  // A working copy that is no database: the first store stops the step.
  WriteFile(thread_.sCOPY_IB(), "not a database");
  thread_.statuses.clear();
  thread_.set_sBases("MAG01\nMAG02\n");
  thread_.Etape_SplitComplet();
  EXPECT_EQ(thread_.NbError(), 1);
  EXPECT_EQ(thread_.Status().rfind("Splittage Base : [ERREUR] ", 0), 0u) << thread_.Status();
  EXPECT_FALSE(thread_.Posted("Splittage Base : [Parametrage Base MAG02]"));
  EXPECT_TRUE(FileExists(thread_.sCOPY_IB()));
  EXPECT_TRUE(Uploaded().empty());
}

TEST_F(SplitComplet, WholeRunShipsCleanStoreDatabasesAndLeavesTheCentralOnline) {
  MakeSymdsStandIn(work_ / "symds", work_ / "units", "symds-test", {{"kova_parisnord", central_.Path()}});
  TSYMDSInfos infos;
  infos.Directory = work_ / "symds";
  thread_.set_SYMDSInfos(infos);
  thread_.set_Engine("kova_parisnord");
  thread_.set_bForceRecreate(true);
  thread_.set_Mode(0);
  thread_.set_sScriptFile(work_ / "clean.tmp");
  WriteCleaningScript(thread_.sScriptFile());
  thread_.set_sBases("MAG01\nMAG02\n");
  std::filesystem::remove(thread_.sCOPY_IB());

  thread_.Run();

  EXPECT_EQ(thread_.NbError(), 0) << thread_.Status();
  EXPECT_EQ(thread_.Progress(), 100);
  EXPECT_FALSE(thread_.Posted("Remise en ligne de la base centrale : [En Cours]"));
  ASSERT_EQ(Uploaded(),
            (std::vector<std::string>{"MAG01_" + stamp_ + ".split", "MAG02_" + stamp_ + ".split"}));
  Shipped shipped = Unpack(ftpRoot_ / ("parisnord/MAG02_" + stamp_ + ".split"), "MAG02", stamp_);
  EXPECT_EQ(shipped.idGenerateur, "2");
  EXPECT_EQ(shipped.symNodes, "0") << "the store database carries the central node's replication state";
  auto left = LeftOver();
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"clean.tmp", "symds", "units"})) << "copy or store files left";
  // The central database is online, with the stores' nodes enabled.
  EXPECT_EQ(Count(central_.Path(), "SYM_NODE WHERE NODE_GROUP_ID = 'mags' AND SYNC_ENABLED = 1"), 2);
}

// Blocks of the working copy that cannot be written (a full disk): every
// store is packed by the library, and nothing of the blocks is left.
TEST_F(SplitComplet, FullDiskForTheBlocksFallsBackToTheLibrary) {
  temp_.OpenToAll();  // the disk is mounted in it; the database server opens the stores there
  TmpfsMount disk(64);
  if (!disk.Mounted()) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
  thread_.set_sCOPY_IB(disk / "ALL.ib.sav.tmp");
  KernelCopyFile(central_.Path(), thread_.sCOPY_IB());
  disk.Fill(16384);
  // The disk has room again once the stores are being copied.
  thread_.onStatus = [&disk](const std::string& s) {
    if (s == "Splittage Base : [Copie en Cours]") std::filesystem::remove(disk / "filler");
  };
  thread_.set_sBases("MAG01\nMAG02\n");
  thread_.Etape_SplitComplet();

  EXPECT_EQ(thread_.NbError(), 0) << thread_.Status();
  EXPECT_TRUE(thread_.Posted("Compression de la base commune : [Abandon] compression par magasin"));
  EXPECT_TRUE(thread_.Posted("Compression fichier 2/2 : [OK]"));
  ASSERT_EQ(Uploaded(),
            (std::vector<std::string>{"MAG01_" + stamp_ + ".split", "MAG02_" + stamp_ + ".split"}));
  EXPECT_EQ(Unpack(ftpRoot_ / ("parisnord/MAG02_" + stamp_ + ".split"), "MAG02", stamp_).idGenerateur, "2");
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(disk.Path()))
    if (e.path().extension() != ".split") left.push_back(e.path().filename());
  EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
}

// The setting chooses the library: no blocks are made, the stores are packed
// as before.
TEST_F(SplitComplet, LibraryPackerSettingMakesNoBlocks) {
  ScopedEnv packer("KOVASPLIT_PACKER", "library");
  thread_.set_sBases("MAG01\n");
  thread_.Etape_SplitComplet();
  EXPECT_EQ(thread_.NbError(), 0) << thread_.Status();
  EXPECT_TRUE(thread_.PostedStartingWith("Compression de la base commune").empty());
  EXPECT_TRUE(thread_.Posted("Compression fichier 1/1 : [OK]"));
  EXPECT_EQ(Unpack(ftpRoot_ / ("parisnord/MAG01_" + stamp_ + ".split"), "MAG01", stamp_).idGenerateur, "1");
}

}  // namespace kova::test
