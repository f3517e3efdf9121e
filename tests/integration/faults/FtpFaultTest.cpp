// The FTP server fails a run's deposit: down, refusing the login, losing the
// connection in the middle of an upload, or keeping only part of the file.
// The run ends with code 8, the archive stays whole in the central folder
// (nothing is lost: it can be uploaded again), and the central database is
// online.
#include <filesystem>

#include "support/FaultRunFixture.h"

namespace kova::test {
namespace {

enum class FtpFault { kDown, kLoginRefused, kDropped, kTruncated };

struct FtpCase {
  const char* name;
  FtpFault fault;
  const char* statusPart;  // in the output (the client's words vary for a dropped connection)
};

class FtpFaultTest : public FaultRunFixture, public ::testing::WithParamInterface<FtpCase> {
 protected:
  // A server of its own for the faults pyftpdlib reproduces.
  void UseServer(FtpServer::Options options) {
    faulty_ = std::make_unique<FtpServer>(faultyRoot_.Path(), options);
    box_.SetSetting("FTP", "Port", std::to_string(faulty_->Port()));
  }

  TempDir faultyRoot_{"ftpfaulty"};
  std::unique_ptr<FtpServer> faulty_;
};

TEST_P(FtpFaultTest, ArchiveStaysWholeLocallyAndTheRunFails) {
  switch (GetParam().fault) {
    case FtpFault::kDown:
      BreakFtp();
      break;
    case FtpFault::kLoginRefused:
      box_.SetSetting("FTP", "PASSWORD", "not-the-password");
      break;
    case FtpFault::kDropped:
      UseServer({.dropUploads = true});
      break;
    case FtpFault::kTruncated:
      UseServer({.truncateUploads = true});
      break;
  }
  EXPECT_EQ(Run("MAG02", "complet"), 8) << Output();
  EXPECT_NE(Output().find(GetParam().statusPart), std::string::npos) << Output();
  EXPECT_NE(box_.LocalLog().find("DepotFTP"), std::string::npos) << box_.LocalLog();

  // The archive is in the central folder, whole; nothing else is.
  auto entries = FolderEntries();
  ASSERT_EQ(entries.size(), 1u) << Output();
  EXPECT_EQ(entries[0].rfind("MAG02_", 0), 0u) << entries[0];
  ExpectCleanCentral(true);
  if (faulty_) {
    EXPECT_GE(faulty_->Logins(), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FtpFaultTest,
    ::testing::Values(FtpCase{"Down", FtpFault::kDown, "Couldn't connect"},
                      FtpCase{"LoginRefused", FtpFault::kLoginRefused, "530"},
                      FtpCase{"DroppedMidUpload", FtpFault::kDropped, ""},
                      FtpCase{"Truncated", FtpFault::kTruncated, "taille sur le serveur"}),
    [](const ::testing::TestParamInfo<FtpCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kova::test
