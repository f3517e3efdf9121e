// A test program that dies in the middle must leave nothing behind: no peer
// server, no program it started, and nothing holding its output open (ctest
// waits for that pipe to close).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "support/FtpServer.h"
#include "support/HttpServer.h"
#include "support/MonitorReceiver.h"
#include "support/TestSupport.h"

namespace kova::test {
namespace {

bool Alive(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  // A zombie waiting for its new parent to reap it is gone too.
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Processes whose command line is exactly `argv`.
int CountProcesses(const std::string& commandLine) {
  int count = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (ReadFile(entry.path() / "cmdline") == commandLine && Alive(std::stoi(name))) ++count;
  }
  return count;
}

// Reads `fd` until end of file; false when the time runs out first.
bool ReadsToEnd(int fd, std::chrono::seconds limit, std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    struct pollfd p {
      fd, POLLIN, 0
    };
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n > 0) text.append(buffer, static_cast<size_t>(n));
  }
}

TEST(PeerProcessTest, KilledTestProgramLeavesNoProcessAndNoOpenOutput) {
  TempDir dir("kovapeers");
  int output[2];
  ASSERT_EQ(::pipe(output), 0);
  const pid_t testProgram = ::fork();
  ASSERT_GE(testProgram, 0);
  if (testProgram == 0) {
    // The "test program": its output is the pipe, as under ctest.
    ::dup2(output[1], 1);
    ::dup2(output[1], 2);
    ::close(output[0]);
    ::close(output[1]);
    std::filesystem::create_directory(dir / "ftp");
    FtpServer ftp(dir / "ftp");
    HttpServer http(dir.Path());
    MonitorReceiver monitor;
    std::thread run([] { RunProgram({"sleep", "2917"}); });
    std::string pids = std::to_string(ftp.Pid()) + " " + std::to_string(http.Pid()) + " " +
                       std::to_string(monitor.Pid()) + "\n";
    // The pids reach the parent through a file: the pipe must stay quiet.
    WriteFile(dir / "pids.tmp", pids);
    std::filesystem::rename(dir / "pids.tmp", dir / "pids");
    ::pause();
    ::_exit(0);
  }
  ::close(output[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!FileExists(dir / "pids") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(FileExists(dir / "pids")) << "the peers did not start";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the sleep has started
  std::istringstream in(ReadFile(dir / "pids"));
  pid_t ftp = 0, http = 0, monitor = 0;
  in >> ftp >> http >> monitor;
  const std::string sleeper = std::string(
      "sleep\0"
      "2917\0",
      11);
  ASSERT_TRUE(Alive(ftp) && Alive(http) && Alive(monitor));
  ASSERT_EQ(CountProcesses(sleeper), 1);

  ASSERT_EQ(::kill(testProgram, SIGKILL), 0);
  ASSERT_EQ(::waitpid(testProgram, nullptr, 0), testProgram);

  std::string text;
  EXPECT_TRUE(ReadsToEnd(output[0], std::chrono::seconds(15), text)) << "something still holds the output";
  ::close(output[0]);
  const auto gone = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while ((Alive(ftp) || Alive(http) || Alive(monitor) || CountProcesses(sleeper) > 0) &&
         std::chrono::steady_clock::now() < gone)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(Alive(ftp));
  EXPECT_FALSE(Alive(http));
  EXPECT_FALSE(Alive(monitor));
  EXPECT_EQ(CountProcesses(sleeper), 0);
}

}  // namespace
}  // namespace kova::test
