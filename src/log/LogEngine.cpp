// TLog: the logger thread, its cycle and final phase, and the queues.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "log/LogState.h"
#include "platform/CodePage.h"

namespace kova {

// Arranges for GLog's final phase to run at exit (GLog.cpp).
void RegisterExitFlush(TLog& log);

namespace {

long long TickMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Below-normal priority for the calling thread only (Linux nice is per thread).
void LowerThreadPriority() {
  pid_t tid = ::gettid();
  errno = 0;
  int current = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  if (errno != 0) return;
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), std::min(current + 5, 19));
}

// Takes the oldest entry out of newItems (under lckNew); its next twin, if
// any, becomes the oldest of its identity.
LogEntryPtr PopNew(TLog::State& s) KOVA_REQUIRES(s.lckNew) {
  LogEntryPtr entry = std::move(s.newItems.front());
  s.newItems.pop_front();
  s.newCount.store(s.newItems.size(), std::memory_order_relaxed);
  if (!entry->onLogOnly) s.twins.RemoveOldest(entry.get());
  return entry;
}

std::vector<LogItemCopy> Copy(const std::deque<LogEntryPtr>& queue) {
  std::vector<LogItemCopy> out;
  out.reserve(queue.size());
  for (const auto& e : queue) {
    const bool whole = e->rec.size > 0 && e->data.empty();
    out.push_back({e->rec, whole ? std::string(e->rec.val.View()) : e->data});
  }
  return out;
}

}  // namespace

int NextSendDelay(int currentMs, bool succeeded, const LogTimings& timings) {
  if (succeeded) return timings.sendDelayMs;
  long long doubled = static_cast<long long>(currentMs) * 2;
  return doubled >= timings.maxSendDelayMs ? timings.maxSendDelayMs : static_cast<int>(doubled);
}

// --- Lifecycle ----------------------------------------------------------------

void TLog::Open() {
  clearNewItems();
  clearLogItems();
  if (!f->configured.load()) readIni("");
  (void)AnsiCodePageName();  // read the setting now rather than while logging
  bool load = false;
  {
    MutexLock lock(f->threadMutex);
    if (f->destroyed) return;
    load = !f->storageLoaded;
    f->storageLoaded = true;
  }
  // The storage file mirrors the send queue: it is read once, at the first
  // opening; later openings would only duplicate the waiting entries.
  if (load) loadItems();
  {
    MutexLock lock(f->threadMutex);
    f->opened.store(true);
    if (!f->started && Timings().runThread) {
      f->started = true;
      f->thread = std::thread([this] { Execute(); });
    }
  }
  f->threadCv.notify_all();
  if (this == &GLog) RegisterExitFlush(*this);
}

void TLog::Close() {
  {
    MutexLock lock(f->threadMutex);
    f->opened.store(false);
  }
  f->threadCv.notify_all();
}

void TLog::Destroy() {
  {
    MutexLock lock(f->threadMutex);
    if (f->destroyed) return;
    f->destroyed = true;
    f->opened.store(false);
    f->terminated.store(true);
  }
  SetUiBridge(nullptr);
  f->threadCv.notify_all();
  if (f->thread.joinable()) {
    if (f->thread.get_id() == std::this_thread::get_id())
      f->thread.detach();  // a handler destroying its own logger
    else
      f->thread.join();
  }
  clearNewItems();
  clearLogItems();
  clearSendItems();
}

// --- The thread -----------------------------------------------------------------

void TLog::Execute() {
  State& s = *f;
  LowerThreadPriority();
  const long long start = TickMs();
  long long nextCycle = start, nextSend = start, nextCleanup = start;
  s.sendDelayMs.store(Timings().sendDelayMs);
  while (!s.terminated.load()) {
    try {
      const LogTimings timings = Timings();
      SetLastError("Running");
      {
        MutexLock lock(s.threadMutex);
        for (long long now = TickMs(); !s.terminated.load() && now < nextCycle; now = TickMs()) {
          long long step = std::min<long long>(timings.sleepStepMs, nextCycle - now);
          lock.WaitFor(s.threadCv, std::chrono::milliseconds(step));
        }
      }
      const long long t = TickMs();
      nextCycle = t + timings.cycleMs;
      if (getNewItems()) {
        SetLastError("New Items");
        StoreItems();
      }
      LogToFile();
      if (t > nextSend && !s.terminated.load()) {
        int delay = NextSendDelay(s.sendDelayMs.load(), sendPending(), timings);
        s.sendDelayMs.store(delay);
        nextSend = t + delay;
      }
      purgeSent();
      if (t > nextCleanup && !s.terminated.load()) {
        nextCleanup = TickMs() + timings.cleanupIntervalMs;
        cleanupLogFiles();
      }
      if (!s.opened.load() && !s.terminated.load()) {
        // Suspended until Open or Destroy; the predicate is tested under the
        // lock they take to change it, so no wake-up is lost.
        MutexLock lock(s.threadMutex);
        while (!s.opened.load() && !s.terminated.load()) lock.Wait(s.threadCv);
      }
    } catch (const std::exception& e) {
      internalError(std::string("Execute : ") + e.what());
    } catch (...) {
      internalError("Execute : unknown failure");
    }
  }
  FinalPhase();
}

