#include "support/FtpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "support/TestSupport.h"

extern char** environ;

namespace kova::test {
namespace {

// Reads the server's "READY <port>" line within the time limit; 0 if none.
int ReadReadyPort(int fd, std::chrono::seconds limit) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (text.find('\n') == std::string::npos) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    struct pollfd p {
      fd, POLLIN, 0
    };
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[128];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return 0;
    text.append(buffer, static_cast<size_t>(n));
  }
  if (text.rfind("READY ", 0) != 0) return 0;
  return std::atoi(text.c_str() + 6);
}

}  // namespace

FtpServer::FtpServer(const std::string& root) : FtpServer(root, Options{}) {}

FtpServer::FtpServer(const std::string& root, Options options) : root_(root), options_(std::move(options)) {
  logPath_ = root_ + ".ftp.log";
  std::vector<std::string> argv{"/usr/bin/python3",
                                SourceDir() + "/tests/tools/ftpserver.py",
                                "--root",
                                root_,
                                "--user",
                                options_.user,
                                "--password",
                                options_.password,
                                "--log",
                                logPath_};
  if (options_.caseInsensitive) argv.push_back("--case-insensitive");
  if (options_.truncateUploads) argv.push_back("--truncate-uploads");
  if (options_.dropUploads) argv.push_back("--drop-uploads");
  if (options_.throttleBytesPerSecond > 0) {
    argv.push_back("--throttle");
    argv.push_back(std::to_string(options_.throttleBytesPerSecond));
  }
  if (options_.noSize) argv.push_back("--no-size");
  if (options_.noRenameOver) argv.push_back("--no-rename-over");
  argv.push_back("--listing");
  argv.push_back(options_.listing);
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  int rc = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (rc != 0) {
    ::close(pipeFds[0]);
    pid_ = -1;
    throw std::runtime_error("cannot start /usr/bin/python3 for the FTP server");
  }
  port_ = ReadReadyPort(pipeFds[0], std::chrono::seconds(30));
  ::close(pipeFds[0]);
  if (port_ <= 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    throw std::runtime_error("the FTP server did not start: " + ReadFile(logPath_));
  }
}

FtpServer::~FtpServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  ::unlink(logPath_.c_str());
}

std::string FtpServer::Log() const { return ReadFile(logPath_); }

int FtpServer::Logins() const {
  std::istringstream in(Log());
  std::string line;
  int count = 0;
  while (std::getline(in, line))
    if (line.find("<- USER ") != std::string::npos) ++count;
  return count;
}

}  // namespace kova::test
