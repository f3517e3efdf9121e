// The contracts of an archive writer, one table over both packers (the
// 7-Zip library and the blocks), each through the split thread as a run
// uses it: what a store's archive holds and who can read it (names listed
// without the password, contents only with it, a wrong password refused by
// every reader, mode 0600, nothing left beside it), names and password
// outside ASCII, empty files; and a file missing when a store is packed
// (the mini split's packing too): the packer's error names the file and no
// archive is written; in the split thread the store gets no archive and one
// counted error. With every file there, the archive holds each of them.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <sstream>

#include "ArchiveTestSupport.h"
#include "archive/BlockCompressor.h"
#include "archive/BlockPacker.h"
#include "archive/SevenZipChecker.h"
#include "archive/SevenZipWriter.h"
#include "platform/Error.h"
#include "platform/FilePath.h"

namespace kova::test {
namespace {

enum class Packer { kLibrary, kBlocks, kMini };

using ::testing::ElementsAre;

std::string LocalTime(time_t t) {
  char text[32];
  struct tm parts {};
  localtime_r(&t, &parts);
  strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

unsigned FileMode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The packers of a complete split: the library, or the blocks of a working
// copy in "copy/" (small blocks, so that a store shares some of them and
// has others compressed anew).
class WriterContractTest : public ArchiveTest, public ::testing::WithParamInterface<Packer> {
 protected:
  // Makes the run's packer; a test sets the archive password before.
  void PreparePacker() {
    if (GetParam() == Packer::kLibrary) {
      packerSetting_.Set("library");
      thread_.PreparePacking();
      EXPECT_TRUE(statuses_.empty()) << ::testing::PrintToString(statuses_);
    } else {
      std::filesystem::create_directory(dir_ / "copy");
      thread_.set_sCOPY_IB(dir_ / "copy/ALL.ib.sav.tmp");
      WriteDatabase(thread_.sCOPY_IB(), 2 << 20);
      blockSize_.Set("65536");
      thread_.PreparePacking();
      ASSERT_NE(std::find(statuses_.begin(), statuses_.end(), "Compression de la base commune : [OK]"),
                statuses_.end())
          << ::testing::PrintToString(statuses_);
    }
    statuses_.clear();
  }
  ~WriterContractTest() override { thread_.EndPacking(); }

  // Store files and archives of the test folder (not the working copy's).
  std::vector<std::string> StoreFolder() const {
    std::vector<std::string> names = FolderContent();
    names.erase(std::remove(names.begin(), names.end(), "copy"), names.end());
    return names;
  }

  ScopedEnv packerSetting_{"KOVASPLIT_PACKER", std::nullopt};
  ScopedEnv blockSize_{"KOVASPLIT_BLOCKSIZE", std::nullopt};
  archive::SevenZipChecker checker_{""};
};

TEST_P(WriterContractTest, StoreArchiveReadsBackWithItsPasswordOnly) {
  PreparePacker();
  const std::string db = dir_ / "MAG02_20240101_120000.ib";
  const std::string inf = dir_ / "MAG02_20240101_120000.inf";
  WriteDatabase(db, 3 << 20);
  WriteFile(inf, "[SPLIT]\r\nSENDER=MAG02\r\n");
  const time_t mtime = 1704110400;  // 2024-01-01 12:00:00 UTC
  struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, db.c_str(), times, 0), 0);

  const std::string archive = thread_.Etape_ZipFile(db, inf, 2);

  EXPECT_EQ(archive, dir_ / "MAG02_20240101_120000.split");
  EXPECT_THAT(statuses_,
              ElementsAre("Compression fichier 2/5 : [En Cours]", "Compression fichier 2/5 : [OK]"));
  EXPECT_EQ(thread_.NbError(), 0);
  // A whole store database: no access for other accounts, whatever the umask.
  EXPECT_EQ(FileMode(archive), 0600u);
  // The packed files stay; no temporary file is left beside the archive.
  EXPECT_THAT(StoreFolder(), ElementsAre("MAG02_20240101_120000.ib", "MAG02_20240101_120000.inf",
                                         "MAG02_20240101_120000.split"));

