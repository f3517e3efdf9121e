/*
 * Runs a Python server as a child process and reads back what it recorded. The port file, the
 * request log and the error output share one private work folder, while the served folder belongs
 * to the caller. Requests() parses the whole log again at each call, so a later call can return
 * more.
 */
#include "support/HttpServer.h"

#include <chrono>
#include <sstream>
#include <stdexcept>

namespace kova::test {

std::string RecordedRequest::Header(const std::string& lowerName) const {
  auto it = headers.find(lowerName);
  return it == headers.end() ? std::string() : it->second;
}

HttpServer::HttpServer(std::string directory) : HttpServer(std::move(directory), "", "") {}

HttpServer::HttpServer(std::string directory, const std::string& tlsCertificate, const std::string& tlsKey)
    : directory_(std::move(directory)), tls_(!tlsCertificate.empty()) {
  const std::string script = SourceDir() + "/tests/tools/http_test_server.py";
  const std::string portFile = work_ / "port";
  std::vector<std::string> argv = {"/usr/bin/python3", script,   "--dir", directory_,
                                   "--port-file",      portFile, "--log", work_ / "requests.log"};
  if (tls_) argv.insert(argv.end(), {"--tls-cert", tlsCertificate, "--tls-key", tlsKey});
  process_ = std::make_unique<PeerProcess>(argv, work_ / "server.err");
  port_ = std::stoi(process_->WaitForFile(portFile, std::chrono::seconds(20)));
}

// Members are destroyed in reverse order of declaration: process_ goes before work_, so the server
// is ended while its folder still exists.
HttpServer::~HttpServer() = default;

std::string HttpServer::BaseUrl() const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}

std::string HttpServer::Url(const std::string& path) const {
  // "a.txt" and "/a.txt" both give "/a.txt" after the base; an empty path gives "/".
  return BaseUrl() + (path.empty() || path[0] != '/' ? "/" : "") + path;
}

std::vector<RecordedRequest> HttpServer::Requests() const {
  std::vector<RecordedRequest> requests;
  std::istringstream log(ReadFile(work_ / "requests.log"));
  std::string line;
  while (std::getline(log, line)) {
    RecordedRequest request;
    std::istringstream fields(line);
    std::string field;
    std::getline(fields, request.method, '\t');
    std::getline(fields, request.path, '\t');
    while (std::getline(fields, field, '\t')) {
      size_t colon = field.find(": ");
      if (colon == std::string::npos) continue;
      std::string name = field.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      request.headers[name] = field.substr(colon + 2);
    }
    requests.push_back(std::move(request));
  }
  return requests;
}

}  // namespace kova::test
