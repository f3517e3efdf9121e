// The program's logger.
//
// `TLog` takes short structured entries from any thread and returns at once;
// its own thread (started by the first Open) takes them in about once a second,
// writes them as lines of a local log file, delivers them as JSON to a
// monitoring server over HTTP, and keeps the undelivered ones in a storage file
// so that they are sent after the next start. `GLog` is the program's logger.
//
// Threads. Every member may be called from any thread unless its comment says
// otherwise. The `Log` forms and `LogDT` take only the lock of the new-items
// queue and do no input or output; they never throw. Property setters take
// effect for the entries made after them; text properties are read whole (an
// entry sees the old or the new text).
//
// Failures. Nothing the logger does raises into the code that logs: its own
// failures are internal errors (LastError, OnInternalError). Only Open (through
// readIni), readIni and saveIni throw kova::Error to their caller.
//
// Lifetime. The thread runs from the first Open to Destroy (called by the
// destructor): Destroy runs the final phase (take in the last entries, write
// them, try to deliver for finalSendDelay seconds when SendOnClose is set, then
// store what is left). A logger that was never opened writes nothing, so it
// never replaces the entries stored by an earlier run.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "log/LogItem.h"

namespace kova {

class IUiBridge;
class TLog;

// Called for every entry the logger thread takes in, with a copy of the item.
using TLogEvent = std::function<void(TLog& aLog, const TLogItem& aItem)>;
// Called after every internal error (LastError holds its text).
using LogErrorEvent = std::function<void(TLog& aLog)>;

// The engine's timing. The defaults are the production values; tests shorten
// them to exercise retries and the final phase without long sleeps.
struct LogTimings {
  int cycleMs = 1000;             // one cycle of the logger thread
  int sleepStepMs = 50;           // sleep step while waiting for the next cycle
  int sendDelayMs = 1000;         // delay between send passes after a success
  int maxSendDelayMs = 64000;     // bound of the doubling delay after failures
  int cleanupIntervalMs = 60000;  // between two clean-ups of old log files
  int finalSleepMs = 1000;        // pause between passes of the final phase
  int connectTimeoutMs = 5000;    // TCP connect to a monitoring server
  int readTimeoutMs = 30000;      // writing the request and reading the answer line
  bool runThread = true;          // false: Open starts no thread; the caller drives the steps
};

// An entry with its whole value (ANSI code page), as tests and tools see it.
struct LogItemCopy {
  TLogItem item;
  std::string data;  // the whole value when item.size > 0
};

// The delay before the next send pass: `sendDelayMs` after a success, doubled
// after a failure and bounded by `maxSendDelayMs` (1 s, then 2, 4 ... 64 s).
int NextSendDelay(int currentMs, bool succeeded, const LogTimings& timings);

class TLog {
 public:
  // A closed logger with the values at creation; its thread is not started.
  TLog();
  // Destroy().
  ~TLog();
  TLog(const TLog&) = delete;
  TLog& operator=(const TLog&) = delete;

  // --- Lifecycle --------------------------------------------------------
  // Empties the new-items and log queues, reads the configuration file unless
  // configured already (throws kova::Error then, leaving the logger closed),
  // reloads the storage file on the first opening, accepts entries and starts
  // or wakes the thread.
  void Open();
  // Refuses entries from now on; the thread suspends itself after its cycle.
  void Close();
  // Close, final phase on the logger thread, wait for it, empty the queues.
  // Idempotent. Handlers then run on the logger thread (the window may be gone).
  void Destroy();

  // --- Configuration file (section "Log") --------------------------------
  // Empty names mean ConfigFileName(). readIni throws kova::Error on a
  // negative or unreasonable "nbServers"; saveIni when the file cannot be written.
  void readIni(const std::string& aFileName);
  void saveIni(const std::string& aFileName);

