// TLog: the storage file of undelivered entries.
//
// The file is a sequence of 640-byte TLogItem records: a header (app
// "LOGFILE", key "VERSION", val "4") then the send queue as it is in memory.
// It is rewritten whole under a temporary name and renamed, so a crash while
// storing leaves the previous file intact.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "log/LogState.h"
#include "platform/AtomicFile.h"
#include "platform/Error.h"
#include "platform/FileUtil.h"

namespace kova {
namespace {

constexpr std::string_view kStorageApp = "LOGFILE";
constexpr std::string_view kStorageKey = "VERSION";
constexpr std::string_view kStorageVersion = "4";

// Reads exactly one record; false at the end of the file or on a short record.
bool ReadRecord(int fd, TLogItem& record, const std::string& path) {
  auto* bytes = reinterpret_cast<char*>(&record);
  std::size_t done = 0;
  while (done < sizeof record) {
    ssize_t n = ::read(fd, bytes + done, sizeof record - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw SystemError("Cannot read", path, errno);
    }
    if (n == 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Makes a record read from the file safe to use: no value copy, Booleans
// 0 or 1, a date that can be formatted.
void Sanitize(TLogItem& r) {
  r.dataRef = 0;
  r.size = 0;
  r.ovl = r.ovl ? 1 : 0;
  r.store = r.store ? 1 : 0;
  // Years 1 to 9999, as Delphi's date-times.
  if (!std::isfinite(r.date) || r.date < -693593.0 || r.date > 2958466.0) r.date = 0;
}

}  // namespace

void TLog::StoreItems() {
  State& s = *f;
  try {
    TLogItem header = EmptyLogItem();
    header.date = Now();
    header.app.Assign(kStorageApp);
    header.key.Assign(kStorageKey);
    header.val.Assign(kStorageVersion);
    std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
    {
      MutexLock logLock(s.lckLog);  // the store flags are read too
      MutexLock sendLock(s.lckSend);
      bytes.reserve(sizeof(TLogItem) * (s.sendItems.size() + 1));
      for (const auto& e : s.sendItems) {
        TLogItem r = e->rec;
        r.dataRef = 0;
        r.size = 0;
        bytes.append(reinterpret_cast<const char*>(&r), sizeof r);
      }
    }
    WriteFileAtomically(StorageFileName(), bytes);
  } catch (const std::exception& e) {
    internalError(std::string("StoreItems : ") + e.what());
  }
}

void TLog::loadItems() {
  State& s = *f;
  try {
    const std::string path = StorageFileName();
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
      if (errno == ENOENT) return;
      throw SystemError("Cannot open", path, errno);
    }
    TLogItem header = EmptyLogItem();
    try {
      if (!ReadRecord(fd.Get(), header, path)) header = EmptyLogItem();
    } catch (const Error&) {
      header = EmptyLogItem();
    }
    if (header.app.View() != kStorageApp || header.key.View() != kStorageKey ||
        header.val.View() != kStorageVersion)
      return;

    const std::size_t bound = s.maxLogItems.load();
    MutexLock logLock(s.lckLog);
    MutexLock sendLock(s.lckSend);
    TLogItem record;
    while (ReadRecord(fd.Get(), record, path)) {
      Sanitize(record);
      const bool toSend = record.send == sendWait || record.send == sendDo;
      record.send = toSend ? sendWait : sendNone;
      if (!toSend && !record.store) continue;
      auto entry = std::make_shared<Entry>();
      entry->rec = record;
      if (toSend) s.sendItems.push_back(entry);
      if (record.store) s.logItems.push_back(entry);
      s.DropOldestBeyond(bound);  // as for new entries
    }
  } catch (const std::exception& e) {
    internalError(std::string("loadItems : ") + e.what());
  }
}

}  // namespace kova
