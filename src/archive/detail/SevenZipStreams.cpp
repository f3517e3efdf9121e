/*
 * Lets the library read source files and write the archive through plain file descriptors. An
 * input stream owns its descriptor and closes it when destroyed, while an output stream borrows
 * one from its creator. Both share the seek code, and failed opens, reads, writes and resizes
 * leave a message in the ErrorSlot as well as returning an HRESULT.
 */
#include "archive/detail/SevenZipStreams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Error.h"

namespace kova::archive::detail {
namespace {

// Translates the library's seek origin; -1 marks an unknown one, which SeekFile turns into
// kInvalidArg before lseek is called.
int WhenceOf(UInt32 origin) {
  switch (origin) {
    case 0:
      return SEEK_SET;
    case 1:
      return SEEK_CUR;
    case 2:
      return SEEK_END;
    default:
      return -1;
  }
}

HRESULT SeekFile(int fd, Int64 offset, UInt32 origin, UInt64* newPosition) {
  int whence = WhenceOf(origin);
  if (whence < 0) return kInvalidArg;
  off_t position = ::lseek(fd, static_cast<off_t>(offset), whence);
  if (position < 0) return HresultFromErrno(errno);
  if (newPosition) *newPosition = static_cast<UInt64>(position);
  return kOk;
}

class FileInStream final : public ComObject<FileInStream, IInStream, IStreamGetSize> {
 public:
  FileInStream(FileDescriptor fd, std::string path, UInt64 size, ErrorSlot& errors)
      : fd_(std::move(fd)), path_(std::move(path)), size_(size), errors_(errors) {}

  // IUnknown is answered through the same base as the stream interfaces, so the object keeps one
  // identity although it has two interface bases.
  HRESULT QueryInterface(const Guid& iid, void** out) override {
    if (iid == kIidUnknown || iid == kIidSequentialInStream || iid == kIidInStream)
      return Give<IInStream>(out);
    if (iid == kIidStreamGetSize) return Give<IStreamGetSize>(out);
    return Refuse(out);
  }

  // One read may return less than asked for, and the library has to call again for the rest. Zero
  // bytes with kOk means the end of the file.
  HRESULT Read(void* data, UInt32 size, UInt32* processed) override {
    if (processed) *processed = 0;
    ssize_t n;
    do {
      n = ::read(fd_.Get(), data, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      // errno is saved first, because building the message may change it.
      int saved = errno;
      errors_.Set(SystemError("Cannot read", path_, saved).what());
      return HresultFromErrno(saved);
    }
    if (processed) *processed = static_cast<UInt32>(n);
    return kOk;
  }
  HRESULT Seek(Int64 offset, UInt32 origin, UInt64* newPosition) override {
    return SeekFile(fd_.Get(), offset, origin, newPosition);
  }
  // The size was taken when the file was opened, so a file that grows while being packed still
  // reports the old one.
  HRESULT GetSize(UInt64* size) override {
    *size = size_;
    return kOk;
  }

 private:
  FileDescriptor fd_;
  std::string path_;
  UInt64 size_;
  ErrorSlot& errors_;
};

class FileOutStream final : public ComObject<FileOutStream, IOutStream> {
 public:
  FileOutStream(int fd, std::string path, ErrorSlot& errors)
      : fd_(fd), path_(std::move(path)), errors_(errors) {}

  HRESULT QueryInterface(const Guid& iid, void** out) override {
    if (iid == kIidUnknown || iid == kIidSequentialOutStream || iid == kIidOutStream)
      return Give<IOutStream>(out);
    return Refuse(out);
  }

  HRESULT Write(const void* data, UInt32 size, UInt32* processed) override {
    const auto* bytes = static_cast<const char*>(data);
    UInt32 done = 0;
    // Unlike Read, this loops until all is written: if 60 of 100 bytes go out first, the next call
    // starts at byte 60 with 40 left. On failure, processed tells how much had reached the file.
    while (done < size) {
      ssize_t n = ::write(fd_, bytes + done, size - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        int saved = errno;
        if (processed) *processed = done;
        errors_.Set(SystemError("Cannot write", path_, saved).what());
        return HresultFromErrno(saved);
      }
      done += static_cast<UInt32>(n);
    }
    if (processed) *processed = done;
    return kOk;
  }
  HRESULT Seek(Int64 offset, UInt32 origin, UInt64* newPosition) override {
    return SeekFile(fd_, offset, origin, newPosition);
  }
  // ftruncate leaves the file offset where it was, so a later Write continues from the old
  // position.
  HRESULT SetSize(UInt64 newSize) override {
    if (::ftruncate(fd_, static_cast<off_t>(newSize)) != 0) {
      int saved = errno;
      errors_.Set(SystemError("Cannot resize", path_, saved).what());
      return HresultFromErrno(saved);
    }
    return kOk;
  }

 private:
  int fd_;  // owned by the caller, which outlives the stream's use
  std::string path_;
  ErrorSlot& errors_;
};

}  // namespace

HRESULT OpenFileInStream(const std::string& path, ErrorSlot& errors, ISequentialInStream** stream) {
  *stream = nullptr;
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  // If open fails, fstat is not called and errno still belongs to open. A missing file returns
  // kFalse without a message, so it does not count as an error of the whole operation.
  if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0) {
    int saved = errno;
    if (saved == ENOENT) return kFalse;
    errors.Set(SystemError("Cannot open", path, saved).what());
    return HresultFromErrno(saved);
  }
  ::posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  // The descriptor moves into the stream, which closes it from here on. No ComPtr holds the new
  // object, so releasing it is up to the receiver.
  auto* object = new FileInStream(std::move(fd), path, static_cast<UInt64>(st.st_size), errors);
  *stream = static_cast<IInStream*>(object);
  return kOk;
}

ComPtr<IOutStream> MakeFileOutStream(int fd, const std::string& path, ErrorSlot& errors) {
  return ComPtr<IOutStream>::Adopt(new FileOutStream(fd, path, errors));
}

}  // namespace kova::archive::detail
