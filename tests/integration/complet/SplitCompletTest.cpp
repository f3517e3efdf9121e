// The complete split with its real neighbours: the Firebird server, the
// identifier recovery fed by a real HTTP server, the 7-Zip library and a real
// FTP server.
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "CompletFixture.h"
#include "archive/StorePacker.h"
#include "data/DatabaseHeader.h"
#include "platform/DelphiDateTime.h"
#include "platform/FileCopy.h"
#include "platform/Settings.h"
#include "split/RunWorkFolder.h"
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
  bool forcedWrites = false;  // the store database's header says so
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
    shipped.forcedWrites = ReadDatabaseHeader(database).forcedWrites;
    auto row = Row(database,
                   "SELECT (SELECT PAR_STRING FROM GENPARAMBASE WHERE PAR_NOM = 'IDGENERATEUR'), "
                   "(SELECT COUNT(*) FROM SYM_NODE) FROM RDB$DATABASE");
    shipped.idGenerateur = row.at(0);
    shipped.symNodes = row.at(1);
    DataMod().FreeInfFDManager(SysdbaRef(database));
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
    thread_.set_FtpSettings(ftp_.User(), ftp_.Password(), ftp_.Host(), ftp_.Port());
    stamp_ = FormatDateTime("yyyymmdd_hhnnss", thread_.CreateTime());
    // Store databases are cut from the cleaned copy, as in a run.
    thread_.set_sScriptFile(temp_ / "clean.tmp");
    WriteCleaningScript(thread_.sScriptFile());
    thread_.Etape_Script();
    EXPECT_EQ(thread_.NbError(), 0) << thread_.Status();
    thread_.statuses.clear();
  }

  // Statements run on the working copy (the store databases inherit them).
  void ChangeCopy(const std::vector<std::string>& statements) {
    {
      auto connection = DataMod().getNewConnexion(SysdbaRef(thread_.sCOPY_IB()));
      for (const auto& statement : statements) connection->ExecSQL(statement);
    }
    DataMod().FreeInfFDManager(SysdbaRef(thread_.sCOPY_IB()));
  }

  // A whole run of the thread on the central database, with the stand-in
  // replication server; the copy is made by the run.
  void RunWhole(const std::string& stores) {
    MakeSymdsStandIn(work_ / "symds", work_ / "units", "symds-test", {{"kova_parisnord", central_.Path()}});
    TSYMDSInfos infos;
    infos.Directory = work_ / "symds";
    thread_.set_SYMDSInfos(infos);
    thread_.set_Engine("kova_parisnord");
    thread_.set_bForceRecreate(true);
    thread_.set_Mode(SplitMode::kComplet);
    thread_.set_sBases(stores);
    thread_.set_sScriptFile(work_ / "clean.tmp");
    WriteCleaningScript(thread_.sScriptFile());
    std::filesystem::remove(thread_.sCOPY_IB());
    thread_.Run();
  }

  // A store's file: the archive in its final place beside the working copy,
  // the others in the run's own folder.
  std::string StoreFile(const std::string& sender, const std::string& ext) {
    const std::string name = sender + "_" + stamp_ + ext;
    return ext == ".split" ? work_ / name : thread_.RunWorkFolder() + name;
  }
  std::vector<std::string> Uploaded() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(ftpRoot_ / "parisnord", ec))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Files of the work folder other than the archives, and whatever is in
  // the run's own folder ("run/<name>").
  std::vector<std::string> LeftOver() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(work_.Path()))
      if (e.path().extension() != ".split") names.push_back(e.path().filename().string());
    for (const auto& e : std::filesystem::directory_iterator(thread_.RunWorkFolder()))
      names.push_back("run/" + e.path().filename().string());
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
  // A working copy with forced writes, as a central database has them.
  std::string output;
  ASSERT_EQ(RunProgram({GfixPath(), "-write", "sync", "localhost/3050:" + thread_.sCOPY_IB()}, &output,
                       {"ISC_USER=SYSDBA", "ISC_PASSWORD=" + SysdbaPassword()}),
            0)
      << output;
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
    EXPECT_FALSE(DataMod().HasDefinition(SysdbaRef(StoreFile(sender, ".ib"))));
    // The working copy was swept without forced writes; the stores have
    // them as the central database has.
    EXPECT_TRUE(shipped.forcedWrites);
  }
  // In list order, each store copied, then packed as its position, then
  // shipped; the stores' work overlaps, but never out of a store's order,
  // and one upload at a time, in list order.
  const auto at = [&](const std::string& text, int nth) {
    int seen = 0;
    for (size_t i = 0; i < thread_.statuses.size(); ++i)
      if (thread_.statuses[i] == text && ++seen == nth) return static_cast<long>(i);
    return -1L;
  };
  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE(k);
    const std::string packing = "Compression fichier " + std::to_string(k) + "/3 : ";
    const long copied = at("Splittage Base : [Copie en Cours]", k);
    const long packed = at(packing + "[OK]", 1);
    const long shipped = at("Dépot FTP [En Cours]", k);
    ASSERT_GE(copied, 0);
    EXPECT_LT(copied, at(packing + "[En Cours]", 1));
    EXPECT_LT(at(packing + "[En Cours]", 1), packed);
    EXPECT_LT(packed, shipped);
    if (k > 1) {
      EXPECT_LT(at("Compression fichier " + std::to_string(k - 1) + "/3 : [OK]", 1), packed);
    }
  }
  // Only the archives stay: store databases, information files and the
  // working copy are gone.
  EXPECT_TRUE(LeftOver().empty()) << LeftOver().front();
  EXPECT_TRUE(FileExists(StoreFile("MAG09", ".split")));
  EXPECT_TRUE(thread_.Posted("Splittage Base : [Parametrage Base MAG02]"));
  EXPECT_TRUE(thread_.Posted("Contrôle de la base MAG02 : [OK]"));
  EXPECT_EQ(thread_.statuses.front(), "Splittage Base : ...");
  // The working copy was swept and compressed once, before the first store,
  // with its progress; its blocks are gone with it.
  ASSERT_GE(thread_.statuses.size(), 5u);
  EXPECT_EQ(thread_.statuses[1], "Balayage de la copie : [En Cours]");
  EXPECT_EQ(thread_.statuses[2], "Balayage de la copie : [OK]");
  // The stores are made from the swept copy, while it is compressed.
  EXPECT_GT(at("Compression de la base commune : 0 %", 1), 2);
  EXPECT_GT(at("Splittage Base : [Copie en Cours]", 1), 2);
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
  // The archive's name in the run's folder is taken by a folder: packing
  // MAG01 fails.
  ASSERT_EQ(::mkdir((thread_.RunWorkFolder() + "MAG01_" + stamp_ + ".split").c_str(), 0755), 0);
  thread_.Etape_SplitComplet();

  EXPECT_EQ(thread_.NbError(), 1);  // counted by the packing step
  EXPECT_TRUE(thread_.Posted("Compression fichier 1/2 : [ERREUR]"));
  EXPECT_EQ(Uploaded(), (std::vector<std::string>{"MAG02_" + stamp_ + ".split"}));
  EXPECT_FALSE(FileExists(StoreFile("MAG01", ".ib")));
  EXPECT_FALSE(FileExists(StoreFile("MAG01", ".inf")));
}