void TLog::FinalPhase() {
  State& s = *f;
  try {
    const LogTimings timings = Timings();
    if (getNewItems()) {
      LogToFile();
      // Stored before the last attempts: a program ended during them loses
      // nothing (the next start may send an entry twice).
      StoreItems();
    }
    if (s.sendOnClose.load()) {
      const long long start = TickMs();
      const long long end = start + static_cast<long long>(s.finalSendDelay.load()) * 1000;
      SetLastError("Send on close");
      auto pending = [&s] {
        MutexLock lock(s.lckSend);
        return !s.sendItems.empty();
      };
      while (pending() && TickMs() < end) {
        // An attempt ends with the phase: a server that takes the request and
        // never answers must not hold the end of the program for its whole
        // read limit.
        LogTimings bounded = timings;
        const int remaining = static_cast<int>(std::max<long long>(1, end - TickMs()));
        bounded.connectTimeoutMs = std::min(timings.connectTimeoutMs, remaining);
        bounded.readTimeoutMs = std::min(timings.readTimeoutMs, remaining);
        SetTimings(bounded);
        sendPending();
        purgeSent();
        long long left = end - TickMs();
        if (pending() && left > 0)
          std::this_thread::sleep_for(
              std::chrono::milliseconds(std::min<long long>(timings.finalSleepMs, left)));
      }
    }
    SetLastError("storeItems");
    StoreItems();
    SetLastError("Terminated");
  } catch (const std::exception& e) {
    internalError(std::string("Execute : ") + e.what());
  } catch (...) {
    internalError("Execute : unknown failure");
  }
}

// --- Queues -------------------------------------------------------------------

bool TLog::getNewItems() {
  State& s = *f;
  bool took = false;
  try {
    TLogEvent onLog;
    {
      MutexLock lock(s.configMutex);
      onLog = s.onLog;
    }
    const std::size_t bound = s.maxLogItems.load();
    MutexLock logLock(s.lckLog);
    MutexLock sendLock(s.lckSend);
    for (;;) {
      LogEntryPtr entry;
      {
        MutexLock lock(s.lckNew);
        if (s.newItems.empty()) break;
        entry = PopNew(s);
        s.onLogItem = entry->rec;
      }
      took = true;
      if (onLog) {
        try {
          RunHandler([&] { onLog(*this, s.onLogItem); });
        } catch (const std::exception& e) {
          internalError(std::string("doOnLog : ") + e.what());
        } catch (...) {
          internalError("doOnLog : unknown failure");
        }
      }
      TLogItem& r = entry->rec;
      if (r.lvl < s.fileLevel.load() && !r.ovl) r.store = 0;
      if (r.lvl < s.sendLevel.load() && !r.ovl) r.send = sendNone;
      if (r.store) s.logItems.push_back(entry);
      if (r.send == sendWait) s.sendItems.push_back(entry);
    }
    s.DropOldestBeyond(bound);
  } catch (const std::exception& e) {
    internalError(std::string("getNewItems : ") + e.what());
  }
  return took;
}

void TLog::purgeSent() {
  MutexLock lock(f->lckSend);
  std::erase_if(f->sendItems,
                [](const LogEntryPtr& e) { return e->rec.send == sendNone || e->rec.send == sendDone; });
}

void TLog::clearNewItems() {
  MutexLock lock(f->lckNew);
  f->newItems.clear();
  f->twins.Clear();
  f->newCount.store(0);
}

void TLog::clearLogItems() {
  MutexLock lock(f->lckLog);
  for (auto& e : f->logItems) e->rec.store = 0;
  f->logItems.clear();
}

void TLog::clearSendItems() {
  MutexLock lock(f->lckSend);
  for (auto& e : f->sendItems) e->rec.send = sendNone;
  f->sendItems.clear();
}

std::vector<LogItemCopy> TLog::NewItems() const {
  MutexLock lock(f->lckNew);
  return Copy(f->newItems);
}

std::vector<LogItemCopy> TLog::LogItems() const {
  MutexLock lock(f->lckLog);
  return Copy(f->logItems);
}

std::vector<LogItemCopy> TLog::SendItems() const {
  MutexLock lock(f->lckSend);
  return Copy(f->sendItems);
}

}  // namespace kova
