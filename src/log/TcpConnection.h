// A plain TCP client connection with time limits, for the monitoring server.
//
// Every operation is bounded: connecting (name resolution excepted) by its
// limit, writing and reading by theirs, so a peer that is silent, slow or
// gone never holds the caller beyond them. Failures throw kova::Error whose
// text names the peer and the system's reason. One object is used by one
// thread; move-only, the socket is closed on destruction.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/FileUtil.h"

namespace kova {

class TcpConnection final {
 public:
  // Opens a connection to host:port, trying each address of the host until
  // one connects; the whole attempt ends after `timeoutMs`.
  static TcpConnection Connect(const std::string& host, std::uint16_t port, int timeoutMs);

  TcpConnection(TcpConnection&&) noexcept = default;
  TcpConnection& operator=(TcpConnection&&) noexcept = default;

  // Writes every byte within `timeoutMs`.
  void WriteAll(std::string_view bytes, int timeoutMs);
  // Reads up to the first line feed within `timeoutMs` and returns the line
  // without it. A peer that closes first gives what came before, or an error
  // when nothing came; a line longer than `maxLength` is an error.
  std::string ReadLine(int timeoutMs, std::size_t maxLength = 16384);

 private:
  TcpConnection(FileDescriptor fd, std::string peer) : fd_(std::move(fd)), peer_(std::move(peer)) {}

  FileDescriptor fd_;
  std::string peer_;  // "host:port", for messages
};

}  // namespace kova
