// TLog: creation, properties and the entry operations (Log, LogDT).
#include <unistd.h>

#include <chrono>
#include <climits>

#include "log/LogFormat.h"
#include "log/LogState.h"
#include "platform/FilePath.h"
#include "platform/Settings.h"
#include "platform/UiBridge.h"

namespace kova {
namespace {

// Bits of LogText's fromProps: a set bit takes the field from the logger's properties and ignores
// the argument.
constexpr unsigned kSrvFromProps = 1, kDossFromProps = 2, kRefFromProps = 4, kMagFromProps = 8;

// Now as a Delphi date-time. The local-time conversion is done once a second
// per thread, so that an entry costs no time-zone lookup.
TDateTime NowFast() {
  using namespace std::chrono;
  long long ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  // Rounds down for times before 1970 too: -1 ms gives second -1 and a remainder of 999 ms, so the
  // fraction added below is never negative.
  long long second = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
  thread_local long long cachedSecond = LLONG_MIN;
  thread_local TDateTime cachedBase = 0;
  if (second != cachedSecond) {
    cachedBase = ToDelphiDateTime(system_clock::time_point(seconds(second)));
    cachedSecond = second;
  }
  return cachedBase + static_cast<double>(ms - second * 1000) / 86400000.0;
}

template <std::size_t N>
void AssignText(TShortString<N>& field, std::string_view utf8) {
  // Plain ASCII is the same in both encodings and is copied directly; the first other byte sends
  // the whole text through ToAnsi, which costs an allocation.
  for (unsigned char c : utf8) {
    if (c >= 0x80) {
      field.Assign(ToAnsi(utf8));
      return;
    }
  }
  field.Assign(utf8);
}

// The value, cut to 255 in val; the whole value is kept beside the record
// only when it is longer than that (a shorter one is whole in val).
void AssignValue(TLog::Entry& entry, std::string_view utf8) {
  bool ascii = true;
  for (unsigned char c : utf8) ascii = ascii && c < 0x80;
  std::size_t length = utf8.size();
  // A value of 254 bytes gets size 255 and no copy; one of 255 bytes gets size 256 and is kept in
  // data, which matches the rec.size > 255 rule of Entry.
  if (ascii && length < 255) {
    entry.rec.val.Assign(utf8);
  } else {
    std::string ansi = ToAnsi(utf8);
    // The limit applies to ANSI bytes, so the length is taken again after the conversion. val must
    // be filled before ansi is moved away.
    length = ansi.size();
    entry.rec.val.Assign(ansi);
    if (length >= 255) entry.data = std::move(ansi);
  }
  entry.rec.size = static_cast<std::int64_t>(length) + 1;
}

// Appends to newItems (under lckNew) and chains the entry behind its twins.
void AppendNew(TLog::State& s, LogEntryPtr entry) KOVA_REQUIRES(s.lckNew);

}  // namespace

std::string LocalHostName() {
  // The zeroed buffer and the size less one keep the name terminated even if it is cut.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  std::string host(name);
  std::size_t dot = host.find('.');
  return dot == std::string::npos ? host : host.substr(0, dot);
}

// Publishing without propsWriteMutex is fine here, as no other thread knows the object yet. The
// braces in the log file name are stored as they stand. The logger starts closed, so entries are
// dropped until it is opened.
TLog::TLog() : f(std::make_unique<State>()) {
  auto props = std::make_shared<LogTextProps>();
  props->host = LocalHostName();
  std::string exe = ProgramFileName();
  props->app = ChangeFileExt(FileNameOf(exe), "");
  props->Encode();
  PublishProps(*f, std::move(props));
  f->logFileName = DefaultLogFolder() + "log_{%APP}_{%INST}_{%DATE}.log";
  f->storageFileName = DefaultStorageFileName();
  f->servers = {TLogServer{"logs", DefaultMonitorHost(), 8080}};
}

TLog::~TLog() { Destroy(); }

// --- Entries ---------------------------------------------------------------

void TLog::LogText(std::string_view srv, std::string_view mdl, std::string_view dos, std::string_view ref,
                   std::string_view mag, std::string_view key, std::string_view val, TLogLevel lvl, bool ovl,
                   int freq, TLogType send, unsigned fromProps) noexcept {
  State& s = *f;
  // The tests up to the try block take no lock and allocate nothing, so a rejected entry costs
  // very little.
  if (!s.opened.load(std::memory_order_acquire)) return;
  const std::size_t maxItems = s.maxItems.load(std::memory_order_relaxed);
  // An early estimate, repeated under lckNew below. With a limit of 1000, an entry still enters
  // while 1000 wait and is dropped once 1001 do, even if it could have been merged.
  if (s.newCount.load(std::memory_order_relaxed) > maxItems) return;
  // An entry is dropped only when it is below both thresholds: with file level 3 and send level 6,
  // a warning (5) goes on and a trace (2) does not. The override flag is not consulted here.
  if (lvl < s.fileLevel.load(std::memory_order_relaxed) && lvl < s.sendLevel.load(std::memory_order_relaxed))
    return;
  try {
    const LogTextProps& props = EntryProps(s);
    auto entry = std::make_shared<Entry>();
    TLogItem& r = entry->rec;
    r.date = NowFast();
    r.host = props.aHost;
    r.app = props.aApp;
    r.inst = props.aInst;
    // The property forms are already ANSI short strings, so they are copied without conversion.
    if (fromProps & kSrvFromProps)
      r.srv = props.aSrv;
    else
      AssignText(r.srv, srv);
    if (fromProps & kDossFromProps)
      r.dos = props.aDoss;
    else
      AssignText(r.dos, dos);
    if (fromProps & kRefFromProps)
      r.ref = props.aRef;
    else
      AssignText(r.ref, ref);
    if (fromProps & kMagFromProps)
      r.mag = props.aMag;
    else
      AssignText(r.mag, mag);
    AssignText(r.mdl, mdl);
    AssignText(r.key, key);
    AssignValue(*entry, val);
    r.lvl = lvl;
    r.ovl = ovl ? 1 : 0;
    // A negative frequency asks for the logger's default; 0 is kept as given.
    r.freq = freq < 0 ? s.frequence.load(std::memory_order_relaxed) : freq;
    r.nb = 1;
    r.store = (send == ltLocal || send == ltBoth) ? 1 : 0;
    r.send = (send == ltServer || send == ltBoth) ? sendWait : sendNone;
    // The hash must come after the identity fields are filled, as the twin index relies on it.
    entry->hash = LogItemHash(r);
    const bool dedupe = s.dedupe.load(std::memory_order_relaxed);

    // Taken only now, so that text conversion and hashing do not hold up other threads that log.
    MutexLock lock(s.lckNew);
    if (s.newItems.size() > maxItems) return;
    if (dedupe) {
      // The oldest equal item counts the entry; a full counter passes it on
      // to the newest twin, or to a new item, so that no entry is lost.
      if (Entry* twin = s.twins.Find(*entry)) {
        if (twin->rec.nb < UINT16_MAX) {
          ++twin->rec.nb;
          return;
        }
        // For a lone twin, lastTwin is the head itself, so a head at 65535 falls through and a new
        // item is appended. That item becomes the newest twin and takes the following counts.
        if (twin->lastTwin->rec.nb < UINT16_MAX) {
          ++twin->lastTwin->rec.nb;
          return;
        }
      }
    }
    AppendNew(s, std::move(entry));
  } catch (const std::exception& e) {
    // The lock belongs to the try block and is already released here, so an error handler that
    // logs does not find lckNew held by its own thread.
    internalError(std::string("Log : ") + e.what());
  } catch (...) {
    internalError("Log : unknown failure");
  }
}

namespace {
void AppendNew(TLog::State& s, LogEntryPtr entry) KOVA_REQUIRES(s.lckNew) {
  // LogDT entries stay out of the index, so a later equal entry cannot be merged into them. Other
  // entries are indexed even with merging off, so they can be found once it is switched on.
  if (!entry->onLogOnly) s.twins.Add(entry.get());
  s.newItems.push_back(std::move(entry));
  s.newCount.store(s.newItems.size(), std::memory_order_relaxed);
}
}  // namespace

void TLog::Log(std::string_view aSrv, std::string_view aMdl, std::string_view aDos, std::string_view aRef,
               std::string_view aMag, std::string_view aKey, std::string_view aVal, TLogLevel aLvl, bool aOvl,
               int aFreq, TLogType aSend) noexcept {
  LogText(aSrv, aMdl, aDos, aRef, aMag, aKey, aVal, aLvl, aOvl, aFreq, aSend, 0);
}

void TLog::Log(std::string_view aSrv, std::string_view aMdl, std::string_view aDos, std::string_view aRef,
               std::string_view aMag, std::string_view aKey, std::int64_t aVal, TLogLevel aLvl, bool aOvl,
               int aFreq) noexcept {
  // The longest value, -9223372036854775808, takes 20 characters plus the NUL.
  char digits[24];
  int n = std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(aVal));
  LogText(aSrv, aMdl, aDos, aRef, aMag, aKey, std::string_view(digits, n > 0 ? n : 0), aLvl, aOvl, aFreq,
          ltBoth, 0);
}