// The run's first archive is read back while it is sent under its part
// name, and the next stores are packed meanwhile. One that fails the
// read-back is deleted, on the server too, and never takes its name there or
// beside the central database; the next archive is read back in turn: a flaw
// in every archive ships none.
TEST_F(SplitComplet, ArchiveThatFailsItsReadBackIsNotShippedAndTheNextIsReadBack) {
  ScopedEnv firstOnly("KOVASPLIT_VERIFYFULL", "0");  // the run's first archive only, as by default
  for (const bool both : {false, true}) {
    SCOPED_TRACE(both ? "every archive flawed" : "the first archive flawed");
    if (both) {  // a new working copy, as the fixture made the first
      std::filesystem::remove_all(ftpRoot_ / "parisnord");
      for (const char* sender : {"MAG01", "MAG02"}) std::filesystem::remove(StoreFile(sender, ".split"));
      thread_.set_NbError(0);
      KernelCopyFile(central_.Path(), thread_.sCOPY_IB());
      thread_.Etape_Script();
      ASSERT_EQ(thread_.NbError(), 0) << thread_.Status();
      thread_.statuses.clear();
    }
    // A byte of the compressed data changed once the archive is packed
    // (and listed), while it waits in the run's folder.
    thread_.onStatus = [&](const std::string& s) {
      for (int k : {1, 2}) {
        if (s != "Compression fichier " + std::to_string(k) + "/2 : [OK]" || (k == 2 && !both)) continue;
        const std::string packed =
            thread_.RunWorkFolder() + (k == 1 ? "MAG01_" : "MAG02_") + stamp_ + ".split";
        std::string bytes = ReadFile(packed);
        bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x5A);
        WriteFile(packed, bytes);
      }
    };
    thread_.set_sBases("MAG01\nMAG02\n");
    thread_.Etape_SplitComplet();
    thread_.onStatus = nullptr;

    EXPECT_EQ(thread_.NbError(), both ? 2 : 1);
    EXPECT_TRUE(thread_.Posted("Relecture de l'archive MAG01_" + stamp_ + ".split : [ERREUR]"));
    EXPECT_EQ(thread_.Posted("Relecture de l'archive MAG02_" + stamp_ + ".split : [ERREUR]"), both);
    // No part file left either.
    EXPECT_EQ(Uploaded(),
              both ? std::vector<std::string>{} : std::vector<std::string>{"MAG02_" + stamp_ + ".split"});
    EXPECT_FALSE(FileExists(StoreFile("MAG01", ".split")));
    EXPECT_EQ(FileExists(StoreFile("MAG02", ".split")), !both);
    EXPECT_TRUE(LeftOver().empty()) << LeftOver().front();
    const auto& stores = thread_.Report().Stores();
    ASSERT_GE(stores.size(), 2u);
    EXPECT_EQ(stores[stores.size() - 2].failedStep, "Relecture de l'archive");
    EXPECT_FALSE(stores[stores.size() - 2].shipped);
    EXPECT_EQ(stores.back().shipped, !both);
  }
}

