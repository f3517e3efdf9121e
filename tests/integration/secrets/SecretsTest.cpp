// No password leaves the program in the clear: a complete split, with
// distinctive FTP and archive passwords (one through kovasplit.ini, one
// through the environment) and the database administrator's, never shows any
// of them on a command line of the program or of the tools it runs (sampled
// from /proc while the run goes on, and recorded by wrappers in front of
// gfix and the replication server's script), in its output (the status
// lines), its local log, its storage file or what the monitoring server and
// the range file server receive.
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/Settings.h"
#include "support/FaultRunFixture.h"

namespace kova::test {
namespace {

const char* const kFtpPassword = "Ftp-Qz7!sesame";
const char* const kArchivePassword = "Arc%9vault-Lw";

// Samples the command lines of every process under the executable `exe`
// (the program and its descendants) until stopped.
class CommandLineSampler {
 public:
  explicit CommandLineSampler(std::string exe) : exe_(std::move(exe)), thread_([this] { Loop(); }) {}
  ~CommandLineSampler() { Stop(); }

  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::vector<std::string> CommandLines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {seen_.begin(), seen_.end()};
  }

 private:
  static std::string Read(const std::string& path) {
    std::string text = ReadFile(path);
    for (char& c : text)
      if (c == '\0') c = ' ';
    return text;
  }

  void Loop() {
    while (!stop_) {
      std::map<int, int> parents;
      std::set<int> tree;
      std::error_code ec;
      for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const int pid = std::stoi(name);
        const std::string stat = ReadFile(entry.path() / "stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        parents[pid] = std::atoi(stat.c_str() + close + 4);  // ") S PPID"
        std::error_code linkError;
        if (std::filesystem::read_symlink(entry.path() / "exe", linkError).string() == exe_) tree.insert(pid);
      }
      for (const auto& [pid, parent] : parents)
        for (int up = parent, depth = 0; up > 1 && depth < 16; up = parents[up], ++depth)
          if (tree.count(up)) {
            tree.insert(pid);
            break;
          }
      for (int pid : tree) {
        const std::string line = Read("/proc/" + std::to_string(pid) + "/cmdline");
        std::lock_guard<std::mutex> lock(mutex_);
        if (!line.empty()) seen_.insert(line);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  std::string exe_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::set<std::string> seen_;
  std::thread thread_;
};

class SecretsTest : public FaultRunFixture {
 protected:
  SecretsTest() {
    ftpWithSecret_ =
        std::make_unique<FtpServer>(ftpRoot_.Path(), FtpServer::Options{.password = kFtpPassword});
    box_.SetSetting("FTP", "PASSWORD", kFtpPassword);
    box_.SetSetting("FTP", "Port", std::to_string(ftpWithSecret_->Port()));
  }

  std::unique_ptr<FtpServer> ftpWithSecret_;
};

TEST_F(SecretsTest, NoPasswordInCommandLinesLogsStatusOrMonitoring) {
  const std::vector<std::string> secrets = {kFtpPassword, kArchivePassword, SysdbaPassword()};
  WrapGfix();
  WrapSymadmin();
  // Undelivered entries go to the storage file; the next start delivers them.
  receiver_.SetMode("fail");

  CommandLineSampler sampler(box_.Exe());
  const int code = Run("ALL", "complet", 300,
                       {"KOVASPLIT_ARCHIVEPASSWORD=" + std::string(kArchivePassword),
                        "KOVASPLIT_SYSDBAPASSWORD=" + SysdbaPassword()});
  sampler.Stop();
  ASSERT_EQ(code, 0) << Output();
  const std::string storage = ReadFile(box_.StorageFile());
  ASSERT_FALSE(storage.empty());

  receiver_.SetMode("ok");
  EXPECT_EQ(box_.Run({"ib=" + Central(), "sender=ALL", "mode=bad"}), 3);
  ASSERT_TRUE(receiver_.WaitForRequests(2));
  std::string monitor;
  for (const auto& request : receiver_.Requests()) monitor += request;
  ASSERT_NE(monitor.find("Lancement"), std::string::npos);

  // The passwords did reach their users: the archives open with the archive
  // password, gfix and the stand-in got the database password through their
  // environment.
  auto files = FtpFiles();
  ASSERT_EQ(files.size(), kAllStores.size());
  std::string listing;
  EXPECT_EQ(RunProgram({"7z", "t", std::string("-p") + kArchivePassword, ftpRoot_ / files[0]}, &listing), 0)
      << listing;
  const std::string calls = Calls();
  EXPECT_NE(calls.find("gfix\t-shut"), std::string::npos) << calls;
  EXPECT_NE(calls.find("symadmin\t--engine"), std::string::npos) << calls;
  EXPECT_NE(calls.find("ISC_PASSWORD"), std::string::npos) << calls;

  std::string commandLines;
  for (const auto& line : sampler.CommandLines()) commandLines += line + "\n";
  EXPECT_NE(commandLines.find(box_.Exe()), std::string::npos) << "the sampler saw no process";
  std::string ranges;
  for (const auto& request : http_->Requests()) ranges += request.method + " " + request.path + "\n";

  const std::map<std::string, std::string> places = {
      {"command lines", commandLines}, {"wrapper records", calls},     {"status lines", Output()},
      {"local log", box_.LocalLog()},  {"storage file", storage},      {"monitoring requests", monitor},
      {"range requests", ranges},      {"second start", box_.Output()}};
  for (const auto& [place, text] : places)
    for (const auto& secret : secrets)
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << place;
}

}  // namespace
}  // namespace kova::test