void TLog::Log(std::string_view aSrv, std::string_view aMdl, std::string_view aDos, std::string_view aRef,
               std::string_view aMag, std::string_view aKey, long double aVal, TLogLevel aLvl, bool aOvl,
               int aFreq) noexcept {
  std::string text;
  // The method is noexcept, so a failed conversion must be caught here; the entry is then dropped
  // without a report.
  try {
    text = FormatFloatGeneral(aVal);
  } catch (...) {
    return;
  }
  LogText(aSrv, aMdl, aDos, aRef, aMag, aKey, text, aLvl, aOvl, aFreq, ltBoth, 0);
}

void TLog::Log(std::string_view aSrv, std::string_view aMdl, std::string_view aDos, std::string_view aRef,
               std::string_view aMag, std::string_view aKey, bool aVal, TLogLevel aLvl, bool aOvl,
               int aFreq) noexcept {
  LogText(aSrv, aMdl, aDos, aRef, aMag, aKey, aVal ? "1" : "0", aLvl, aOvl, aFreq, ltBoth, 0);
}

void TLog::Log(std::string_view aMdl, std::string_view aRef, std::string_view aMag, std::string_view aKey,
               std::string_view aVal, TLogLevel aLvl, bool aOvl, int aFreq, TLogType aSend) noexcept {
  // The empty srv and dos arguments are placeholders: their bits make LogText use the properties.
  LogText({}, aMdl, {}, aRef, aMag, aKey, aVal, aLvl, aOvl, aFreq, aSend, kSrvFromProps | kDossFromProps);
}

