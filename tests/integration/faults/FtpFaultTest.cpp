// The FTP server fails a run's deposit: down, refusing the login, losing the
// connection in the middle of an upload, or keeping only part of the file.
// The run ends with code 8, the central database is online, and the server
// never holds a ".split" file that differs from the archive: stores fetch
// every ".split" of their folder at any moment. A server down or refusing
// the login fails the run's preflight: no archive is made. The others fail
// the deposit: the archive stays whole in the central folder (nothing is
// lost: it can be uploaded again).
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/FaultRunFixture.h"
#include "support/TestSupport.h"

namespace kova::test {
namespace {

// Looks at the FTP server's files every few milliseconds while a run goes
// on: every ".split" file there must be the archive of the same name in the
// central folder, byte for byte. `onPart` is called with the size of each
// part file (".<archive>.part") seen.
class ServerWatch {
 public:
  ServerWatch(std::string root, std::string local, std::function<void(uintmax_t)> onPart = {})
      : root_(std::move(root)), local_(std::move(local)), onPart_(std::move(onPart)) {
    thread_ = std::thread([this] { Watch(); });
  }
  ~ServerWatch() { Stop(); }

  // Stops watching; the ".split" files that differed, one a line.
  std::string Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return wrong_;
  }

 private:
  void Watch() {
    while (!stop_) {
      std::error_code ec;
      for (auto it = std::filesystem::recursive_directory_iterator(root_, ec);
           !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code sizeError;
        const uintmax_t size = std::filesystem::file_size(it->path(), sizeError);
        if (sizeError) continue;
        if (EndsWith(name, ".part") && onPart_) onPart_(size);
        if (EndsWith(name, ".split") && ReadFile(it->path().string()) != ReadFile(local_ + "/" + name))
          wrong_ += name + " (" + std::to_string(size) + " bytes)\n";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::string root_;
  std::string local_;
  std::function<void(uintmax_t)> onPart_;
  std::atomic<bool> stop_{false};
  std::string wrong_;  // written by the watching thread until Stop has joined it
  std::thread thread_;
};

std::vector<std::string> SplitFilesUnder(const std::string& root) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (EndsWith(entry.path().filename().string(), ".split")) files.push_back(entry.path().string());
  return files;
}

enum class FtpFault { kDown, kLoginRefused, kDropped, kTruncated };

struct FtpCase {
  const char* name;
  FtpFault fault;
  const char* statusPart;  // in the output (the client's words vary for a dropped connection)
  bool preflight = false;  // the preflight's FTP check fails, before any archive
};

class FaultyServerTest : public FaultRunFixture {
 protected:
  // A server of its own for the faults pyftpdlib reproduces.
  void UseServer(FtpServer::Options options) {
    faulty_.reset();  // its log file has the next one's name
    faulty_ = std::make_unique<FtpServer>(faultyRoot_.Path(), options);
    box_.SetSetting("FTP", "Port", std::to_string(faulty_->Port()));
  }

  TempDir faultyRoot_{"ftpfaulty"};
  std::unique_ptr<FtpServer> faulty_;
};

class FtpFaultTest : public FaultyServerTest, public ::testing::WithParamInterface<FtpCase> {};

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
  ServerWatch watch(faultyRoot_.Path(), CentralFolder());
  EXPECT_EQ(Run("MAG02", "complet"), 8) << Output();
  EXPECT_EQ(watch.Stop(), "");
  EXPECT_NE(Output().find(GetParam().statusPart), std::string::npos) << Output();
  if (GetParam().preflight) {
    EXPECT_NE(Output().find("Contrôle du serveur FTP : [ERREUR] "), std::string::npos) << Output();
    EXPECT_TRUE(FolderEntries().empty()) << Output();
    ExpectCleanCentral(false);
    return;
  }
  EXPECT_NE(box_.LocalLog().find("DepotFTP"), std::string::npos) << box_.LocalLog();

  // The archive is in the central folder, whole; nothing else is.
  auto entries = FolderEntries();
  ASSERT_EQ(entries.size(), 1u) << Output();
  EXPECT_EQ(entries[0].rfind("MAG02_", 0), 0u) << entries[0];
  ExpectCleanCentral(true);
  if (faulty_) {
    EXPECT_GE(faulty_->Logins(), 1);
    // What the server kept of the archive went with the failure.
    EXPECT_TRUE(std::filesystem::is_empty(faultyRoot_ / "parisnord")) << faulty_->Log();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FtpFaultTest,
    ::testing::Values(FtpCase{"Down", FtpFault::kDown, "Couldn't connect", true},
                      FtpCase{"LoginRefused", FtpFault::kLoginRefused, "530", true},
                      FtpCase{"DroppedMidUpload", FtpFault::kDropped, ""},
                      FtpCase{"Truncated", FtpFault::kTruncated, "taille sur le serveur"}),
    [](const ::testing::TestParamInfo<FtpCase>& info) { return std::string(info.param.name); });

// A server that receives slowly, the program killed in the middle of the
// upload: the part file may stay on the server, under a name the stores do
// not fetch. The next run ships the store.
TEST_F(FaultyServerTest, KilledDuringASlowUploadLeavesNoSplitOnTheServer) {
  UseServer({.throttleBytesPerSecond = 16384});
  std::atomic<bool> killed{false};
  ServerWatch watch(faultyRoot_.Path(), CentralFolder(), [&](uintmax_t size) {
    if (size >= 8192 && !killed.exchange(true)) ::kill(RunningPid(), SIGKILL);
  });
  Run("MAG02", "complet", 120);
  EXPECT_EQ(watch.Stop(), "");
  ASSERT_TRUE(killed) << Output();
  EXPECT_TRUE(SplitFilesUnder(faultyRoot_.Path()).empty());

  UseServer({});
  EXPECT_EQ(Run("MAG02", "complet"), 0) << Output();
  EXPECT_EQ(SplitFilesUnder(faultyRoot_.Path()).size(), 1u);
  ExpectCleanCentral(true);
}

// A run asked to end while a store is uploaded and the next one packed:
// the central database is online; an upload that ends before the program
// does is a whole archive, and the report says so; every other store is
// reported stopped by the signal; the next run ships every store.
TEST_F(FaultyServerTest, TerminatedDuringAnOverlappedUpload) {
  UseServer({.throttleBytesPerSecond = 16384});
  std::atomic<bool> asked{false};
  ServerWatch watch(faultyRoot_.Path(), CentralFolder(), [&](uintmax_t size) {
    if (size >= 8192 && !asked.exchange(true)) ::kill(RunningPid(), SIGTERM);
  });
  const int code = Run("ALL", "complet", 120);
  EXPECT_EQ(watch.Stop(), "");
  ASSERT_TRUE(asked) << Output();
  EXPECT_NE(code, 0) << Output();
  EXPECT_NE(code, 137) << "the run was not ended by the signal but by the time limit";
  EXPECT_TRUE(Online(Central())) << Output();
  std::vector<std::string> reports;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(box_.Folder() + "/logs", ec))
    if (entry.path().extension() == ".json") reports.push_back(entry.path().string());
  ASSERT_EQ(reports.size(), 1u) << Output();
  const nlohmann::json report = nlohmann::json::parse(ReadFile(reports[0]));
  EXPECT_EQ(report["run"]["exit_code"], 128 + SIGTERM) << report.dump(2);
  EXPECT_EQ(report["run"]["central"]["still_offline"], false) << report.dump(2);
  ASSERT_EQ(report["stores"].size(), kAllStores.size()) << report.dump(2);
  const std::vector<std::string> shippedFiles = SplitFilesUnder(faultyRoot_.Path());
  size_t shipped = 0;
  for (size_t k = 0; k < kAllStores.size(); ++k) {
    const nlohmann::json& store = report["stores"][k];
    EXPECT_EQ(store["sender"], kAllStores[k]) << report.dump(2);
    if (store["shipped"] == true) {
      ++shipped;
    } else {
      EXPECT_EQ(store["failed_step"], "Arrêt demandé") << report.dump(2);
    }
  }
  EXPECT_LT(shipped, kAllStores.size()) << report.dump(2);
  EXPECT_EQ(shippedFiles.size(), shipped) << report.dump(2) << Output();

  UseServer({});
  EXPECT_EQ(Run("ALL", "complet"), 0) << Output();
  EXPECT_EQ(SplitFilesUnder(faultyRoot_.Path()).size(), shipped + kAllStores.size());
  ExpectCleanCentral(true);
}

// The connection lost in the middle of a slow upload: the part file is
// removed and no ".split" ever shows.
TEST_F(FaultyServerTest, DroppedDuringASlowUploadLeavesNothingOnTheServer) {
  UseServer({.dropUploads = true, .throttleBytesPerSecond = 16384});
  ServerWatch watch(faultyRoot_.Path(), CentralFolder());
  EXPECT_EQ(Run("MAG02", "complet", 120), 8) << Output();
  EXPECT_EQ(watch.Stop(), "");
  EXPECT_TRUE(std::filesystem::is_empty(faultyRoot_ / "parisnord")) << faulty_->Log();
  ExpectCleanCentral(true);
}

// The server renames each archive into place and drops the connection
// before its reply: the run judges by what the server holds, every archive
// stays there, and the run succeeds. A part file an earlier run of the store
// left in the folder goes.
TEST_F(FaultyServerTest, ARenameWhoseReplyIsLostStillShips) {
  UseServer({.dropAfterRename = true});
  std::filesystem::create_directories(faultyRoot_ / "parisnord");
  const std::string leftover = faultyRoot_ / "parisnord/.MAG02_20200101_000000.split.part";
  WriteFile(leftover, "left by a killed run");
  ServerWatch watch(faultyRoot_.Path(), CentralFolder());
  EXPECT_EQ(Run("MAG02", "complet"), 0) << Output();
  EXPECT_EQ(watch.Stop(), "");
  const auto files = SplitFilesUnder(faultyRoot_.Path());
  ASSERT_EQ(files.size(), 1u) << faulty_->Log();
  EXPECT_TRUE(ReadFile(files[0]) ==
              ReadFile(CentralFolder() + "/" + std::filesystem::path(files[0]).filename().string()));
  EXPECT_FALSE(FileExists(leftover));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(faultyRoot_ / "parisnord"), {}), 1);
  EXPECT_NE(faulty_->Log().find("session closed before the reply"), std::string::npos) << faulty_->Log();
  // The local log is written in the ANSI code page.
  const std::string deposited = std::string("archive d\xE9pos\xE9") + "e";
  EXPECT_NE(box_.LocalLog().find(deposited), std::string::npos) << box_.LocalLog();
  ExpectCleanCentral(true);
}

// A server without SIZE: the listing gives the size, the archive is shipped.
TEST_F(FaultyServerTest, ServerWithoutSizeCommand) {
  UseServer({.noSize = true});
  ServerWatch watch(faultyRoot_.Path(), CentralFolder());
  EXPECT_EQ(Run("MAG02", "complet"), 0) << Output();
  EXPECT_EQ(watch.Stop(), "");
  const auto files = SplitFilesUnder(faultyRoot_.Path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(ReadFile(files[0]) ==
              ReadFile(CentralFolder() + "/" + std::filesystem::path(files[0]).filename().string()));
  EXPECT_NE(faulty_->Log().find("not understood"), std::string::npos);
  ExpectCleanCentral(true);
}

}  // namespace
}  // namespace kova::test
