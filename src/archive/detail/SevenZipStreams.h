// File streams handed to the 7-Zip library: the input stream reads one file
// from disk in the pieces the library asks for (never the whole file at
// once), the output stream writes the archive and can seek back (the 7z
// writer rewrites its start header at the end). Private to src/archive.
//
// Threads: the library calls Read from its worker threads and Write from the
// calling or a worker thread, never one stream from two threads at a time.
// Failures are returned to the library as errno HRESULTs and the first
// message is kept in the shared ErrorSlot, which is thread-safe.
#pragma once

#include <mutex>
#include <string>

#include "archive/detail/SevenZipCom.h"
#include "platform/FileUtil.h"
#include "platform/Mutex.h"

namespace kova::archive::detail {

// The first failure message of an archive operation. Thread-safe.
class ErrorSlot final {
 public:
  void Set(const std::string& message) {
    MutexLock lock(mutex_);
    if (message_.empty()) message_ = message;
  }
  std::string Get() const {
    MutexLock lock(mutex_);
    return message_;
  }

 private:
  mutable Mutex mutex_;
  std::string message_ KOVA_GUARDED_BY(mutex_);
};

// Opens `path` for the library. Returns kOk with *stream set, kFalse when the
// file does not exist (the library then leaves the item out), or an errno
// HRESULT with the message in `errors`.
HRESULT OpenFileInStream(const std::string& path, ErrorSlot& errors, ISequentialInStream** stream);

// A seekable output stream over an open file; `path` names it in messages.
ComPtr<IOutStream> MakeFileOutStream(int fd, const std::string& path, ErrorSlot& errors);

}  // namespace kova::archive::detail
