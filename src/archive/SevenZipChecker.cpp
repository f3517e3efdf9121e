/*
 * Runs 7-Zip's own decoder and archive reader over blocks in memory and archives on disk, through
 * the library's COM-style interfaces. The small stream and callback classes are what the library
 * calls back into: they feed it bytes, compare what it decodes and keep its verdicts. A block
 * check sends one stream through a decoder into a comparing output stream; List and Test both open
 * the archive through Impl::Open, then read its properties or extract it in test mode. Failures
 * come back as codes or as state kept in a callback, and become exceptions once the library has
 * returned.
 */
#include "archive/SevenZipChecker.h"

#include <cstring>

#include "archive/detail/SevenZipModule.h"
#include "archive/detail/SevenZipStreams.h"
#include "platform/Error.h"
#include "platform/Mutex.h"

namespace kova::archive {

using namespace detail;

namespace {

// Feeds the decoder a block straight from the caller's memory. The bytes are not copied, so they
// must stay in place until the decoder is done.
class MemoryInStream final : public ComObject<MemoryInStream, ISequentialInStream> {
 public:
  MemoryInStream(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data)), size_(size) {}

  HRESULT QueryInterface(const Guid& iid, void** out) override {
    if (iid == kIidUnknown || iid == kIidSequentialInStream) return Give<ISequentialInStream>(out);
    return Refuse(out);
  }
  HRESULT Read(void* data, UInt32 size, UInt32* processed) override {
    // At the end n is 0, and a read that succeeds with 0 bytes tells the library the stream is
    // over.
    const size_t n = std::min<size_t>(size, size_ - position_);
    std::memcpy(data, data_ + position_, n);
    position_ += n;
    if (processed) *processed = static_cast<UInt32>(n);
    return kOk;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

// Compares what the decoder writes with the expected bytes; refuses the
// first byte that differs or goes past the end.
class CompareOutStream final : public ComObject<CompareOutStream, ISequentialOutStream> {
 public:
  CompareOutStream(const void* expected, size_t size)
      : expected_(static_cast<const uint8_t*>(expected)), size_(size) {}

  HRESULT QueryInterface(const Guid& iid, void** out) override {
    if (iid == kIidUnknown || iid == kIidSequentialOutStream) return Give<ISequentialOutStream>(out);
    return Refuse(out);
  }
  HRESULT Write(const void* data, UInt32 size, UInt32* processed) override {
    if (processed) *processed = 0;
    // position_ never passes size_, so the subtraction cannot wrap, and the length test comes
    // first to keep memcmp inside the expected bytes. With 100 expected and two writes of 64, the
    // second is refused because 36 are left.
    if (size > size_ - position_ || std::memcmp(data, expected_ + position_, size) != 0) {
      // The return code alone looks like any failed decode; this flag lets Check tell a mismatch
      // from a stream that does not decode.
      differs_ = true;
      return kFail;
    }
    position_ += size;
    if (processed) *processed = size;
    return kOk;
  }

  bool Differs() const { return differs_; }
  size_t Position() const { return position_; }

 private:
  const uint8_t* expected_;
  size_t size_;
  size_t position_ = 0;
  bool differs_ = false;
};

// The archive's headers are not encrypted: a password asked while opening
// is refused.
class OpenCallback final : public ComObject<OpenCallback, IArchiveOpenCallback> {
 public:
  HRESULT QueryInterface(const Guid& iid, void** out) override {
    if (iid == kIidUnknown || iid == kIidArchiveOpenCallback) return Give<IArchiveOpenCallback>(out);
    return Refuse(out);
  }
  HRESULT SetTotal(const UInt64*, const UInt64*) override { return kOk; }
  HRESULT SetCompleted(const UInt64*, const UInt64*) override { return kOk; }
};

const char* OperationResultText(Int32 result) {
  switch (result) {
    case 1:
      return "unsupported method";
    case 2:
      return "data error";
    case 3:
      return "CRC error";
    case 4:
      return "data unavailable";
    case 5:
      return "unexpected end of data";
    case 6:
      return "data after the end";
    case 7:
      return "not an archive";
    case 8:
      return "headers error";
    case 9:
      return "wrong password";
    default:
      return "error";
  }
}

// Test mode: no output stream; the library decrypts, decompresses and checks
// each entry's CRC and reports the result. Results may arrive on the
// library's worker threads.
class TestCallback final : public ComObject<TestCallback, IArchiveExtractCallback, ICryptoGetTextPassword> {
 public:
  TestCallback(const SevenZipModule& module, const std::string& password)
      : module_(module), password_(password) {}

  HRESULT QueryInterface(const Guid& iid, void** out) override {
    if (iid == kIidUnknown || iid == kIidProgress || iid == kIidArchiveExtractCallback)
      return Give<IArchiveExtractCallback>(out);
    if (iid == kIidCryptoGetTextPassword) return Give<ICryptoGetTextPassword>(out);
    return Refuse(out);
  }
  HRESULT SetTotal(UInt64) override { return kOk; }
  HRESULT SetCompleted(const UInt64*) override { return kOk; }
  HRESULT GetStream(UInt32 index, ISequentialOutStream** stream, Int32) override {
    *stream = nullptr;
    MutexLock lock(mutex_);
    // SetOperationResult is not told the entry, so its index is kept here for the message.
    current_ = index;
    return kOk;
  }
  HRESULT PrepareOperation(Int32) override { return kOk; }
  HRESULT SetOperationResult(Int32 result) override {
    MutexLock lock(mutex_);
    // The first failure is kept and later ones are dropped. Indexes count from 0 and the message
    // from 1: a CRC error at index 4 reads "CRC error in entry 5".
    if (result != kExtractOk && failure_.empty())
      failure_ = std::string(OperationResultText(result)) + " in entry " + std::to_string(current_ + 1);
    // kOk even for a failed entry: the verdict is reported through Failure, and the extraction is
    // not broken off here.
    return kOk;
  }
  HRESULT CryptoGetTextPassword(BSTR* password) override {
    // The wide copy of the password is wiped before returning; the allocated string passes to the
    // library, which by COM's rule frees an out parameter it receives.
    std::wstring text = ToLibraryString(password_);
    *password = module_.AllocString(text);
    ::explicit_bzero(text.data(), text.size() * sizeof(wchar_t));
    return *password ? kOk : kOutOfMemory;
  }

  std::string Failure() const {
    MutexLock lock(mutex_);
    return failure_;
  }

 private:
  const SevenZipModule& module_;
  const std::string& password_;
  mutable Mutex mutex_;
  UInt32 current_ KOVA_GUARDED_BY(mutex_) = 0;
  std::string failure_ KOVA_GUARDED_BY(mutex_);
};

// A library-owned PROPVARIANT, cleared on destruction.
class Variant final {
 public:
  explicit Variant(const SevenZipModule& module) : module_(module) {}
  // Frees what the library put in the value, such as a string, so anything needed later is copied
  // out before the Variant goes.
  ~Variant() { module_.ClearVariant(&value_); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  PropVariant* Out() { return &value_; }
  const PropVariant& Value() const { return value_; }

 private:
  const SevenZipModule& module_;
  PropVariant value_{};
};

// The library gives numbers in 64 or 32 bits; a property left empty, or of another type, counts as
// 0.
uint64_t NumberOf(const PropVariant& v) {
  if (v.vt == kVtUi8) return v.uhVal;
  if (v.vt == kVtUi4) return v.ulVal;
  return 0;
}

bool BoolOf(const PropVariant& v) { return v.vt == kVtBool && v.boolVal != kVariantFalse; }

}  // namespace

struct SevenZipChecker::Impl {
  explicit Impl(const std::string& libraryName) : module(libraryName) {}

  SevenZipModule module;

  // The archive opened by the library's 7z reader.
  ComPtr<IInArchive> Open(const std::string& path) const {
    ErrorSlot errors;
    ISequentialInStream* raw = nullptr;
    HRESULT hr = OpenFileInStream(path, errors, &raw);
    // kFalse is tested before the general case: it is taken as a missing file and becomes ENOENT,
    // so the caller gets a system error with the path.
    if (hr == kFalse) throw SystemError("Cannot open", path, ENOENT);
    if (hr != kOk) throw Error(errors.Get());
    auto sequential = ComPtr<ISequentialInStream>::Adopt(raw);
    auto in = sequential.Query<IInStream>(kIidInStream);
    ComPtr<IInArchive> archive = module.CreateInArchive();
    auto callback = ComPtr<IArchiveOpenCallback>::Adopt(new OpenCallback);
    const UInt64 maxStart = 0;  // the signature must be at the start
    hr = archive.Call(&IInArchive::Open, in.Get(), &maxStart, callback.Get());
    if (hr != kOk) {
      // An error noted in the slot says more than the code the library returns, so it comes first.
      std::string detail = errors.Get();
      if (detail.empty()) detail = hr == kFalse ? "not a 7z archive" : HresultText(hr);
      throw Error("7-Zip cannot open the archive", path, detail);
    }
    return archive;
  }
};

SevenZipChecker::SevenZipChecker(const std::string& libraryName)
    : impl_(std::make_unique<Impl>(libraryName)) {}

SevenZipChecker::~SevenZipChecker() = default;

namespace {

// Holds one decoder and the extra interfaces it offers, queried once and used for each block. The
// property interface is required; thread count, finish mode and consumed size are set or read only
// if the decoder offers them.
class Lzma2BlockChecker final : public SevenZipChecker::BlockChecker {
 public:
  explicit Lzma2BlockChecker(const SevenZipModule& module) : decoder_(module.CreateLzma2Decoder()) {
    properties_ = decoder_.Query<ICompressSetDecoderProperties2>(kIidCompressSetDecoderProperties2);
    if (!properties_) throw Error("7-Zip's LZMA2 decoder takes no properties");
    // One thread: the blocks are checked on the packer's worker threads.
    if (auto mt = decoder_.Query<ICompressSetCoderMt>(kIidCompressSetCoderMt))
      mt.Call(&ICompressSetCoderMt::SetNumberOfThreads, 1);
    // Finish mode: the stream must end with its end marker, not merely run out.
    if (auto finish = decoder_.Query<ICompressSetFinishMode>(kIidCompressSetFinishMode))
      finish.Call(&ICompressSetFinishMode::SetFinishMode, 1);
    processed_ = decoder_.Query<ICompressGetInStreamProcessedSize>(kIidCompressGetInStreamProcessedSize);
  }

  void Check(const void* packed, size_t packedSize, uint8_t dictionaryProperty, const void* expected,
             size_t expectedSize) override {
    // Set again for each block, as dictionaries can differ between blocks, and before Code, which
    // depends on it.
    if (properties_.Call(&ICompressSetDecoderProperties2::SetDecoderProperties2, &dictionaryProperty, 1) !=
        kOk)
      throw Error("7-Zip's LZMA2 decoder refuses the dictionary property " +
                  std::to_string(dictionaryProperty));
    auto in = ComPtr<ISequentialInStream>::Adopt(new MemoryInStream(packed, packedSize));
    // The plain pointer is for asking the result later; `out` owns the object and keeps it alive
    // until Check returns.
    auto* compare = new CompareOutStream(expected, expectedSize);
    auto out = ComPtr<ISequentialOutStream>::Adopt(compare);
    const UInt64 inSize = packedSize;
    // The output size is passed as null: the decoder goes by the end marker, and the comparison
    // catches output that is too long.
    HRESULT hr = decoder_.Call(&ICompressCoder::Code, in.Get(), out.Get(), &inSize, nullptr, nullptr);
    // Asked before hr, since a refused write makes Code fail too and the mismatch is the more
    // exact message.
    if (compare->Differs())
      throw Error("7-Zip decodes a compressed block to other bytes (from byte " +
                  std::to_string(compare->Position()) + ")");
    if (hr != kOk) throw Error("7-Zip cannot decode a compressed block", "", HresultText(hr));
    // Output that stops early matches as far as it goes, so the length needs its own test: 4000
    // good bytes of 4096 fail here.
    if (compare->Position() != expectedSize)
      throw Error("7-Zip decodes a compressed block to " + std::to_string(compare->Position()) +
                  " bytes of " + std::to_string(expectedSize));
    UInt64 used = 0;
    // Bytes behind the end marker decode to nothing and would go unnoticed: 1000 packed bytes of
    // which the decoder used 990 fail here.
    if (processed_ &&
        processed_.Call(&ICompressGetInStreamProcessedSize::GetInStreamProcessedSize, &used) == kOk &&
        used != packedSize)
      throw Error("7-Zip ends a compressed block after " + std::to_string(used) + " bytes of " +
                  std::to_string(packedSize));
  }

 private:
  ComPtr<ICompressCoder> decoder_;
  ComPtr<ICompressSetDecoderProperties2> properties_;
  ComPtr<ICompressGetInStreamProcessedSize> processed_;
};

}  // namespace

std::unique_ptr<SevenZipChecker::BlockChecker> SevenZipChecker::NewBlockChecker() const {
  return std::make_unique<Lzma2BlockChecker>(impl_->module);
}

void SevenZipChecker::CheckLzma2Block(const void* packed, size_t packedSize, uint8_t dictionaryProperty,
                                      const void* expected, size_t expectedSize) const {
  NewBlockChecker()->Check(packed, packedSize, dictionaryProperty, expected, expectedSize);
}

SevenZipListing SevenZipChecker::List(const std::string& archivePath) const {
  const SevenZipModule& module = impl_->module;
  ComPtr<IInArchive> archive = impl_->Open(archivePath);
  SevenZipListing listing;
  {
    Variant size(module), flags(module);
    archive.Call(&IInArchive::GetArchiveProperty, kpidPhySize, size.Out());
    archive.Call(&IInArchive::GetArchiveProperty, kpidErrorFlags, flags.Out());
    listing.physicalSize = NumberOf(size.Value());
    listing.errorFlags = static_cast<uint32_t>(NumberOf(flags.Value()));
  }
  UInt32 count = 0;
  if (archive.Call(&IInArchive::GetNumberOfItems, &count) != kOk)
    throw Error("7-Zip cannot list the archive", archivePath, "");
  for (UInt32 i = 0; i < count; ++i) {
    ListedEntry entry;
    Variant path(module), size(module), dir(module), encrypted(module), crc(module), method(module);
    archive.Call(&IInArchive::GetProperty, i, kpidPath, path.Out());
    archive.Call(&IInArchive::GetProperty, i, kpidSize, size.Out());
    archive.Call(&IInArchive::GetProperty, i, kpidIsDir, dir.Out());
    archive.Call(&IInArchive::GetProperty, i, kpidEncrypted, encrypted.Out());
    archive.Call(&IInArchive::GetProperty, i, kpidCRC, crc.Out());
    archive.Call(&IInArchive::GetProperty, i, kpidMethod, method.Out());
    if (path.Value().vt == kVtBstr) entry.name = FromLibraryString(path.Value().bstrVal);
    entry.size = NumberOf(size.Value());
    entry.isDir = BoolOf(dir.Value());
    entry.encrypted = BoolOf(encrypted.Value());
    // An empty file has no CRC in a 7z archive; hasCrc keeps that apart from a CRC that is 0.
    entry.hasCrc = crc.Value().vt == kVtUi4;
    entry.crc = entry.hasCrc ? crc.Value().ulVal : 0;
    if (method.Value().vt == kVtBstr) entry.method = FromLibraryString(method.Value().bstrVal);
    listing.entries.push_back(std::move(entry));
  }
  archive.Call(&IInArchive::Close);
  return listing;
}

void SevenZipChecker::Test(const std::string& archivePath, const std::string& password) const {
  ComPtr<IInArchive> archive = impl_->Open(archivePath);
  auto* test = new TestCallback(impl_->module, password);
  auto callback = ComPtr<IArchiveExtractCallback>::Adopt(test);
  // A null index list with the count -1 means every entry to 7-Zip.
  HRESULT hr =
      archive.Call(&IInArchive::Extract, nullptr, static_cast<UInt32>(-1), kExtractTest, callback.Get());
  archive.Call(&IInArchive::Close);
  const std::string failure = test->Failure();
  // The entry's verdict goes first: it names the entry, and hr can be kOk although an entry
  // failed.
  if (!failure.empty()) throw Error("7-Zip finds an error in the archive", archivePath, failure);
  if (hr != kOk) throw Error("7-Zip cannot test the archive", archivePath, HresultText(hr));
}

}  // namespace kova::archive
