// A real HTTP server on loopback for the tests: tests/tools/http_test_server.py
// run by /usr/bin/python3, serving a folder on a port the system chooses.
// Besides the files of the folder it answers a few special paths that
// reproduce what real servers do (see the script's header): /status/CODE,
// /getfail/CODE/FILE, /drop/FILE, /hang/FILE, /hanghead/FILE,
// /redirect/N/FILE, /location/URL, /bomb/N, /gzip/FILE, /deflate/FILE,
// /nolength/FILE and /auth/USER/PASSWORD/FILE. Every request is recorded.
// With a certificate and its key (PEM files) it speaks HTTPS.
//
// The constructor starts the server and waits until it listens (throws
// std::runtime_error when it does not within 20 s); the destructor stops it.
// One object per test; not shared between threads.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/PeerProcess.h"
#include "support/TestSupport.h"

namespace kova::test {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
  // The header's value, or "" when the request had none.
  std::string Header(const std::string& lowerName) const;
  bool Has(const std::string& lowerName) const { return headers.count(lowerName) != 0; }
};

class HttpServer {
 public:
  // The server process (for tests of the peers themselves).
  pid_t Pid() const { return process_->Pid(); }
  explicit HttpServer(std::string directory);
  HttpServer(std::string directory, const std::string& tlsCertificate, const std::string& tlsKey);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int Port() const { return port_; }
  // "http://127.0.0.1:PORT" ("https://" with TLS).
  std::string BaseUrl() const;
  // BaseUrl() + "/" + path (a leading "/" of path is not doubled).
  std::string Url(const std::string& path) const;
  // The requests received so far, in order.
  std::vector<RecordedRequest> Requests() const;

 private:
  std::string directory_;
  TempDir work_{"kovahttp"};
  std::unique_ptr<PeerProcess> process_;
  int port_ = 0;
  bool tls_ = false;
};

}  // namespace kova::test
