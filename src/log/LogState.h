// Internal state of TLog, shared by the files of src/log only.
//
// Locks: lckNew guards newItems and the twin index; lckLog guards logItems and
// the `store` flags; lckSend guards sendItems, the `send` flags, the send
// buffer and CurrentServer during a pass. When several are held they are taken
// in the order lckLog, lckSend, lckNew. configMutex guards the settings that
// are not atomics; it is never held while another lock is taken.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "log/uLog.h"

namespace kova {

// One entry in memory: the fixed record and the whole value beside it. An
// entry may sit in logItems and sendItems at once; the shared pointer frees it
// when the last queue lets go of it.
struct TLog::Entry {
  TLogItem rec = EmptyLogItem();
  std::string data;           // whole value (ANSI) when rec.size > 0
  std::size_t hash = 0;       // identity hash (SameLogItem), set by Log
  Entry* nextTwin = nullptr;  // next equal item waiting in newItems; guarded by lckNew
  bool onLogOnly = false;     // made by LogDT: never merged
};

using LogEntryPtr = std::shared_ptr<TLog::Entry>;

// The text properties: the program's text and the ANSI short strings copied
// into every item. Immutable once published.
struct LogTextProps {
  std::string host, app, inst, srv, doss, ref, mag;
  TShortString<15> aHost;
  TShortString<20> aApp;
  TShortString<4> aInst;
  TShortString<31> aSrv;
  TShortString<63> aDoss;
  TShortString<63> aRef;
  TShortString<31> aMag;
  void Encode();  // fills the ANSI forms from the texts
};

// Identity hash of an item (the fields SameLogItem compares).
std::size_t LogItemHash(const TLogItem& item);

// Finds the oldest waiting twin of an entry in O(1). Maps the oldest entry of
// each identity to the newest one (the tail of the chain through nextTwin).
struct LogTwinHash {
  std::size_t operator()(const TLog::Entry* e) const { return e->hash; }
};
struct LogTwinEqual {
  bool operator()(const TLog::Entry* a, const TLog::Entry* b) const { return SameLogItem(a->rec, b->rec); }
};
using LogTwinIndex = std::unordered_map<TLog::Entry*, TLog::Entry*, LogTwinHash, LogTwinEqual>;

struct TLog::State {
  // Text properties, read by Log without a lock; written under propsWriteMutex.
  std::atomic<std::shared_ptr<const LogTextProps>> props;
  std::mutex propsWriteMutex;

  std::atomic<bool> opened{false};
  std::atomic<bool> configured{false};
  std::atomic<bool> synchronized{true};
  std::atomic<bool> dedupe{true};
  std::atomic<bool> sendOnClose{false};
  std::atomic<std::uint8_t> fileLevel{logInfo};
  std::atomic<std::uint8_t> sendLevel{logInfo};
  std::atomic<std::uint16_t> fileFormat{kDefaultLogElements};
  std::atomic<std::uint16_t> maxItems{1000};
  std::atomic<std::uint16_t> maxLogItems{10000};
  std::atomic<int> frequence{86400};
  std::atomic<int> keepDays{7};
  std::atomic<int> finalSendDelay{5};
  std::atomic<int> currentServer{0};  // written by the send pass under lckSend
  std::atomic<int> sendDelayMs{1000};

  mutable std::mutex configMutex;  // guards the members up to lastError
  std::string logFileName;
  std::string storageFileName;
  std::string configFileName;  // empty: kova::ProgramIniFileName()
  std::vector<TLogServer> servers;
  TLogTimings timings;
  TLogEvent onLog;
  TLogErrorEvent onInternalError;
  IUiBridge* bridge = nullptr;

  mutable std::mutex lastErrorMutex;
  std::string lastError = "Ok";  // guarded by lastErrorMutex

  std::mutex lckNew;
  std::deque<LogEntryPtr> newItems;      // guarded by lckNew
  LogTwinIndex twins;                    // guarded by lckNew
  std::atomic<std::size_t> newCount{0};  // newItems.size(), for the unlocked bound test

  std::mutex lckLog;
  std::deque<LogEntryPtr> logItems;  // guarded by lckLog

  std::mutex lckSend;
  std::deque<LogEntryPtr> sendItems;  // guarded by lckSend
  std::string sendBuffer;             // guarded by lckSend

  TLogItem onLogItem = EmptyLogItem();  // logger thread only

  // The thread: started by the first Open, suspended while closed.
  std::mutex threadMutex;
  std::condition_variable threadCv;  // Open, Close and Destroy notify it
  std::atomic<bool> terminated{false};
  std::thread thread;
  bool started = false;        // guarded by threadMutex
  bool storageLoaded = false;  // guarded by threadMutex
  bool destroyed = false;      // guarded by threadMutex

  TLogTimings Timings() const {
    std::lock_guard<std::mutex> lock(configMutex);
    return timings;
  }
};

// Appends `text` to `out` in the ANSI code page (ASCII copied as it is).
void AppendAnsi(std::string& out, std::string_view utf8);
// `text` in the ANSI code page.
std::string ToAnsi(std::string_view utf8);
// ANSI text to UTF-8 (ASCII copied as it is).
std::string FromAnsi(std::string_view ansi);

}  // namespace kova
