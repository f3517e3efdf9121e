// The central database's folder, where a run makes its working copy, store
// databases and archives, fills up or turns read-only during the run. The
// folder is a small tmpfs mounted for the test (skipped where mounting is not
// allowed); the fault is injected once the disk check has passed (at the
// node registration) or in the middle of a store (when its identifier
// recovery asks for the range file). The run ends with code 8, leaves no
// half file, and the central database is online; what a read-only folder
// keeps the run from deleting is cleared by the next run.
#include <sys/statvfs.h>

#include <filesystem>

#include "support/FaultRunFixture.h"
#include "support/TmpfsMount.h"

namespace kova::test {
namespace {

enum class DiskFault { kFull, kReadOnly };
enum class When { kNodeRegistration, kInTheStore };

struct DiskCase {
  const char* name;
  DiskFault fault;
  When when;
  const char* status;  // the status line that reports it
};

class DiskFaultTest : public FaultRunFixture, public ::testing::WithParamInterface<DiskCase> {
 protected:
  // Shell text that injects the fault into the folder.
  std::string FaultCommand() const {
    const std::string folder = mount_.Path();
    if (GetParam().fault == DiskFault::kReadOnly) return "chattr +i '" + folder + "'";
    // All but 16 KiB: smaller than any archive or database copy.
    return "avail=$(df -B1 --output=avail '" + folder + "' | tail -1); " +
           "fallocate -l $((avail - 16384)) '" + folder + "/filler' || " + "dd if=/dev/zero of='" + folder +
           "/filler' bs=64k 2>/dev/null";
  }

  TmpfsMount mount_{20};
};

TEST_P(DiskFaultTest, RunFailsCleanlyAndTheCentralDatabaseIsOnline) {
  if (!mount_.Mounted()) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
  if (GetParam().fault == DiskFault::kReadOnly && RunProgram({"chattr", "-i", mount_.Path()}) != 0)
    GTEST_SKIP() << "chattr cannot set attributes here";
  PlaceCentralIn(mount_.Path());
  WrapGfix();
  if (GetParam().when == When::kNodeRegistration) {
    // Once: a later run meets a sound folder.
    const std::string once = hooks_ / "injected";
    WrapSymadmin("if [ ! -e '" + once + "' ]; then touch '" + once + "'; " + FaultCommand() + "; fi");
  } else {
    GateRangeFile([this](int) { RunProgram({"sh", "-c", FaultCommand()}); });
  }

  EXPECT_EQ(Run("MAG02", "complet"), 8) << Output();
  EXPECT_NE(Output().find(GetParam().status), std::string::npos) << Output();
  EXPECT_TRUE(FtpFiles().empty());
  RunProgram({"chattr", "-i", mount_.Path()});
  std::filesystem::remove(mount_.Path() + "/filler");
  if (GetParam().fault == DiskFault::kReadOnly) {
    // A folder that is read-only before the shutdown keeps the central
    // database from being shut down at all.
    if (GetParam().when == When::kNodeRegistration) {
      EXPECT_EQ(Calls().find("-shut"), std::string::npos) << Calls();
    }
    // Nothing could be deleted from the read-only folder: the run's lock
    // files, and in the store its journal and working files. Once the folder
    // is writable again, the next run clears what was left and ships the
    // store.
    gate_.reset();
    box_.SetSetting("Recup", "RecupBaseURL", http_->Url("maj/TALVERO/recupbase.ini"));
    EXPECT_EQ(Run("MAG02", "complet"), 0) << Output();
    if (GetParam().when == When::kInTheStore) {
      EXPECT_NE(Output().find("Reprise après une exécution inachevée : [OK]"), std::string::npos) << Output();
    }
    EXPECT_EQ(FtpFiles().size(), 1u);
    ExpectCleanCentral(true);
    return;
  }
  ExpectCleanCentral(false);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DiskFaultTest,
    ::testing::Values(DiskCase{"FullBeforeTheCopy", DiskFault::kFull, When::kNodeRegistration,
                               "Arrêt de la base et Copie de la base : [ERREUR] Cannot copy"},
                      DiskCase{"FullInTheStore", DiskFault::kFull, When::kInTheStore,
                               "Compression fichier 1/1 : [ERREUR]"},
                      DiskCase{"ReadOnlyBeforeTheCopy", DiskFault::kReadOnly, When::kNodeRegistration,
                               "Arrêt de la base et Copie de la base : [ERREUR] Cannot create"},
                      // The store's files are written in the run's own folder: the
                      // finished archive cannot take its place.
                      DiskCase{"ReadOnlyInTheStore", DiskFault::kReadOnly, When::kInTheStore,
                               ".split : [ERREUR] Cannot move "}),
    [](const ::testing::TestParamInfo<DiskCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kova::test