  // Names and properties are readable without the password; contents are
  // encrypted.
  Listing listing = List7z(archive);
  ASSERT_EQ(listing.size(), 2u);
  const auto& dbEntry = listing["MAG02_20240101_120000.ib"];
  const auto& infEntry = listing["MAG02_20240101_120000.inf"];
  EXPECT_EQ(dbEntry.at("Size"), std::to_string(3 << 20));
  EXPECT_EQ(dbEntry.at("Encrypted"), "+");
  EXPECT_EQ(infEntry.at("Encrypted"), "+");
  EXPECT_NE(dbEntry.at("Method").find("7zAES"), std::string::npos);
  EXPECT_EQ(dbEntry.at("Modified").substr(0, 19), LocalTime(mtime));
  EXPECT_NE(dbEntry.at("Attributes").find("-rw-"), std::string::npos);
  struct statx stx {};
  if (::statx(AT_FDCWD, db.c_str(), 0, STATX_BTIME, &stx) == 0 && (stx.stx_mask & STATX_BTIME)) {
    EXPECT_EQ(dbEntry.at("Created").substr(0, 19), LocalTime(stx.stx_btime.tv_sec));
  }
  EXPECT_THAT(Py7zrNames(archive), ElementsAre("MAG02_20240101_120000.ib", "MAG02_20240101_120000.inf"));

  // The right password tests and extracts the same bytes; a wrong one fails,
  // in 7z, in the library and in py7zr.
  std::string output;
  EXPECT_EQ(Run7z({"t", std::string("-p") + kTestPassword, archive}, &output), 0) << output;
  EXPECT_NE(Run7z({"t", "-pwrong", archive}, &output), 0);
  EXPECT_NO_THROW(checker_.Test(archive, kTestPassword));
  EXPECT_THROW(checker_.Test(archive, "wrong"), Error);
  const std::string out = dir_ / "out";
  ASSERT_EQ(Run7z({"x", std::string("-p") + kTestPassword, "-o" + out, archive}, &output), 0) << output;
  EXPECT_EQ(ReadFile(out + "/MAG02_20240101_120000.ib"), ReadFile(db));
  EXPECT_EQ(ReadFile(out + "/MAG02_20240101_120000.inf"), ReadFile(inf));

  ExpectPy7zrReads(archive, kTestPassword,
                   {{"MAG02_20240101_120000.ib", db}, {"MAG02_20240101_120000.inf", inf}}, "vu%dar4q");
}

// Names and password outside ASCII go to 7-Zip as UTF-16, with surrogate
// pairs above U+FFFF. (py7zr cannot decode surrogate pairs in names, so 7z
// reads that name back, and py7zr the contents of a second archive.)
TEST_P(WriterContractTest, NamesAndPasswordOutsideAscii) {
  const std::string password = "pässwörd€\xF0\x9F\x94\x91";
  archivePassword_.Set(password);
  PreparePacker();
  const std::string db = dir_ / "MAGé_20240101_120000.ib";
  const std::string inf = dir_ / "MAGé_\xF0\x9F\x98\x80.inf";
  WriteDatabase(db, 200000);
  WriteFile(inf, "info");
  const std::string archive = thread_.Etape_ZipFile(db, inf, 1);
  ASSERT_EQ(archive, dir_ / "MAGé_20240101_120000.split");
  Listing listing = List7z(archive);
  EXPECT_EQ(listing.count("MAGé_20240101_120000.ib"), 1u);
  EXPECT_EQ(listing.count("MAGé_\xF0\x9F\x98\x80.inf"), 1u);
  std::string output;
  EXPECT_EQ(Run7z({"t", "-p" + password, archive}, &output), 0) << output;
  EXPECT_NE(Run7z({"t", std::string("-p") + kTestPassword, archive}, &output), 0);
  EXPECT_THROW(checker_.Test(archive, kTestPassword), Error);

  const std::string db2 = dir_ / "MAGè_20240101_120000.ib";
  const std::string inf2 = dir_ / "MAGè_20240101_120000.inf";
  WriteDatabase(db2, 100000);
  WriteFile(inf2, "données");
  const std::string second = thread_.Etape_ZipFile(db2, inf2, 2);
  ASSERT_EQ(second, dir_ / "MAGè_20240101_120000.split");
  ExpectPy7zrReads(second, password, {{"MAGè_20240101_120000.ib", db2}, {"MAGè_20240101_120000.inf", inf2}},
                   kTestPassword);
  EXPECT_EQ(thread_.NbError(), 0);
}

// An empty file is an empty entry: listed with size 0, extracted empty.
TEST_P(WriterContractTest, EmptyFiles) {
  PreparePacker();
  const struct {
    const char* stem;
    std::size_t dbSize;
    const char* info;
  } cases[] = {{"MAG01_20240101_120000", 100000, ""}, {"MAG02_20240101_120000", 0, "info"}};
  int numero = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stem);
    const std::string db = dir_ / (std::string(c.stem) + ".ib");
    const std::string inf = dir_ / (std::string(c.stem) + ".inf");
    WriteDatabase(db, c.dbSize);
    WriteFile(inf, c.info);
    const std::string archive = thread_.Etape_ZipFile(db, inf, ++numero);
    ASSERT_EQ(archive, ChangeFileExt(db, ".split"));
    Listing listing = List7z(archive);
    ASSERT_EQ(listing.size(), 2u);
    EXPECT_EQ(listing[FileNameOf(inf)].at("Size"), std::to_string(std::string(c.info).size()));
    EXPECT_EQ(listing[FileNameOf(db)].at("Size"), std::to_string(c.dbSize));
    ExpectPy7zrReads(archive, kTestPassword, {{FileNameOf(db), db}, {FileNameOf(inf), inf}}, "vu%dar4q");
  }
  EXPECT_EQ(thread_.NbError(), 0);
}