// While the run's first archive is read back, the next ones are sent under
// their part names and wait there: none takes its name before the verdict.
// The first one failing, the next is read back before it takes its name;
// once that one has passed, the last ships without a read-back.
TEST_F(SplitComplet, ArchivesSentDuringTheFirstReadBackWaitForItsVerdict) {
  ScopedEnv firstOnly("KOVASPLIT_VERIFYFULL", "0");
  std::vector<std::string> readBack;  // the archives read back, in order
  std::vector<std::string> seenDuringTheFirst;
  const auto part = [&](const char* sender) {
    return "." + std::string(sender) + "_" + stamp_ + ".split.part";
  };
  thread_.readBack = [&](const std::string& archive) {
    readBack.push_back(std::filesystem::path(archive).filename().string());
    if (readBack.size() > 1) return archive::ReadBackArchive(archive);
    // The first read-back lasts until the two others are on the server.
    const std::string last = thread_.RunWorkFolder() + "MAG09_" + stamp_ + ".split";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::error_code ec;
    while (std::chrono::steady_clock::now() < deadline &&
           !(FileExists(last) && std::filesystem::file_size(ftpRoot_ / ("parisnord/" + part("MAG09")), ec) ==
                                     std::filesystem::file_size(last, ec)))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    seenDuringTheFirst = Uploaded();
    throw Error("a flaw put there by the test");
  };
  thread_.set_sBases("MAG01\nMAG02\nMAG09\n");
  thread_.Etape_SplitComplet();

  EXPECT_EQ(seenDuringTheFirst, (std::vector<std::string>{part("MAG01"), part("MAG02"), part("MAG09")}));
  EXPECT_EQ(readBack, (std::vector<std::string>{"MAG01_" + stamp_ + ".split", "MAG02_" + stamp_ + ".split"}));
  EXPECT_EQ(thread_.NbError(), 1) << thread_.Status();
  EXPECT_TRUE(thread_.Posted("Relecture de l'archive MAG01_" + stamp_ + ".split : [ERREUR]"));
  EXPECT_EQ(Uploaded(),
            (std::vector<std::string>{"MAG02_" + stamp_ + ".split", "MAG09_" + stamp_ + ".split"}));
  EXPECT_FALSE(FileExists(StoreFile("MAG01", ".split")));
  EXPECT_TRUE(FileExists(StoreFile("MAG09", ".split")));
  EXPECT_TRUE(LeftOver().empty()) << LeftOver().front();
}

// A file that takes the archive's name beside the central database while the
// archive is on its way: the archive is not shipped (its part file deleted)
// and the file stays as it was.
TEST_F(SplitComplet, FileThatTakesTheArchivesPlaceDuringItsUploadStaysAndTheStoreIsNotShipped) {
  const std::string place = StoreFile("MAG01", ".split");
  thread_.onStatus = [&](const std::string& s) {
    if (s == "Dépot FTP [En Cours]" && !FileExists(place)) WriteFile(place, "another run's archive");
  };
  thread_.set_sBases("MAG01\n");
  thread_.Etape_SplitComplet();
  thread_.onStatus = nullptr;

  EXPECT_EQ(thread_.NbError(), 1);
  EXPECT_FALSE(thread_.PostedStartingWith("Archive MAG01_" + stamp_ + ".split : [ERREUR] ").empty())
      << thread_.Status();
  EXPECT_TRUE(Uploaded().empty());
  EXPECT_EQ(ReadFile(place), "another run's archive");
  EXPECT_TRUE(LeftOver().empty()) << LeftOver().front();
  EXPECT_EQ(thread_.Report().Stores().back().failedStep, "Archive MAG01_" + stamp_ + ".split");
}

