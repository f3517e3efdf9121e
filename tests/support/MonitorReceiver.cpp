#include "support/MonitorReceiver.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kova::test {

MonitorReceiver::MonitorReceiver(const std::string& mode) : dir_("kovamonitor") {
  SetMode(mode);
  const std::string script = SourceDir() + "/tests/tools/monitor_receiver.py";
  std::vector<std::string> argv = {"/usr/bin/python3", script,        "--port-file",
                                   dir_ / "port",      "--store-dir", dir_ / "requests",
                                   "--mode-file",      dir_ / "mode"};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start the monitoring receiver");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (FileExists(dir_ / "port")) {
      port_ = static_cast<std::uint16_t>(std::stoi(ReadFile(dir_ / "port")));
      return;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("the monitoring receiver ended at start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Stop();
  throw std::runtime_error("the monitoring receiver gave no port");
}

MonitorReceiver::~MonitorReceiver() { Stop(); }

void MonitorReceiver::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

void MonitorReceiver::SetMode(const std::string& mode) {
  const std::string temp = dir_ / "mode.tmp";
  WriteFile(temp, mode + "\n");
  std::filesystem::rename(temp, dir_ / "mode");
}

std::vector<std::string> MonitorReceiver::Requests() const {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir_ / "requests", ec)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with("request-") && name.ends_with(".bin")) names.push_back(entry.path().string());
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> requests;
  for (const auto& name : names) requests.push_back(ReadFile(name));
  return requests;
}

bool MonitorReceiver::WaitForRequests(std::size_t count, int timeoutMs) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Requests().size() < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string MonitorReceiver::Body(const std::string& request) {
  std::size_t end = request.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : request.substr(end + 4);
}

std::string MonitorReceiver::Header(const std::string& request, const std::string& name) {
  std::size_t end = request.find("\r\n\r\n");
  std::size_t pos = request.find("\r\n");
  while (pos != std::string::npos && pos < end) {
    std::size_t next = request.find("\r\n", pos + 2);
    std::string line = request.substr(pos + 2, next - pos - 2);
    std::size_t colon = line.find(':');
    if (colon != std::string::npos && colon == name.size() &&
        std::equal(name.begin(), name.end(), line.begin(),
                   [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
      std::size_t start = line.find_first_not_of(' ', colon + 1);
      return start == std::string::npos ? std::string() : line.substr(start);
    }
    pos = next;
  }
  return "";
}

}  // namespace kova::test