INSTANTIATE_TEST_SUITE_P(Packers, WriterContractTest, ::testing::Values(Packer::kLibrary, Packer::kBlocks),
                         [](const auto& info) {
                           return std::string(info.param == Packer::kLibrary ? "Library" : "Blocks");
                         });

struct MissingCase {
  const char* label;
  Packer packer;
  std::vector<std::string> present;  // files written before packing
  std::string missing;               // "" when none is
};

void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.label; }

constexpr const char* kDatabase = "MAG03_20240101_120000.ib";
constexpr const char* kInfo = "MAG03_20240101_120000.inf";
constexpr const char* kArchive = "MAG03_20240101_120000.split";

class MissingFileTest : public ArchiveTest, public ::testing::WithParamInterface<MissingCase> {
 protected:
  // The files the row's packer packs, in order: (file, name in the archive).
  std::vector<std::pair<std::string, std::string>> Files() const {
    std::vector<std::string> names{kDatabase, kInfo};
    if (GetParam().packer == Packer::kMini) names = {kInfo, "K.csv", "GENPARAM.csv"};
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& name : names) files.emplace_back(dir_ / name, name);
    return files;
  }

  // The packer itself, outside the thread, into `archive`.
  void PackDirectly(const std::string& archive) {
    if (GetParam().packer == Packer::kBlocks) {
      archive::SevenZipChecker checker("");
      archive::BlockCompressor compressor(checker, 2);
      archive::BlockPacker packer(compressor, checker, kTestPassword);
      std::vector<archive::ArchiveEntry> files;
      for (const auto& [path, name] : Files()) files.push_back(archive::ArchiveEntry::File(path, name));
      packer.Pack(files, archive, nullptr, 64 * 1024, false);
      return;
    }
    archive::SevenZipWriter writer("");
    for (const auto& [path, name] : Files()) writer.AddFile(path, name);
    writer.SetPassword(kTestPassword);
    writer.WriteTo(archive);
  }

  // Store files and archives of the test folder (the working copy and its
  // blocks live in "copy/").
  std::vector<std::string> StoreFolder() const {
    std::vector<std::string> names = FolderContent();
    names.erase(std::remove(names.begin(), names.end(), "copy"), names.end());
    return names;
  }
};

