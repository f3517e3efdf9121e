// A loopback HTTP server that serves one body at every path and runs a hook
// before it answers each GET: the moment a program asks for the file is the
// moment a test injects its fault (the program waits for the answer, so the
// fault is in place before it goes on). HEAD answers the headers only.
//
//   GateHttpServer gate(rangeFile, [&](int get) { if (get == 2) BreakSomething(); });
//   box.SetSetting("Recup", "RecupBaseURL", gate.Url("maj/TALVERO/recupbase.ini"));
//
// The server runs on a thread of its own, one connection at a time; the hook
// runs on that thread (1 for the first GET). Started by the constructor
// (throws std::runtime_error when it cannot listen), stopped by the
// destructor.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace kova::test {

class GateHttpServer {
 public:
  using Hook = std::function<void(int getNumber)>;

  GateHttpServer(std::string body, Hook hook);
  ~GateHttpServer();
  GateHttpServer(const GateHttpServer&) = delete;
  GateHttpServer& operator=(const GateHttpServer&) = delete;

  int Port() const { return port_; }
  std::string Url(const std::string& path) const;
  int Gets() const { return gets_.load(); }

 private:
  void Serve();
  void Answer(int connection);

  std::string body_;
  Hook hook_;
  int listener_ = -1;
  int stopPipe_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<int> gets_{0};
  std::thread thread_;
};

}  // namespace kova::test