  // --- Entries -----------------------------------------------------------
  void Log(std::string_view aSrv, std::string_view aMdl, std::string_view aDos, std::string_view aRef,
           std::string_view aMag, std::string_view aKey, std::string_view aVal, TLogLevel aLvl, bool aOvl,
           int aFreq, TLogType aSend) noexcept;
  void Log(std::string_view aSrv, std::string_view aMdl, std::string_view aDos, std::string_view aRef,
           std::string_view aMag, std::string_view aKey, std::int64_t aVal, TLogLevel aLvl, bool aOvl,
           int aFreq) noexcept;
  void Log(std::string_view aSrv, std::string_view aMdl, std::string_view aDos, std::string_view aRef,
           std::string_view aMag, std::string_view aKey, long double aVal, TLogLevel aLvl, bool aOvl,
           int aFreq) noexcept;
  void Log(std::string_view aSrv, std::string_view aMdl, std::string_view aDos, std::string_view aRef,
           std::string_view aMag, std::string_view aKey, bool aVal, TLogLevel aLvl, bool aOvl,
           int aFreq) noexcept;
  void Log(std::string_view aMdl, std::string_view aRef, std::string_view aMag, std::string_view aKey,
           std::string_view aVal, TLogLevel aLvl, bool aOvl, int aFreq, TLogType aSend) noexcept;
  void Log(std::string_view aMdl, std::string_view aRef, std::string_view aKey, std::string_view aVal,
           TLogLevel aLvl, bool aOvl, int aFreq, TLogType aSend) noexcept;
  void Log(std::string_view aMdl, std::string_view aKey, std::string_view aVal, TLogLevel aLvl, bool aOvl,
           int aFreq, TLogType aSend) noexcept;
  // Other integer and floating types use the 64-bit integer and extended forms;
  // a text in the typed forms is refused at compile time (it would become a Boolean).
  template <std::integral T>
  requires(!std::same_as<T, bool> &&
           !std::same_as<T, std::int64_t>) void Log(std::string_view aSrv, std::string_view aMdl,
                                                    std::string_view aDos, std::string_view aRef,
                                                    std::string_view aMag, std::string_view aKey, T aVal,
                                                    TLogLevel aLvl, bool aOvl, int aFreq) noexcept {
    Log(aSrv, aMdl, aDos, aRef, aMag, aKey, static_cast<std::int64_t>(aVal), aLvl, aOvl, aFreq);
  }
  template <std::floating_point T>
  requires(!std::same_as<T, long double>) void Log(std::string_view aSrv, std::string_view aMdl,
                                                   std::string_view aDos, std::string_view aRef,
                                                   std::string_view aMag, std::string_view aKey, T aVal,
                                                   TLogLevel aLvl, bool aOvl, int aFreq) noexcept {
    Log(aSrv, aMdl, aDos, aRef, aMag, aKey, static_cast<long double>(aVal), aLvl, aOvl, aFreq);
  }
  void Log(std::string_view, std::string_view, std::string_view, std::string_view, std::string_view,
           std::string_view, const char*, TLogLevel, bool, int) = delete;

  // An entry with a given date that only reaches the OnLog handler (freq 0,
  // never merged).
  void LogDT(TDateTime adate, std::string_view aSrv, std::string_view aMdl, std::string_view aDos,
             std::string_view aRef, std::string_view aMag, std::string_view aKey, std::string_view aVal,
             TLogLevel aLvl, bool aOvl) noexcept;

  // --- Texts (no logger needed) --------------------------------------------
  static std::string LogLevelToStr(TLogLevel aLogLevel);      // "INF"; "   " above 8
  static std::string LogLevelToString(TLogLevel aLogLevel);   // "Info"; "" above 8
  static TLogLevel StrToLogLevel(const std::string& aLevel);  // code, any case; else logNone
  // The local log line of an item (UTF-8); `aData` is its whole value (ANSI),
  // written after the line when elData is present and the value is 255 bytes or more.
  static std::string FormatLogItem(const TLogItem& aLogItem, TLogElements aElements,
                                   std::string_view aData = {});
  // The same line in the ANSI code page, as the log file receives it.
  static std::string FormatLogItemAnsi(const TLogItem& aLogItem, TLogElements aElements,
                                       std::string_view aData = {});
  // The JSON object sent for an item (ASCII).
  static std::string ItemToJSON(const TLogItem& aItem);
  // JSON escaping of a UTF-8 text into ASCII; JSEscape also escapes "'".
  static std::string JSONEscapeValue(std::string_view aStr);
  static std::string JSEscape(std::string_view aStr);

  // --- Properties ----------------------------------------------------------
  std::string Host() const;
  void SetHost(const std::string& value);
  std::string App() const;
  void SetApp(const std::string& value);
  std::string Inst() const;
  void SetInst(const std::string& value);
  std::string Srv() const;
  void SetSrv(const std::string& value);
  std::string Doss() const;
  void SetDoss(const std::string& value);
  std::string Ref() const;
  void SetRef(const std::string& value);
  std::string Mag() const;
  void SetMag(const std::string& value);

  bool Opened() const;
  bool Configured() const;
  std::string LastError() const;