void TLog::Log(std::string_view aMdl, std::string_view aRef, std::string_view aKey, std::string_view aVal,
               TLogLevel aLvl, bool aOvl, int aFreq, TLogType aSend) noexcept {
  LogText({}, aMdl, {}, aRef, {}, aKey, aVal, aLvl, aOvl, aFreq, aSend,
          kSrvFromProps | kDossFromProps | kMagFromProps);
}

void TLog::Log(std::string_view aMdl, std::string_view aKey, std::string_view aVal, TLogLevel aLvl, bool aOvl,
               int aFreq, TLogType aSend) noexcept {
  LogText({}, aMdl, {}, {}, {}, aKey, aVal, aLvl, aOvl, aFreq, aSend,
          kSrvFromProps | kDossFromProps | kRefFromProps | kMagFromProps);
}

// Makes an entry with the caller's date that is neither stored nor sent. It skips the level
// thresholds and merging, and unlike Log it records a full queue in LastError.
void TLog::LogDT(TDateTime adate, std::string_view aSrv, std::string_view aMdl, std::string_view aDos,
                 std::string_view aRef, std::string_view aMag, std::string_view aKey, std::string_view aVal,
                 TLogLevel aLvl, bool aOvl) noexcept {
  State& s = *f;
  if (!s.opened.load(std::memory_order_acquire)) return;
  const std::size_t maxItems = s.maxItems.load(std::memory_order_relaxed);
  try {
    if (s.newCount.load(std::memory_order_relaxed) > maxItems) {
      SetLastError("Overload");
      return;
    }
    // Holds the properties through its own shared pointer instead of the per-thread cache.
    std::shared_ptr<const LogTextProps> props = s.props.load();
    auto entry = std::make_shared<Entry>();
    entry->onLogOnly = true;
    TLogItem& r = entry->rec;
    r.date = adate;
    r.host = props->aHost;
    r.app = props->aApp;
    r.inst = props->aInst;
    AssignText(r.srv, aSrv);
    AssignText(r.mdl, aMdl);
    AssignText(r.dos, aDos);
    AssignText(r.ref, aRef);
    AssignText(r.mag, aMag);
    AssignText(r.key, aKey);
    // The value is simply cut to 255 bytes: no whole copy is kept and size stays 0.
    AssignText(r.val, aVal);
    r.lvl = aLvl;
    r.ovl = aOvl ? 1 : 0;
    r.freq = 0;
    r.nb = 1;
    r.store = 0;
    r.send = sendNone;
    MutexLock lock(s.lckNew);
    if (s.newItems.size() > maxItems) {
      // This takes lastErrorMutex inside lckNew, so code holding lastErrorMutex must not take
      // lckNew.
      SetLastError("Overload");
      return;
    }
    AppendNew(s, std::move(entry));
  } catch (...) {
    // An entry for the handler only: dropped without a report.
  }
}

// --- Internal errors and handlers -------------------------------------------

void TLog::SetLastError(const std::string& text) {
  MutexLock lock(f->lastErrorMutex);
  f->lastError = text;
}

void TLog::RunHandler(const std::function<void()>& fn) {
  IUiBridge* bridge = nullptr;
  {
    // Only the pointer is read under the lock. The handler runs after its release, so it can read
    // or change the logger's settings without blocking itself.
    MutexLock lock(f->configMutex);
    bridge = f->bridge;
  }
  if (bridge && f->synchronized.load())
    bridge->RunOnUiThreadAndWait(fn);
  else
    fn();
}

void TLog::internalError(const std::string& text) noexcept {
  try {
    // The text is set before the handler runs, so the handler can read it through LastError.
    SetLastError(text);
    LogErrorEvent handler;
    {
      MutexLock lock(f->configMutex);
      handler = f->onInternalError;
    }
    // The lambda refers to the local handler, so RunHandler must not return before it has run.
    if (handler) RunHandler([&] { handler(*this); });
  } catch (...) {
    // A failing handler is ignored: the error is in LastError.
  }
}

}  // namespace kova
