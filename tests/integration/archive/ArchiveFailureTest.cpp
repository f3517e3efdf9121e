// Packaging failures: a missing or wrong 7-Zip library is the caller's error,
// raised before any archive exists; a failure while packing counts one error
// and leaves no archive behind.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ArchiveTestSupport.h"
#include "platform/Error.h"

namespace kova::test {
namespace {

using ::testing::ElementsAre;

// A shared library that exports CreateObject and the string functions but no
// format table: a 7-Zip codec-like library that cannot write archives.
std::string BuildNonFormatLibrary(const std::string& folder) {
  const std::string source = folder + "/stub.c";
  const std::string library = folder + "/stub7z.so";
  WriteFile(source,
            "int CreateObject(const void* c, const void* i, void** o) { *o = 0; return 0x80004001; }\n"
            "void* SysAllocString(const void* s) { return 0; }\n"
            "void SysFreeString(void* s) {}\n"
            "int VariantClear(void* v) { return 0; }\n");
  std::string output;
  if (RunProgram({"cc", "-shared", "-fPIC", "-o", library, source}, &output) != 0) return {};
  return library;
}

// A library of the system that is no 7-Zip library at all.
std::string OtherLibrary() {
  for (const char* path : {"/lib/x86_64-linux-gnu/libz.so.1", "/usr/lib/x86_64-linux-gnu/libz.so.1",
                           "/lib/aarch64-linux-gnu/libz.so.1"})
    if (FileExists(path)) return path;
  return {};
}

TEST_F(ArchiveTest, LibraryProblemsAreRaisedBeforeAnyArchiveExists) {
  TempDir libraries("kovalib");
  const std::string stub = BuildNonFormatLibrary(libraries.Path());
  const std::string other = OtherLibrary();
  if (stub.empty() || other.empty()) GTEST_SKIP() << "needs cc and libz";
  // The real library in a folder every account may write: refused unloaded.
  const std::string open = libraries / "open";
  std::filesystem::create_directory(open);
  std::filesystem::copy_file("/usr/lib/p7zip/7z.so", open + "/7z.so");
  ::chmod(open.c_str(), 0777);
  const struct {
    std::string setting;
    std::string message;
  } cases[] = {
      {dir_ / "missing/7z.so", "Error loading library " + (dir_ / "missing/7z.so")},
      {"libkova-absent-7z.so", "Error loading library libkova-absent-7z.so"},
      {other, other + " is not a 7z library"},
      {stub, stub + " is not a Format library"},
      {open + "/7z.so",
       open + "/7z.so modifiable par tous les comptes (dossier " + open + ", mode 0777) : refus\xC3\xA9"},
  };
  const std::string db = dir_ / "MAG01_20240101_120000.ib";
  WriteFile(db, "database");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    library_.Set(c.setting);
    statuses_.clear();
    for (bool mini : {false, true}) {
      try {
        if (mini)
          thread_.Etape_MiniSplitZipFile(db, 1);
        else
          thread_.Etape_ZipFile(db, dir_ / "MAG01_20240101_120000.inf", 1);
        ADD_FAILURE() << "no error raised";
      } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
      }
    }
    EXPECT_THAT(statuses_,
                ElementsAre("Compression fichier 1/5 : [En Cours]", "Compression fichier 1/5 : [En Cours]"));
    EXPECT_THAT(FolderContent(), ElementsAre("MAG01_20240101_120000.ib"));
    EXPECT_EQ(thread_.NbError(), 0);
  }
}

TEST_F(ArchiveTest, WriteFailureCountsOneErrorAndLeavesNoArchive) {
  const std::string db = dir_ / "MAG04_20240101_120000.ib";
  const std::string inf = dir_ / "MAG04_20240101_120000.inf";
  {
    // Random bytes do not compress: the archive outgrows the limit.
    std::ifstream random("/dev/urandom", std::ios::binary);
    std::string content(2 << 20, '\0');
    random.read(content.data(), static_cast<std::streamsize>(content.size()));
    WriteFile(db, content);
  }
  WriteFile(inf, "info");
  std::string archive;
  {
    FileSizeLimit limit(256 << 10);
    archive = thread_.Etape_ZipFile(db, inf, 4);
  }
  EXPECT_EQ(archive, "");
  EXPECT_EQ(thread_.NbError(), 1);
  EXPECT_THAT(statuses_,
              ElementsAre("Compression fichier 4/5 : [En Cours]", "Compression fichier 4/5 : [ERREUR]"));
  EXPECT_THAT(FolderContent(), ElementsAre("MAG04_20240101_120000.ib", "MAG04_20240101_120000.inf"));
}

// A password that is not UTF-8 (a settings file changed after the run's
// start check) packs nothing: 7-Zip would take its bytes as U+FFFD.
TEST_F(ArchiveTest, APasswordThatIsNotUtf8PacksNothing) {
  ScopedEnv password("KOVASPLIT_ARCHIVEPASSWORD", std::string("p\xE9ss"));
  const std::string db = dir_ / "MAG03_20240101_120000.ib";
  WriteFile(db, "database");
  WriteFile(dir_ / "MAG03_20240101_120000.inf", "info");
  EXPECT_EQ(thread_.Etape_ZipFile(db, dir_ / "MAG03_20240101_120000.inf", 3), "");
  EXPECT_EQ(thread_.NbError(), 1);
  EXPECT_THAT(statuses_,
              ElementsAre("Compression fichier 3/5 : [En Cours]", "Compression fichier 3/5 : [ERREUR]"));
  EXPECT_THAT(FolderContent(), ElementsAre("MAG03_20240101_120000.ib", "MAG03_20240101_120000.inf"));
}

TEST_F(ArchiveTest, UnreadableEntryCountsOneErrorAndLeavesNoArchive) {
  // The "database" is a folder: it cannot be packed as a file.
  const std::string db = dir_ / "MAG05_20240101_120000.ib";
  std::filesystem::create_directory(db);
  WriteFile(dir_ / "MAG05_20240101_120000.inf", "info");
  EXPECT_EQ(thread_.Etape_ZipFile(db, dir_ / "MAG05_20240101_120000.inf", 5), "");
  EXPECT_EQ(thread_.NbError(), 1);
  EXPECT_THAT(statuses_,
              ElementsAre("Compression fichier 5/5 : [En Cours]", "Compression fichier 5/5 : [ERREUR]"));
  EXPECT_THAT(FolderContent(), ElementsAre("MAG05_20240101_120000.ib", "MAG05_20240101_120000.inf"));
  // The next packing of the run works again.
  WriteFile(dir_ / "MAG01.ib", "db");
  WriteFile(dir_ / "MAG01.inf", "info");
  EXPECT_EQ(thread_.Etape_ZipFile(dir_ / "MAG01.ib", dir_ / "MAG01.inf", 1), dir_ / "MAG01.split");
  EXPECT_EQ(thread_.NbError(), 1);
}

}  // namespace
}  // namespace kova::test
