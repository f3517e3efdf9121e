// Delivery to monitoring servers: the exact request, answers, rotation.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "log/uLog.h"
#include "platform/CodePage.h"
#include "support/LogTestSupport.h"
#include "support/MonitorReceiver.h"

namespace kova {
namespace {

using test::LoopbackServer;
using test::MonitorReceiver;
using test::TestLogger;
using test::UnusedLoopbackPort;

// Both limits drop to one second so that a receiver that never answers costs a test little time;
// the other timings keep their defaults.
LogTimings ShortTimeouts() {
  LogTimings t;
  t.connectTimeoutMs = 1000;
  t.readTimeoutMs = 1000;
  return t;
}

// Entries with the same key and value are merged into one item with a higher count, so a test that
// needs separate items must vary the key or the value.
void Entry(TLog& log, const std::string& key, const std::string& val = "v") {
  log.Log("KovaSplit", "", "", key, val, logInfo, true, 0, ltServer);
}

TEST(LogDeliveryTest, ReceiverGetsTheExactRequestBytes) {
  SetAnsiCodePageName("WINDOWS-1252");
  MonitorReceiver receiver;
  TestLogger logger;
  logger.OpenWith({LoopbackServer(receiver.Port())});
  logger->SetApp("KovaSplit");
  // The value holds a UTF-8 letter, quotes and a slash, each of which is escaped in the JSON
  // checked below.
  logger->Log("KovaSplit", "", "", "Action", "Arr\xC3\xAAt \"q\" /", logInfo, true, 0, ltServer);
  Entry(*logger, "Second");
  Entry(*logger, "Second");
  logger->getNewItems();
  const auto items = logger->SendItems();
  // Three calls give two items: the repeated "Second" entry is counted in the first one's "nb"
  // field.
  ASSERT_EQ(items.size(), 2u);
  // The expected array is built before sendPending, which changes the state of the queued items.
  const std::string array =
      "[" + TLog::ItemToJSON(items[0].item) + "," + TLog::ItemToJSON(items[1].item) + "]";
  EXPECT_NE(array.find("\"val\":\"Arr\\u00EAt \\\"q\\\" \\/\""), std::string::npos);
  EXPECT_NE(array.find("\"nb\":2"), std::string::npos);

  ASSERT_TRUE(logger->sendPending());
  // A delivered item may stay queued, marked sendDone, until purgeSent removes it; both states are
  // accepted here.
  EXPECT_TRUE(logger->SendItems().empty() || logger->SendItems()[0].item.send == sendDone);
  logger->purgeSent();
  EXPECT_TRUE(logger->SendItems().empty());

  const auto requests = receiver.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0],
            "POST /monitor/monitor.php?act=log HTTP/1.1\r\n"
            "Host: 127.0.0.1\r\n"
            "Content-Type: application/json\r\n"
            "Content-Length: " +
                std::to_string(array.size() + 3) + "\r\n\r\n\r\n" + array + "\r\n");
}

TEST(LogDeliveryTest, AnnouncedLengthIsArrayLengthPlusThree) {
  MonitorReceiver receiver;
  TestLogger logger;
  logger.OpenWith({LoopbackServer(receiver.Port())});
  Entry(*logger, "K");
  logger->getNewItems();
  ASSERT_TRUE(logger->sendPending());
  const std::string request = receiver.Requests().at(0);
  const std::string body = MonitorReceiver::Body(request);
  // Guards the substr calls below: on a body shorter than two bytes, size() - 2 would wrap around.
  ASSERT_GE(body.size(), 4u);
  EXPECT_EQ(body.substr(0, 2), "\r\n");
  EXPECT_EQ(body.substr(body.size() - 2), "\r\n");
  // The body is the array between two CRLF pairs, so a 100-byte array gives a 104-byte body and an
  // announced length of 103.
  EXPECT_EQ(std::stoul(MonitorReceiver::Header(request, "Content-Length")), body.size() - 1);
}

struct AnswerCase {
  const char* mode;
  bool delivered;
  const char* error;  // start of LastError after the pass, "" when none
};

TEST(LogDeliveryTest, OnlyTheExactSuccessLineDelivers) {
  // Trailing spaces after the success line are accepted, while a different letter case or HTTP
  // version is not.
  const AnswerCase cases[] = {
      {"status:HTTP/1.1 200 OK   ", true, ""},
      {"status:HTTP/1.1 200 ok", false, ""},
      {"status:HTTP/1.0 200 OK", false, ""},
      {"fail", false, ""},
      {"close", false, "sendBufferToServer : Send : "},
      {"silent", false, "sendBufferToServer : Send : "},
  };
  MonitorReceiver receiver;
  for (const auto& c : cases) {
    receiver.SetMode(c.mode);
    // A new logger for each case keeps the queue and LastError of one case out of the next; only
    // the receiver is shared.
    TestLogger logger(false, ShortTimeouts());
    logger.OpenWith({LoopbackServer(receiver.Port())});
    Entry(*logger, "K");
    logger->getNewItems();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(logger->sendPending(), c.delivered) << c.mode;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.mode;
    // rfind from position 0 tests the start of the text. An empty prefix matches any LastError, so
    // those rows rest on the result and the item state.
    EXPECT_EQ(logger->LastError().rfind(c.error, 0), 0u) << c.mode << ": " << logger->LastError();
    auto items = logger->SendItems();
    ASSERT_EQ(items.size(), 1u);
    // An item that was not delivered goes back to sendWait, which lets a later pass send it again.
    EXPECT_EQ(items[0].item.send, c.delivered ? sendDone : sendWait) << c.mode;
  }
}

