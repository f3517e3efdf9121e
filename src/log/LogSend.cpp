// TLog: delivery of the send queue to the monitoring servers.
//
// A pass gathers the waiting entries into one JSON array of about 256 KiB and
// posts it as a hand-written HTTP/1.1 request; only a first answer line
// "HTTP/1.1 200 OK" counts as delivery. The request announces a length of N + 3
// for an array of N bytes framed by CR LF on both sides (N + 4 bytes): the
// monitoring servers read exactly the announced length, so the bytes are kept.
#include <optional>

#include "log/LogState.h"
#include "log/TcpConnection.h"
#include "platform/Error.h"
#include "platform/TextTrim.h"

namespace kova {
namespace {

constexpr std::size_t kBatchBytes = 262144;
constexpr const char* kSuccessLine = "HTTP/1.1 200 OK";

std::string BuildRequest(const std::string& host, const std::string& batch) {
  std::string request;
  request.reserve(batch.size() + 160);
  request += "POST /monitor/monitor.php?act=log HTTP/1.1\r\n";
  request += "Host: " + host + "\r\n";
  request += "Content-Type: application/json\r\n";
  request += "Content-Length: " + std::to_string(batch.size() + 3) + "\r\n";
  request += "\r\n\r\n";
  request += batch;
  request += "\r\n";
  return request;
}

}  // namespace

void ProbeMonitoringServer(const TLogServer& server, int timeoutMs) {
  TcpConnection connection = TcpConnection::Connect(server.host, server.port, timeoutMs);
  connection.WriteAll(BuildRequest(server.host, "[]"), timeoutMs);
  const std::string answer(TrimView(connection.ReadLine(timeoutMs, 512), kControlsAndSpace));
  if (answer != kSuccessLine)
    throw Error("réponse \"" + answer.substr(0, 120) + "\" au lieu de \"" + kSuccessLine + "\"");
}

bool TLog::sendPending() {
  State& s = *f;
  MutexLock lock(s.lckSend);
  if (s.sendItems.empty()) return true;
  try {
    for (const auto& e : s.sendItems) {
      if (e->rec.send == sendWait) addItemToBuffer(e->rec);
      if (s.sendBuffer.size() > kBatchBytes) break;
    }
    return sendBufferToServer();
  } catch (const std::exception& e) {
    internalError(e.what());
  } catch (...) {
    internalError("sendPending : unknown failure");
  }
  // The batch's entries wait again for the next pass.
  s.sendBuffer.clear();
  for (const auto& e : s.sendItems)
    if (e->rec.send == sendDo) e->rec.send = sendWait;
  return false;
}

bool TLog::addItemToBuffer(TLogItem& aItem) {
  f->lckSend.AssertHeld();  // sendPending's
  std::string& buffer = f->sendBuffer;
  buffer += buffer.empty() ? "[" : ",";
  buffer += ItemToJSON(aItem);
  aItem.send = sendDo;
  return true;
}

bool TLog::sendBufferToServer() {
  State& s = *f;
  s.lckSend.AssertHeld();  // sendPending's
  if (s.sendBuffer.empty()) return true;
  s.sendBuffer += "]";
  const std::vector<TLogServer> servers = Servers();
  const LogTimings timings = Timings();
  bool delivered = servers.empty();
  if (!delivered) {
    int current = s.currentServer.load();
    if (current < 0 || current >= static_cast<int>(servers.size())) current = 0;
    for (int i = current; i < static_cast<int>(servers.size()) && !delivered; ++i) {
      const TLogServer& server = servers[i];
      std::optional<TcpConnection> connection;
      try {
        connection.emplace(TcpConnection::Connect(server.host, server.port, timings.connectTimeoutMs));
      } catch (const std::exception& e) {
        internalError(std::string("sendBufferToServer : Connect : ") + e.what());
        continue;
      }
      try {
        connection->WriteAll(BuildRequest(server.host, s.sendBuffer), timings.readTimeoutMs);
        if (TrimView(connection->ReadLine(timings.readTimeoutMs), kControlsAndSpace) == kSuccessLine) {
          s.currentServer.store(i);
          delivered = true;
        }
      } catch (const std::exception& e) {
        internalError(std::string("sendBufferToServer : Send : ") + e.what());
      }
    }
  }
  s.sendBuffer.clear();
  if (!delivered) s.currentServer.store(0);
  for (const auto& e : s.sendItems)
    if (e->rec.send == sendDo) e->rec.send = delivered ? sendDone : sendWait;
  return delivered;
}

}  // namespace kova