// Another run's archive under the store's name, there before the store is
// packed or put there while it is: the store takes the next free second, for
// its entries too, and the other archive stays as it was.
class NameTaken : public SplitComplet, public ::testing::WithParamInterface<bool> {};

TEST_P(NameTaken, StoreTakesTheNextFreeSecond) {
  const std::string theirs = StoreFile("MAG01", ".split");
  if (GetParam()) {
    thread_.onStatus = [&theirs](const std::string& s) {
      if (s == "Compression fichier 1/1 : [OK]" && !FileExists(theirs)) WriteFile(theirs, "another run's");
    };
  } else {
    WriteFile(theirs, "another run's");
  }
  thread_.set_sBases("MAG01\n");
  thread_.Etape_SplitComplet();

  EXPECT_EQ(thread_.NbError(), 0) << thread_.Status();
  const std::string next = FormatDateTime("yyyymmdd_hhnnss", NextSecond(thread_.CreateTime()));
  EXPECT_EQ(ReadFile(theirs), "another run's");
  ASSERT_EQ(Uploaded(), (std::vector<std::string>{"MAG01_" + next + ".split"}));
  EXPECT_TRUE(FileExists(work_ / ("MAG01_" + next + ".split")));
  Shipped shipped = Unpack(ftpRoot_ / ("parisnord/MAG01_" + next + ".split"), "MAG01", next);
  EXPECT_EQ(shipped.names, (std::vector<std::string>{"MAG01_" + next + ".ib", "MAG01_" + next + ".inf"}));
  EXPECT_EQ(shipped.idGenerateur, "1");
  EXPECT_NE(shipped.infText.find("\r\nSENDER=MAG01\r\n"), std::string::npos) << shipped.infText;
  EXPECT_TRUE(thread_.Posted("Archive MAG01_" + stamp_ +
                             ".split déjà présente : MAG01 expédié sous le nom MAG01_" + next + ".split"))
      << ::testing::PrintToString(thread_.statuses);
  EXPECT_TRUE(LeftOver().empty()) << LeftOver().front();
}

