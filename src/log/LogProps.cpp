// TLog: property access.
#include <functional>

#include "log/LogState.h"
#include "platform/Settings.h"

namespace kova {
namespace {

// One counter serves all loggers, so a version is never reused. A logger created at the address of
// a destroyed one therefore cannot match a stale per-thread cache in EntryProps.
std::atomic<std::uint64_t> gPropsGeneration{0};

// Published properties are never modified: a setter changes a copy and publishes that. The mutex
// spans the whole sequence, because two setters starting from the same copy would lose one of the
// changes.
void UpdateProps(TLog::State& s, const std::function<void(LogTextProps&)>& change) {
  MutexLock lock(s.propsWriteMutex);
  auto copy = std::make_shared<LogTextProps>(*s.props.load());
  change(*copy);
  // The ANSI forms must be rebuilt before publishing, since entries copy those and not the texts.
  copy->Encode();
  PublishProps(s, std::move(copy));
}

}  // namespace

void PublishProps(TLog::State& s, std::shared_ptr<const LogTextProps> props) {
  s.props.store(std::move(props));
  // The version follows the pointer, with release order, so a thread that sees the new version
  // also finds these properties or newer ones.
  s.propsVersion.store(++gPropsGeneration, std::memory_order_release);
}

const LogTextProps& EntryProps(TLog::State& s) {
  struct Cache {
    const TLog::State* owner = nullptr;
    std::uint64_t version = 0;
    std::shared_ptr<const LogTextProps> props;
  };
  thread_local Cache cache;
  // The version is read before the pointer. If a setter publishes in between, newer properties are
  // cached under the older version and the next call merely reloads; the reverse order could keep
  // old properties under the new version.
  const std::uint64_t version = s.propsVersion.load(std::memory_order_acquire);
  // There is one slot per thread, so a thread that alternates between two loggers reloads at each
  // switch.
  if (cache.owner != &s || cache.version != version) {
    cache.props = s.props.load();
    cache.owner = &s;
    cache.version = version;
  }
  return *cache.props;
}

// The getter copies the text while the temporary shared pointer still keeps the properties alive,
// so it needs no lock.
#define KOVA_LOG_TEXT_PROPERTY(Name, member)                          \
  std::string TLog::Name() const { return f->props.load()->member; }  \
  void TLog::Set##Name(const std::string& value) {                    \
    UpdateProps(*f, [&value](LogTextProps& p) { p.member = value; }); \
  }

KOVA_LOG_TEXT_PROPERTY(Host, host)
KOVA_LOG_TEXT_PROPERTY(App, app)
KOVA_LOG_TEXT_PROPERTY(Inst, inst)
KOVA_LOG_TEXT_PROPERTY(Srv, srv)
KOVA_LOG_TEXT_PROPERTY(Doss, doss)
KOVA_LOG_TEXT_PROPERTY(Ref, ref)
KOVA_LOG_TEXT_PROPERTY(Mag, mag)
#undef KOVA_LOG_TEXT_PROPERTY

#define KOVA_LOG_ATOMIC_PROPERTY(Type, Name, Setter, member)              \
  Type TLog::Name() const { return static_cast<Type>(f->member.load()); } \
  void TLog::Setter(Type value) { f->member.store(value); }

KOVA_LOG_ATOMIC_PROPERTY(TLogLevel, FileLogLevel, SetFileLogLevel, fileLevel)
KOVA_LOG_ATOMIC_PROPERTY(TLogLevel, SendLogLevel, SetSendLogLevel, sendLevel)
KOVA_LOG_ATOMIC_PROPERTY(TLogElements, FileLogFormat, SetFileLogFormat, fileFormat)
KOVA_LOG_ATOMIC_PROPERTY(int, Frequence, SetFrequence, frequence)
KOVA_LOG_ATOMIC_PROPERTY(int, LogKeepDays, SetLogKeepDays, keepDays)
KOVA_LOG_ATOMIC_PROPERTY(std::uint16_t, MaxItems, SetMaxItems, maxItems)
KOVA_LOG_ATOMIC_PROPERTY(std::uint16_t, MaxLogItems, SetMaxLogItems, maxLogItems)
KOVA_LOG_ATOMIC_PROPERTY(bool, Deboublonage, SetDeboublonage, dedupe)
KOVA_LOG_ATOMIC_PROPERTY(bool, SendOnClose, SetSendOnClose, sendOnClose)
KOVA_LOG_ATOMIC_PROPERTY(int, finalSendDelay, SetFinalSendDelay, finalSendDelay)
KOVA_LOG_ATOMIC_PROPERTY(bool, Synchronized, SetSynchronized, synchronized)
#undef KOVA_LOG_ATOMIC_PROPERTY

bool TLog::Opened() const { return f->opened.load(); }
bool TLog::Configured() const { return f->configured.load(); }
int TLog::CurrentServer() const { return f->currentServer.load(); }
int TLog::SendDelay() const { return f->sendDelayMs.load(); }

std::string TLog::LastError() const {
  MutexLock lock(f->lastErrorMutex);
  return f->lastError;
}

// Getters return a copy made under the lock, usable after its release. Two getters called in turn
// lock separately and may see settings from different moments.
#define KOVA_LOG_CONFIG_PROPERTY(Type, Name, Setter, member) \
  Type TLog::Name() const {                                  \
    MutexLock lock(f->configMutex);                          \
    return f->member;                                        \
  }                                                          \
  void TLog::Setter(const Type& value) {                     \
    MutexLock lock(f->configMutex);                          \
    f->member = value;                                       \
  }

KOVA_LOG_CONFIG_PROPERTY(std::string, LogFileName, SetLogFileName, logFileName)
KOVA_LOG_CONFIG_PROPERTY(std::string, StorageFileName, SetStorageFileName, storageFileName)
KOVA_LOG_CONFIG_PROPERTY(std::vector<TLogServer>, Servers, SetServers, servers)
KOVA_LOG_CONFIG_PROPERTY(LogTimings, Timings, SetTimings, timings)
#undef KOVA_LOG_CONFIG_PROPERTY

std::string TLog::ConfigFileName() const {
  {
    // The inner block releases the mutex before ProgramIniFileName is called.
    MutexLock lock(f->configMutex);
    if (!f->configFileName.empty()) return f->configFileName;
  }
  return ProgramIniFileName();
}

void TLog::SetConfigFileName(const std::string& path) {
  MutexLock lock(f->configMutex);
  f->configFileName = path;
}

void TLog::SetOnLog(TLogEvent handler) {
  MutexLock lock(f->configMutex);
  f->onLog = std::move(handler);
}

// internalError calls its own copy of the handler outside the lock, so the previous handler may
// still be running when this returns.
void TLog::SetOnInternalError(LogErrorEvent handler) {
  MutexLock lock(f->configMutex);
  f->onInternalError = std::move(handler);
}

// The bridge is not owned, and RunHandler uses the pointer after releasing the lock, so it must
// outlive any handler call in progress. With null, handlers run on the calling thread.
void TLog::SetUiBridge(IUiBridge* bridge) {
  MutexLock lock(f->configMutex);
  f->bridge = bridge;
}

}  // namespace kova
