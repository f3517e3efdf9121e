#include "support/HttpServer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kova::test {

std::string RecordedRequest::Header(const std::string& lowerName) const {
  auto it = headers.find(lowerName);
  return it == headers.end() ? std::string() : it->second;
}

HttpServer::HttpServer(std::string directory) : directory_(std::move(directory)) {
  const std::string script = SourceDir() + "/tests/tools/http_test_server.py";
  const std::string portFile = work_ / "port";
  std::vector<std::string> argv = {"/usr/bin/python3", script,   "--dir", directory_,
                                   "--port-file",      portFile, "--log", work_ / "requests.log"};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const std::string errLog = work_ / "server.err";
  posix_spawn_file_actions_addopen(&actions, 2, errLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start the HTTP test server");

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (FileExists(portFile)) {
      port_ = std::stoi(ReadFile(portFile));
      return;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("the HTTP test server ended: " + ReadFile(errLog));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("the HTTP test server did not start in time");
}

HttpServer::~HttpServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

std::string HttpServer::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string HttpServer::Url(const std::string& path) const {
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