INSTANTIATE_TEST_SUITE_P(SplitComplet, NameTaken, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "WhilePacking" : "BeforePacking");
});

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
  RunWhole("MAG01\nMAG02\n");

  EXPECT_EQ(thread_.NbError(), 0) << thread_.Status();
  EXPECT_EQ(thread_.Progress(), 100);
  EXPECT_FALSE(thread_.Posted("Remise en ligne de la base centrale : [En Cours]"));
  ASSERT_EQ(Uploaded(),
            (std::vector<std::string>{"MAG01_" + stamp_ + ".split", "MAG02_" + stamp_ + ".split"}));
  Shipped shipped = Unpack(ftpRoot_ / ("parisnord/MAG02_" + stamp_ + ".split"), "MAG02", stamp_);
  EXPECT_EQ(shipped.idGenerateur, "2");
  EXPECT_EQ(shipped.symNodes, "0") << "the store database carries the central node's replication state";
  EXPECT_FALSE(shipped.forcedWrites) << "a central database without forced writes ships stores with them";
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
  const std::string cleaned = thread_.sCOPY_IB();
  thread_.set_sCOPY_IB(disk / "ALL.ib.sav.tmp");
  KernelCopyFile(cleaned, thread_.sCOPY_IB());
  disk.Fill(16384);
  // The disk has room again once the blocks have failed (the stores are
  // made in the run's folder, on another disk).
  thread_.onStatus = [&disk](const std::string& s) {
    if (s.rfind("Compression de la base commune : [Abandon]", 0) == 0)
      std::filesystem::remove(disk / "filler");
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

// A store database that would make its replication engine lose or resend
// data: the condition is put in the working copy, which every store database
// inherits.
struct UnfitCase {
  const char* name;
  std::vector<std::string> copy;  // statements on the working copy
  const char* fault;              // what the status names
};

void PrintTo(const UnfitCase& c, std::ostream* os) { *os << c.name; }

class UnfitStore : public SplitComplet, public ::testing::WithParamInterface<UnfitCase> {};

TEST_P(UnfitStore, IsCountedAndNotShipped) {
  ChangeCopy(GetParam().copy);
  thread_.set_sBases("MAG02\n");
  thread_.Etape_SplitComplet();

  EXPECT_EQ(thread_.NbError(), 1);
  const std::string status = thread_.PostedStartingWith("Contrôle de la base MAG02 : [ERREUR] ");
  EXPECT_NE(status.find(GetParam().fault), std::string::npos) << status;
  EXPECT_TRUE(thread_.PostedStartingWith("Compression fichier").empty()) << "the store was packed";
  EXPECT_TRUE(Uploaded().empty());
  EXPECT_TRUE(LeftOver().empty()) << LeftOver().front();
  EXPECT_FALSE(FileExists(StoreFile("MAG02", ".split")));
  EXPECT_EQ(thread_.Status(), "Suppresion fichier temporaire : [OK]");
}

INSTANTIATE_TEST_SUITE_P(
    SplitComplet, UnfitStore,
    ::testing::Values(
        UnfitCase{"capture trigger off",
                  {"ALTER TRIGGER SYM_ON_U_FOR_K INACTIVE"},
                  "déclencheur SYM_ON_U_FOR_K inactif"},
        UnfitCase{"data id trigger off",
                  {"ALTER TRIGGER TRG_SYM_DATA_DATA_ID INACTIVE"},
                  "déclencheur TRG_SYM_DATA_DATA_ID inactif"},
        UnfitCase{"sequence left",
                  {"INSERT INTO SYM_SEQUENCE (SEQUENCE_NAME, CURRENT_VALUE, LAST_UPDATE_TIME) "
                   "VALUES ('outgoing_batch', 41, CURRENT_TIMESTAMP)"},
                  "SYM_SEQUENCE non vide"},
        UnfitCase{"load status left",
                  {"INSERT INTO SYM_TABLE_RELOAD_STATUS (LOAD_ID, SOURCE_NODE_ID, TARGET_NODE_ID, "
                   "LAST_UPDATE_TIME) "
                   "VALUES (3, 's-lame', 'mag02', CURRENT_TIMESTAMP)"},
                  "SYM_TABLE_RELOAD_STATUS non vide"},
        UnfitCase{"trigger history lost", {"DELETE FROM SYM_TRIGGER_HIST"}, "SYM_TRIGGER_HIST vide"},
        // A trigger that keeps the parameter as it is: the database stays the
        // central's (number 0) while its generators were set for it.
        UnfitCase{"identity not taken",
                  {"CREATE TRIGGER KEEP_IDGENERATEUR FOR GENPARAMBASE ACTIVE BEFORE UPDATE POSITION 0 AS "
                   "BEGIN NEW.PAR_STRING = OLD.PAR_STRING; END"},
                  "IDGENERATEUR vaut '0' au lieu de '2'"}),
    [](const ::testing::TestParamInfo<UnfitCase>& info) {
      std::string name = info.param.name;
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

TEST_F(SplitComplet, CentralThatCapturesTheStoreMarkingShipsNoStore) {
  // A capture trigger on the parameters of the base: the cleaning keeps it,
  // so the marking of each store database is captured there and would be
  // sent to the central at the store's first synchronisation.
  central_.RunSql(
      "SET TERM ^ ;\n"
      "CREATE TRIGGER SYM_ON_U_FOR_GENPARAMBASE FOR GENPARAMBASE ACTIVE AFTER UPDATE POSITION 5 AS\n"
      "BEGIN\n"
      "  IF (RDB$GET_CONTEXT('USER_SESSION', 'sync_triggers_disabled') IS NULL) THEN\n"
      "    INSERT INTO SYM_DATA (TABLE_NAME, EVENT_TYPE, TRIGGER_HIST_ID, ROW_DATA, CHANNEL_ID, "
      "CREATE_TIME)\n"
      "      VALUES ('GENPARAMBASE', 'U', 4, NEW.PAR_STRING, 'default', CURRENT_TIMESTAMP);\n"
      "END^\n"
      "SET TERM ; ^\n");
  RunWhole("MAG01\nMAG02\n");

  EXPECT_EQ(thread_.NbError(), 2) << thread_.Status();
  EXPECT_TRUE(thread_.Posted("Contrôle de la base MAG01 : [ERREUR] SYM_DATA non vide"));
  EXPECT_TRUE(thread_.Posted("Contrôle de la base MAG02 : [ERREUR] SYM_DATA non vide"));
  EXPECT_TRUE(Uploaded().empty());
  EXPECT_TRUE(AcceptsAttachment(central_.Path()));
}

}  // namespace kova::test
