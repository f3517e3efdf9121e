/*
 * Listens on a loopback port and answers one connection at a time on its own thread, which sleeps
 * in poll until a client or the stop pipe wakes it. Each connection goes through reading the
 * headers, running the hook for a GET, sending the answer and closing. Since the hook runs before
 * the first byte is sent, the client is held until it returns.
 */
#include "support/GateHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <stdexcept>

namespace kova::test {
namespace {

// Reads the request's headers (up to the blank line) within a few seconds.
std::string ReadHeaders(int connection) {
  std::string request;
  // The whole text is searched each time because the blank line may be split between two reads.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    struct pollfd p {
      connection, POLLIN, 0
    };
    // The ten seconds apply to each wait, not to the whole request.
    if (::poll(&p, 1, 10000) <= 0) break;
    char buffer[4096];
    ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    request.append(buffer, static_cast<size_t>(n));
  }
  return request;
}

void SendAll(int connection, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a client that has hung up into an error return; otherwise SIGPIPE could
    // end the test program. A send may also take only part of the bytes, hence the loop.
    ssize_t n = ::send(connection, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

GateHttpServer::GateHttpServer(std::string body, Hook hook) : body_(std::move(body)), hook_(std::move(hook)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port in the address is 0, so bind lets the system choose one and getsockname reads it
  // back.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 8) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(stopPipe_, O_CLOEXEC) != 0) {
    if (listener_ >= 0) ::close(listener_);
    throw std::runtime_error("GateHttpServer: cannot listen on loopback");
  }
  port_ = ntohs(address.sin_port);
  // Started last, because Serve needs the listener and the pipe.
  thread_ = std::thread([this] { Serve(); });
}

GateHttpServer::~GateHttpServer() {
  char stop = 's';
  (void)::write(stopPipe_[1], &stop, 1);
  // The descriptors are closed only after the join, as the thread still uses them. A hook in
  // progress is waited for.
  if (thread_.joinable()) thread_.join();
  ::close(listener_);
  ::close(stopPipe_[0]);
  ::close(stopPipe_[1]);
}

std::string GateHttpServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

void GateHttpServer::Serve() {
  for (;;) {
    struct pollfd p[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) continue;
    // Looked at before the listener, so a stop wins over a client that is already waiting.
    if (p[1].revents != 0) return;
    int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    Answer(connection);
    ::close(connection);
  }
}

void GateHttpServer::Answer(int connection) {
  const std::string request = ReadHeaders(connection);
  const bool get = request.rfind("GET ", 0) == 0;
  if (get) {
    try {
      // Counted before the call, so Gets() read inside the hook already includes this request.
      hook_(++gets_);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "gate hook: " << e.what();
    }
  }
  std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                       std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n";
  if (get) answer += body_;
  SendAll(connection, answer);
}

}  // namespace kova::test
