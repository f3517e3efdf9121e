// A monitoring server for the tests: runs tests/tools/monitor_receiver.py on
// a free loopback port, in a temporary folder of its own, and gives back the
// raw bytes of every request it received. Stopped (killed) on destruction.
//
// Modes (see the script): "ok", "fail", "status:TEXT", "delay:SECONDS",
// "close", "silent". SetMode takes effect for the next connection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/FtpServer.h"  // UnusedLoopbackPort
#include "support/PeerProcess.h"
#include "support/TestSupport.h"

namespace kova::test {

class MonitorReceiver {
 public:
  // The server process (for tests of the peers themselves).
  pid_t Pid() const { return process_->Pid(); }
  explicit MonitorReceiver(const std::string& mode = "ok");
  ~MonitorReceiver();
  MonitorReceiver(const MonitorReceiver&) = delete;
  MonitorReceiver& operator=(const MonitorReceiver&) = delete;

  std::uint16_t Port() const { return port_; }
  void SetMode(const std::string& mode);
  // Raw bytes of the requests received so far, in arrival order.
  std::vector<std::string> Requests() const;
  // Waits until at least `count` requests arrived; false after `timeoutMs`.
  bool WaitForRequests(std::size_t count, int timeoutMs = 20000) const;
  void Stop();

  // The bytes after the blank line that ends a request's headers.
  static std::string Body(const std::string& request);
  // The value of a header (first match, name without case), or "".
  static std::string Header(const std::string& request, const std::string& name);

 private:
  TempDir dir_;
  std::unique_ptr<PeerProcess> process_;
  std::uint16_t port_ = 0;
};

}  // namespace kova::test
