// Internal state of TLog, shared by the files of src/log only.
//
// Locks (checked by clang's thread-safety analysis, see platform/Mutex.h):
// lckNew guards newItems and the twin index; lckLog guards logItems and the
// `store` flags; lckSend guards sendItems, the `send` flags, the send buffer
// and CurrentServer during a pass. When several are held they are taken in
// the order lckLog, lckSend, lckNew. configMutex guards the settings that are
// not atomics; it is never held while another lock is taken.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log/uLog.h"
#include "platform/Mutex.h"

namespace kova {

// One entry in memory: the fixed record and the whole value beside it. An
// entry may sit in logItems and sendItems at once; the shared pointer frees it
// when the last queue lets go of it.
struct TLog::Entry {
  TLogItem rec = EmptyLogItem();
  std::string data;        // whole value (ANSI) when it is longer than val (rec.size > 255);
                           // a shorter value is whole in val already
  std::size_t hash = 0;    // identity hash (SameLogItem), set by Log
  bool onLogOnly = false;  // made by LogDT: never merged
  // Links of the twin index, guarded by lckNew.
  Entry* bucketNext = nullptr;  // next head in the same bucket
  Entry* nextTwin = nullptr;    // next equal entry waiting in newItems
  Entry* lastTwin = nullptr;    // for a head: the newest equal entry waiting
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

// Index of the waiting entries by identity (SameLogItem), so that an entry
// finds its oldest waiting twin in O(1) whatever the length of the queue. It
// is intrusive (the links live in the entries) so that adding an entry under
// lckNew allocates nothing but, rarely, a larger bucket table. Each identity
// has one head (its oldest waiting entry) chained to the newer ones through
// nextTwin; the head knows the newest (lastTwin). Guarded by lckNew.
class LogTwinIndex {
 public:
  // The oldest waiting entry equal to `entry`, or null.
  TLog::Entry* Find(const TLog::Entry& entry) const;
  // Adds `entry` behind its waiting twins, or as the head of a new identity.
  void Add(TLog::Entry* entry);
  // Removes `entry`, the oldest waiting one of its identity (queues are FIFO).
  void RemoveOldest(TLog::Entry* entry);
  void Clear();

 private:
  void Insert(TLog::Entry* head);
  std::vector<TLog::Entry*> buckets_;  // size a power of two, or empty
  std::size_t heads_ = 0;
};

struct TLog::State {
  // Text properties, read by Log without a lock; written under propsWriteMutex.
  std::atomic<std::shared_ptr<const LogTextProps>> props;
  std::atomic<std::uint64_t> propsVersion{0};  // unique among all loggers, set after props
  Mutex propsWriteMutex;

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

  mutable Mutex configMutex;
  std::string logFileName KOVA_GUARDED_BY(configMutex);
  std::string storageFileName KOVA_GUARDED_BY(configMutex);
  std::string configFileName KOVA_GUARDED_BY(configMutex);  // empty: kova::ProgramIniFileName()
  std::vector<TLogServer> servers KOVA_GUARDED_BY(configMutex);
  LogTimings timings KOVA_GUARDED_BY(configMutex);
  TLogEvent onLog KOVA_GUARDED_BY(configMutex);
  LogErrorEvent onInternalError KOVA_GUARDED_BY(configMutex);
  IUiBridge* bridge KOVA_GUARDED_BY(configMutex) = nullptr;

  mutable Mutex lastErrorMutex;
  std::string lastError KOVA_GUARDED_BY(lastErrorMutex) = "Ok";

  Mutex lckNew;
  std::deque<LogEntryPtr> newItems KOVA_GUARDED_BY(lckNew);
  LogTwinIndex twins KOVA_GUARDED_BY(lckNew);
  std::atomic<std::size_t> newCount{0};  // newItems.size(), for the unlocked bound test

  Mutex lckLog KOVA_ACQUIRED_BEFORE(lckSend, lckNew);
  std::deque<LogEntryPtr> logItems KOVA_GUARDED_BY(lckLog);

  Mutex lckSend KOVA_ACQUIRED_BEFORE(lckNew);
  std::deque<LogEntryPtr> sendItems KOVA_GUARDED_BY(lckSend);
  std::string sendBuffer KOVA_GUARDED_BY(lckSend);

  TLogItem onLogItem = EmptyLogItem();  // logger thread only

  // The thread: started by the first Open, suspended while closed.
  Mutex threadMutex;
  std::condition_variable threadCv;  // Open, Close and Destroy notify it
  std::atomic<bool> terminated{false};
  std::thread thread;
  bool started KOVA_GUARDED_BY(threadMutex) = false;
  bool storageLoaded KOVA_GUARDED_BY(threadMutex) = false;
  bool destroyed KOVA_GUARDED_BY(threadMutex) = false;

  LogTimings Timings() const {
    MutexLock lock(configMutex);
    return timings;
  }

  // Within the queues' bound the oldest entries give way: out of the file
  // queue they are no longer written, out of the send queue no longer sent.
  void DropOldestBeyond(std::size_t bound) KOVA_REQUIRES(lckLog, lckSend) {
    while (logItems.size() > bound) {
      logItems.front()->rec.store = 0;
      logItems.pop_front();
    }
    while (sendItems.size() > bound) {
      sendItems.front()->rec.send = sendNone;
      sendItems.pop_front();
    }
  }
};

// Publishes new text properties (under propsWriteMutex).
void PublishProps(TLog::State& s, std::shared_ptr<const LogTextProps> props);
// The text properties for an entry made on this thread: a per-thread copy,
// refreshed when the logger publishes new ones, so that making an entry does
// not touch the shared pointer. Valid until the thread's next call.
const LogTextProps& EntryProps(TLog::State& s);

// Appends `text` to `out` in the ANSI code page (ASCII copied as it is).
void AppendAnsi(std::string& out, std::string_view utf8);
// `text` in the ANSI code page.
std::string ToAnsi(std::string_view utf8);
// ANSI text to UTF-8 (ASCII copied as it is).
std::string FromAnsi(std::string_view ansi);

}  // namespace kova
