// A file missing when a store is packed, one table for both packers (the
// 7-Zip library, complete and mini, and the block packer): the packer's
// error names the file and no archive is written; in the split thread the
// store gets no archive and one counted error. With every file there, the
// archive holds each of them.
#include <algorithm>
#include <filesystem>
#include <sstream>

#include "ArchiveTestSupport.h"
#include "archive/BlockCompressor.h"
#include "archive/BlockPacker.h"
#include "archive/SevenZipChecker.h"
#include "archive/SevenZipWriter.h"
#include "platform/Error.h"

namespace kova::test {
namespace {

enum class Packer { kLibrary, kBlocks, kMini };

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
