/*
 * Offers blocking calls with time limits over a non-blocking socket. Each call fixes one deadline
 * on the steady clock, tries the system call first and polls for the remaining time only when the
 * socket is not ready. Connect builds the object around a connected descriptor, which WriteAll and
 * ReadLine then use, naming the stored peer in their errors. A poll, send or receive interrupted
 * by a signal is repeated against the same deadline.
 */
#include "log/TcpConnection.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "platform/Error.h"

namespace kova {
namespace {

using Clock = std::chrono::steady_clock;

struct AddrInfoFree {
  void operator()(addrinfo* info) const { freeaddrinfo(info); }
};

// Drops fractions, so 0.9 ms left gives 0. A passed deadline also gives 0, because poll takes a
// negative time as no limit.
int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for `events` on fd until the deadline; false on time-out.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int rc = ::poll(&p, 1, RemainingMs(deadline));
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return false;
  }
}

}  // namespace

TcpConnection TcpConnection::Connect(const std::string& host, std::uint16_t port, int timeoutMs) {
  const std::string peer = host + ":" + std::to_string(port);
  // Set before name resolution, which cannot be interrupted but uses up the same time; all
  // addresses share what is left.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (rc != 0) throw Error("Cannot resolve", peer, gai_strerror(rc));
  std::unique_ptr<addrinfo, AddrInfoFree> list(found);

  std::string lastError = "no address";
  for (addrinfo* a = list.get(); a; a = a->ai_next) {
    if (RemainingMs(deadline) == 0) break;
    FileDescriptor fd(::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
    if (!fd.Valid()) {
      lastError = std::strerror(errno);
      continue;
    }
    if (::connect(fd.Get(), a->ai_addr, a->ai_addrlen) == 0) return TcpConnection(std::move(fd), peer);
    if (errno != EINPROGRESS) {
      lastError = std::strerror(errno);
      continue;
    }
    if (!WaitFor(fd.Get(), POLLOUT, deadline)) {
      lastError = "Connect timed out";
      continue;
    }
    // Writable only means that the attempt has ended. SO_ERROR holds its outcome: 0 when
    // connected, otherwise an error such as ECONNREFUSED.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error == 0) return TcpConnection(std::move(fd), peer);
    lastError = std::strerror(error);
  }
  if (RemainingMs(deadline) == 0) lastError = "Connect timed out";
  throw Error("Cannot connect to", peer, lastError);
}

void TcpConnection::WriteAll(std::string_view bytes, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; without it SIGPIPE
    // would by default end the program.
    ssize_t n = ::send(fd_.Get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitFor(fd_.Get(), POLLOUT, deadline)) throw Error("Write timed out to", peer_, "");
      continue;
    }
    throw SystemError("Cannot write to", peer_, errno);
  }
}

std::string TcpConnection::ReadLine(int timeoutMs, std::size_t maxLength) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string line;
  char c = 0;
  for (;;) {
    // Taking one byte at a time leaves whatever follows the line feed in the socket for the next
    // call.
    ssize_t n = ::recv(fd_.Get(), &c, 1, 0);
    if (n == 1) {
      if (c == '\n') return line;
      // Tested after the line feed, so a line of exactly maxLength fits: with 4, "abcd" is
      // returned and "abcde" fails at the "e".
      if (line.size() >= maxLength) throw Error("Answer line too long from", peer_, "");
      line += c;
      continue;
    }
    if (n == 0) {
      if (line.empty()) throw Error("Connection closed by", peer_, "");
      return line;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!WaitFor(fd_.Get(), POLLIN, deadline)) throw Error("Read timed out from", peer_, "");
      continue;
    }
    throw SystemError("Cannot read from", peer_, errno);
  }
}

}  // namespace kova