TEST_P(MissingFileTest, IsAnErrorOfThePackerAndOfTheStore) {
  const MissingCase& c = GetParam();
  for (const auto& name : c.present) WriteFile(dir_ / name, "content of " + name);
  if (c.packer == Packer::kBlocks) {
    // The working copy, compressed into blocks: the thread packs from them.
    std::filesystem::create_directory(dir_ / "copy");
    thread_.set_sCOPY_IB(dir_ / "copy/ALL.ib.sav.tmp");
    WriteDatabase(thread_.sCOPY_IB(), 1 << 20);
    thread_.PreparePacking();
    ASSERT_NE(std::find(statuses_.begin(), statuses_.end(), "Compression de la base commune : [OK]"),
              statuses_.end())
        << ::testing::PrintToString(statuses_);
    statuses_.clear();
  }
  std::vector<std::string> expectedFolder = c.present;

  // The packer alone: an error that names the missing file, no archive.
  const std::string direct = dir_ / "direct.split";
  if (!c.missing.empty()) {
    try {
      PackDirectly(direct);
      ADD_FAILURE() << "packed without " << c.missing;
    } catch (const Error& e) {
      EXPECT_EQ(e.Operation(), "Cannot pack");
      EXPECT_EQ(e.Object(), dir_ / c.missing);
      EXPECT_NE(std::string(e.what()).find(dir_ / c.missing), std::string::npos) << e.what();
    }
  } else {
    PackDirectly(direct);
    expectedFolder.push_back("direct.split");
  }

  // The split thread: the store gets no archive and one counted error.
  const std::string archive = c.packer == Packer::kMini
                                  ? thread_.Etape_MiniSplitZipFile(dir_ / kInfo, 3)
                                  : thread_.Etape_ZipFile(dir_ / kDatabase, dir_ / kInfo, 3);
  const bool whole = c.missing.empty();
  EXPECT_EQ(archive, whole ? dir_ / kArchive : "");
  EXPECT_EQ(thread_.NbError(), whole ? 0 : 1);
  EXPECT_THAT(statuses_, ::testing::ElementsAre("Compression fichier 3/5 : [En Cours]",
                                                whole ? "Compression fichier 3/5 : [OK]"
                                                      : "Compression fichier 3/5 : [ERREUR]"));
  if (whole) expectedFolder.push_back(kArchive);
  std::sort(expectedFolder.begin(), expectedFolder.end());
  EXPECT_EQ(StoreFolder(), expectedFolder);
  thread_.EndPacking();
  if (!whole) return;

  // Every file is in both archives.
  std::vector<std::string> names;
  std::string digests;
  for (const auto& [path, name] : Files()) {
    names.push_back(name);
    digests += Digest(name, path);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& made : {direct, dir_ / kArchive}) {
    SCOPED_TRACE(made);
    EXPECT_EQ(Py7zrNames(made), names);
    int rc = -1;
    std::string read = Py7zrRead(made, kTestPassword, &rc);
    EXPECT_EQ(rc, 0);
    // py7zr lists in the archive's order, the library's by name: compare sorted lines.
    std::vector<std::string> got, want;
    for (std::istringstream in(read); std::getline(in, read);) got.push_back(read);
    for (std::istringstream in(digests); std::getline(in, read);) want.push_back(read);
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Packers, MissingFileTest,
    ::testing::Values(MissingCase{"LibraryWithoutDatabase", Packer::kLibrary, {kInfo}, kDatabase},
                      MissingCase{"LibraryWithoutInformationFile", Packer::kLibrary, {kDatabase}, kInfo},
                      MissingCase{"BlocksWithoutDatabase", Packer::kBlocks, {kInfo}, kDatabase},
                      MissingCase{"BlocksWithoutInformationFile", Packer::kBlocks, {kDatabase}, kInfo},
                      MissingCase{"BlocksWithEveryFile", Packer::kBlocks, {kDatabase, kInfo}, ""},
                      MissingCase{"MiniWithoutK", Packer::kMini, {kInfo, "GENPARAM.csv"}, "K.csv"},
                      MissingCase{"MiniWithoutGenparam", Packer::kMini, {kInfo, "K.csv"}, "GENPARAM.csv"},
                      MissingCase{
                          "MiniWithoutInformationFile", Packer::kMini, {"K.csv", "GENPARAM.csv"}, kInfo},
                      MissingCase{"MiniWithEveryFile", Packer::kMini, {kInfo, "K.csv", "GENPARAM.csv"}, ""}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace kova::test
