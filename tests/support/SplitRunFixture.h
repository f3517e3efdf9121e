// A complete environment for runs of the real executable: a central ERP
// database on the Firebird server, the stand-in replication server and its
// unit, the range file on a loopback HTTP server, a loopback FTP server, the
// monitoring receiver, and a sandbox holding kovasplit and its settings.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/FirebirdTestDb.h"
#include "support/FtpServer.h"
#include "support/HttpServer.h"
#include "support/KovaSandbox.h"
#include "support/MonitorReceiver.h"
#include "support/TestSupport.h"

namespace kova::test {

class SplitRunFixture : public ::testing::Test {
 protected:
  SplitRunFixture();
  // A central database of character set `charset`, with `extraSql` run after
  // the fixture's own rows, served by the replication engine `engine`
  // ("kova_" + the dossier's short name in lower case).
  SplitRunFixture(FirebirdTestDb::Charset charset, const std::string& extraSql, const std::string& engine);
  ~SplitRunFixture() override;

  // Runs kovasplit with ib=<central database>, the sender and the mode.
  int RunSplit(const std::string& sender, const std::string& mode);
  // Points the FTP settings at a port where nothing listens.
  void BreakFtp();
  // Points the range file setting at a port where nothing listens.
  void BreakRangeServer();

  // Files under the FTP root (relative paths), sorted.
  std::vector<std::string> FtpFiles() const;
  // Extracts an archive with the password into a fresh folder the database
  // server can read; returns the folder.
  std::string Extract(const std::string& archive);
  // All request bodies the monitoring receiver got.
  std::string MonitorBodies() const;

  TempDir ftpRoot_{"ftproot"};
  TempDir httpRoot_{"httproot"};
  TempDir units_{"units"};
  TempDir install_{"symds"};
  std::vector<std::unique_ptr<TempDir>> extracted_;
  FirebirdTestDb central_;
  FtpServer ftp_;
  std::unique_ptr<HttpServer> http_;
  MonitorReceiver receiver_;
  KovaSandbox box_;
};

// The stores that "sender=ALL" selects in the test catalogue.
extern const std::vector<std::string> kAllStores;

}  // namespace kova::test
