/*
 * Drives a Python receiver through files in one temporary folder: the test writes the mode there,
 * and the receiver leaves its port and one file per request. Requests() reads the stored files,
 * WaitForRequests() polls it, and Body() and Header() take apart the raw text of one request.
 */
#include "support/MonitorReceiver.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace kova::test {

MonitorReceiver::MonitorReceiver(const std::string& mode) : dir_("kovamonitor") {
  // Written before the start, so the receiver finds a mode file from its first moment.
  SetMode(mode);
  const std::string script = SourceDir() + "/tests/tools/monitor_receiver.py";
  std::vector<std::string> argv = {"/usr/bin/python3", script,        "--port-file",
                                   dir_ / "port",      "--store-dir", dir_ / "requests",
                                   "--mode-file",      dir_ / "mode"};
  process_ = std::make_unique<PeerProcess>(argv, dir_ / "receiver.out");
  port_ =
      static_cast<std::uint16_t>(std::stoi(process_->WaitForFile(dir_ / "port", std::chrono::seconds(20))));
}

MonitorReceiver::~MonitorReceiver() { Stop(); }

void MonitorReceiver::Stop() {
  if (process_) process_->Stop();
}

void MonitorReceiver::SetMode(const std::string& mode) {
  const std::string temp = dir_ / "mode.tmp";
  WriteFile(temp, mode + "\n");
  // The rename replaces the old file in one step, so a reader sees the old mode or the new one,
  // never a half-written file.
  std::filesystem::rename(temp, dir_ / "mode");
}

std::vector<std::string> MonitorReceiver::Requests() const {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir_ / "requests", ec)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with("request-") && name.ends_with(".bin")) names.push_back(entry.path().string());
  }
  // Directory order is unspecified; sorting the paths as text gives the result a fixed order.
  std::sort(names.begin(), names.end());
  std::vector<std::string> requests;
  for (const auto& name : names) requests.push_back(ReadFile(name));
  return requests;
}

bool MonitorReceiver::WaitForRequests(std::size_t count, int timeoutMs) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The count is tested before the deadline, so a timeout of 0 still makes one check.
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
  // pos is at the line break before the header to examine. In "POST / HTTP/1.1\r\nHost: a\r\n\r\n"
  // it starts at 15; after the Host line it is 24, equal to end, and the loop stops.
  while (pos != std::string::npos && pos < end) {
    std::size_t next = request.find("\r\n", pos + 2);
    std::string line = request.substr(pos + 2, next - pos - 2);
    std::size_t colon = line.find(':');
    // Requiring the colon right at the name's length keeps "Content" from matching
    // "Content-Length" and keeps the comparison inside the line.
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