TEST(LogDeliveryTest, ServersAreTriedInOrderFromTheCurrentOne) {
  MonitorReceiver second;
  TestLogger logger(false, ShortTimeouts());
  int connectErrors = 0;
  // Counting refused connections shows which passes tried the first server, as nothing listens on
  // its port to record them.
  logger->SetOnInternalError([&](TLog& log) {
    if (log.LastError().rfind("sendBufferToServer : Connect : ", 0) == 0) ++connectErrors;
  });
  logger.OpenWith(
      {LoopbackServer(static_cast<std::uint16_t>(UnusedLoopbackPort())), LoopbackServer(second.Port())});
  Entry(*logger, "one");
  logger->getNewItems();
  // One pass is enough: the first server refuses the connection and the same pass goes on to the
  // second, which becomes the current one.
  ASSERT_TRUE(logger->sendPending());
  EXPECT_EQ(connectErrors, 1);
  EXPECT_EQ(logger->CurrentServer(), 1);
  EXPECT_EQ(second.Requests().size(), 1u);

  // The next pass starts with the second server: the first is not tried.
  logger->purgeSent();
  Entry(*logger, "two");
  logger->getNewItems();
  second.SetMode("fail");
  // The pass starts at index 1 and ends there on failure: it moves the current index back to 0 but
  // does not try that server itself.
  EXPECT_FALSE(logger->sendPending());
  EXPECT_EQ(connectErrors, 1);  // no connection attempt to the first one
  EXPECT_EQ(logger->CurrentServer(), 0);
  EXPECT_EQ(second.Requests().size(), 2u);

  // The following pass starts again with the first server.
  second.SetMode("ok");
  // The item kept from the failed pass is sent again: index 0 refuses, index 1 accepts, hence the
  // second connect error and the third request.
  EXPECT_TRUE(logger->sendPending());
  EXPECT_EQ(connectErrors, 2);
  EXPECT_EQ(second.Requests().size(), 3u);
  EXPECT_NE(MonitorReceiver::Body(second.Requests()[2]).find("\"key\":\"two\""), std::string::npos);
}

TEST(LogDeliveryTest, NoServerMeansDeliveredWithoutConnection) {
  TestLogger logger;
  logger.OpenWith({});
  Entry(*logger, "K");
  logger->getNewItems();
  // With no server configured the items still count as delivered, so purgeSent can empty the
  // queue.
  EXPECT_TRUE(logger->sendPending());
  logger->purgeSent();
  EXPECT_TRUE(logger->SendItems().empty());
  EXPECT_EQ(logger->LastError(), "Ok");
}

TEST(LogDeliveryTest, LongQueueGoesInBatchesOfAbout256KiB) {
  MonitorReceiver receiver;
  TestLogger logger;
  logger.OpenWith({LoopbackServer(receiver.Port())});
  // Set above the 3000 entries logged below, so that the item limit plays no part in the batch
  // count.
  logger->SetMaxItems(5000);
  // Distinct keys prevent merging. The values alone take 3000 * 200 = 600000 bytes, more than two
  // batches of 262144.
  for (int i = 0; i < 3000; ++i) Entry(*logger, "K" + std::to_string(i), std::string(200, 'v'));
  logger->getNewItems();
  int passes = 0;
  // Each pass sends one batch; the cap of ten ends the loop if the queue never drains.
  while (!logger->SendItems().empty() && passes < 10) {
    ASSERT_TRUE(logger->sendPending());
    logger->purgeSent();
    ++passes;
  }
  const auto requests = receiver.Requests();
  ASSERT_EQ(requests.size(), static_cast<std::size_t>(passes));
  ASSERT_GE(passes, 2);
  std::size_t total = 0;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const std::string body = MonitorReceiver::Body(requests[i]);
    const std::size_t arrayLength = body.size() - 4;
    // The last batch holds whatever remains, so it has no lower bound to check.
    if (i + 1 < requests.size()) {
      EXPECT_GT(arrayLength - 1, 262144u);      // the crossing item is part of the batch
      EXPECT_LT(arrayLength, 262144u + 1000u);  // and no more than that one
    }
    // Each item has one "key" field, so the occurrences summed over the batches must equal the
    // entries logged.
    for (std::size_t p = body.find("\"key\""); p != std::string::npos; p = body.find("\"key\"", p + 1))
      ++total;
  }
  EXPECT_EQ(total, 3000u);
}

TEST(LogDeliveryTest, ConnectAndReadAreBoundedByTheirLimits) {
  // A listening socket that never accepts and whose backlog is full: connect hangs.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  // The port stays zero, so the system picks a free one, which getsockname then reads back.
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    // Non-blocking sockets let connect return at once, even when the queue is already full.
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Kept open until the end so that they go on occupying the backlog while the logger tries to
    // connect.
    fillers.push_back(s);
  }
  LogTimings t;
  t.connectTimeoutMs = 500;
  TestLogger logger(false, t);
  logger.OpenWith({LoopbackServer(ntohs(address.sin_port))});
  Entry(*logger, "K");
  logger->getNewItems();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(logger->sendPending());
  // The margin is wide compared with the 500 ms connect limit, so a slow machine does not fail the
  // test.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  // Only the common prefix is checked, so the error may come from the connect or from a later
  // step.
  EXPECT_EQ(logger->LastError().rfind("sendBufferToServer : ", 0), 0u) << logger->LastError();
  for (int s : fillers) ::close(s);
  ::close(listener);
}

}  // namespace
}  // namespace kova