  void SetOnLog(TLogEvent handler);
  void SetOnInternalError(LogErrorEvent handler);
  bool Synchronized() const;
  void SetSynchronized(bool value);
  // The window's thread for synchronized handlers; none (the default) runs
  // them on the logger thread. The bridge must outlive the logger or be reset.
  // Handlers run while the logger thread holds the log and send queue locks:
  // they may make entries and read properties, but must not call Open or the
  // queue copies, and the window's thread must not be waiting in Open or
  // Destroy while a synchronized handler is due (Destroy resets the bridge
  // first, so the final phase runs its handlers on the logger thread).
  void SetUiBridge(IUiBridge* bridge);

  TLogLevel FileLogLevel() const;
  void SetFileLogLevel(TLogLevel value);
  TLogLevel SendLogLevel() const;
  void SetSendLogLevel(TLogLevel value);
  TLogElements FileLogFormat() const;
  void SetFileLogFormat(TLogElements value);
  int Frequence() const;
  void SetFrequence(int value);
  int LogKeepDays() const;
  void SetLogKeepDays(int value);
  std::uint16_t MaxItems() const;
  void SetMaxItems(std::uint16_t value);
  std::uint16_t MaxLogItems() const;  // bound of the log and send queues
  void SetMaxLogItems(std::uint16_t value);
  bool Deboublonage() const;
  void SetDeboublonage(bool value);
  bool SendOnClose() const;
  void SetSendOnClose(bool value);
  int finalSendDelay() const;  // seconds
  void SetFinalSendDelay(int seconds);

  // Local log file pattern: "{%DATE}", "{%APP}" and "{%INST}" are replaced
  // (default: "log_{%APP}_{%INST}_{%DATE}.log" in kova::DefaultLogFolder()).
  std::string LogFileName() const;
  void SetLogFileName(const std::string& pattern);
  // Storage file of undelivered entries (default:
  // kova::DefaultStorageFileName(), the program's path + ".log.tmp").
  std::string StorageFileName() const;
  void SetStorageFileName(const std::string& path);
  // Default configuration file (default: kova::ProgramIniFileName(), read at use).
  std::string ConfigFileName() const;
  void SetConfigFileName(const std::string& path);

  std::vector<TLogServer> Servers() const;
  void SetServers(const std::vector<TLogServer>& servers);
  int CurrentServer() const;

  LogTimings Timings() const;
  void SetTimings(const LogTimings& timings);
  // The delay before the next send pass of the cycle, in milliseconds.
  int SendDelay() const;

  // --- Engine steps ----------------------------------------------------------
  // Run by the logger thread; tests drive them directly on a logger whose
  // thread is not running. Each reports its failures as internal errors.
  bool getNewItems();
  void LogToFile();
  bool sendPending();
  void purgeSent();
  void StoreItems();
  void loadItems();
  void cleanupLogFiles();
  void clearNewItems();
  void clearLogItems();
  void clearSendItems();

  // Copies of the queues, oldest first (tests and diagnostics).
  std::vector<LogItemCopy> NewItems() const;
  std::vector<LogItemCopy> LogItems() const;
  std::vector<LogItemCopy> SendItems() const;

  // Internal state (src/log/LogState.h).
  struct State;
  struct Entry;

 private:
  void LogText(std::string_view srv, std::string_view mdl, std::string_view dos, std::string_view ref,
               std::string_view mag, std::string_view key, std::string_view val, TLogLevel lvl, bool ovl,
               int freq, TLogType send, unsigned fromProps) noexcept;
  void Execute();
  void FinalPhase();
  void internalError(const std::string& text) noexcept;
  void RunHandler(const std::function<void()>& fn);
  void SetLastError(const std::string& text);
  bool addItemToBuffer(TLogItem& aItem);
  bool sendBufferToServer();
  void StartThread();

  std::unique_ptr<State> f;
};

// The program's logger: created before main runs, unopened. Its final phase
// runs when the program ends through exit or a return from main (after an
// Open), before the code-page and settings helpers it needs are gone.
extern TLog& GLog;

// Posts an empty batch ("[]") to `server` the way the delivery posts its
// batches, and returns when its answer is the delivery's "HTTP/1.1 200 OK".
// Connecting, writing and reading are each bounded by `timeoutMs`. Throws
// kova::Error naming the peer and what it did otherwise (no answer, another
// status line). Any thread.
void ProbeMonitoringServer(const TLogServer& server, int timeoutMs);

// The local host name: gethostname() up to the first "."; empty on failure.
std::string LocalHostName();

}  // namespace kova
