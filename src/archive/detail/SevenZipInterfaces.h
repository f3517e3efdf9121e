// The COM-style binary interface of the 7-Zip library (7z.so), declared from
// its published layout: interface ids, the order of the virtual slots, the
// PROPVARIANT and BSTR layouts. Only the parts KovaSplit uses are declared.
//
// Rules of this interface on Linux:
// - IUnknown has no virtual destructor: slots are QueryInterface, AddRef,
//   Release, then the interface's own methods, in the order declared here.
//   The destructors below are protected and non-virtual so that they add no
//   slot; objects are freed by Release only.
// - Strings are UTF-16 code units stored one per wchar_t (4 bytes).
// - A BSTR handed to the library is allocated with the library's own
//   SysAllocString; the library frees what it receives.
// - The library may call an object from its worker threads: reference counts
//   and shared state must be thread-safe.
//
// Private to src/archive; nothing outside it includes it.
#pragma once

#include <cstdint>

namespace kova::archive::detail {

using HRESULT = int32_t;
using ULONG = uint32_t;
using UInt32 = uint32_t;
using Int32 = int32_t;
using UInt64 = uint64_t;
using Int64 = int64_t;
using PROPID = uint32_t;
using VARTYPE = uint16_t;
using VARIANT_BOOL = int16_t;
using BSTR = wchar_t*;

constexpr HRESULT kOk = 0;
constexpr HRESULT kFalse = 1;
constexpr HRESULT kNotImpl = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT kNoInterface = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT kAbort = static_cast<HRESULT>(0x80004004u);
constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT kInvalidArg = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT kOutOfMemory = static_cast<HRESULT>(0x8007000Eu);
constexpr VARIANT_BOOL kVariantTrue = -1;
constexpr VARIANT_BOOL kVariantFalse = 0;

// An errno value carried in an HRESULT, as the library builds it.
constexpr HRESULT HresultFromErrno(int e) {
  return static_cast<HRESULT>(0x80000000u | 0x08000000u | (static_cast<uint32_t>(e) & 0xFFFFu));
}

struct Guid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};
static_assert(sizeof(Guid) == 16);

inline bool operator==(const Guid& a, const Guid& b) {
  if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.data4[i] != b.data4[i]) return false;
  return true;
}

// 7-Zip's interface ids: {23170F69-40C1-278A-0000-00gg00ss0000}.
constexpr Guid SevenZipIid(uint8_t group, uint8_t sub) {
  return Guid{0x23170F69, 0x40C1, 0x278A, {0, 0, 0, group, 0, sub, 0, 0}};
}

constexpr Guid kIidUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr Guid kIidProgress = SevenZipIid(0x00, 0x05);
constexpr Guid kIidSequentialInStream = SevenZipIid(0x03, 0x01);
constexpr Guid kIidSequentialOutStream = SevenZipIid(0x03, 0x02);
constexpr Guid kIidInStream = SevenZipIid(0x03, 0x03);
constexpr Guid kIidOutStream = SevenZipIid(0x03, 0x04);
constexpr Guid kIidStreamGetSize = SevenZipIid(0x03, 0x06);
constexpr Guid kIidCompressCoder = SevenZipIid(0x04, 0x05);
constexpr Guid kIidCompressSetDecoderProperties2 = SevenZipIid(0x04, 0x22);
constexpr Guid kIidCompressGetInStreamProcessedSize = SevenZipIid(0x04, 0x24);
constexpr Guid kIidCompressSetCoderMt = SevenZipIid(0x04, 0x25);
constexpr Guid kIidCompressSetFinishMode = SevenZipIid(0x04, 0x26);
constexpr Guid kIidCryptoGetTextPassword = SevenZipIid(0x05, 0x10);
constexpr Guid kIidCryptoGetTextPassword2 = SevenZipIid(0x05, 0x11);
constexpr Guid kIidSetProperties = SevenZipIid(0x06, 0x03);
constexpr Guid kIidArchiveOpenCallback = SevenZipIid(0x06, 0x10);
constexpr Guid kIidArchiveExtractCallback = SevenZipIid(0x06, 0x20);
constexpr Guid kIidInArchive = SevenZipIid(0x06, 0x60);
constexpr Guid kIidArchiveUpdateCallback = SevenZipIid(0x06, 0x80);
constexpr Guid kIidOutArchive = SevenZipIid(0x06, 0xA0);

// Class id of the 7z format handler.
constexpr Guid kClsid7zHandler{0x23170F69, 0x40C1, 0x278A, {0x10, 0x00, 0x00, 0x01, 0x10, 0x07, 0x00, 0x00}};

struct FileTime {
  uint32_t low;
  uint32_t high;
};

enum : VARTYPE {
  kVtEmpty = 0,
  kVtBstr = 8,
  kVtBool = 11,
  kVtUi4 = 19,
  kVtUi8 = 21,
  kVtFiletime = 64,
};

struct PropVariant {
  VARTYPE vt;
  uint16_t reserved1;
  uint16_t reserved2;
  uint16_t reserved3;
  union {
    uint32_t ulVal;
    uint64_t uhVal;
    VARIANT_BOOL boolVal;
    FileTime filetime;
    BSTR bstrVal;
  };
};
static_assert(sizeof(PropVariant) == 16);

// Item properties asked by the writer or answered by the reader, and archive
// properties of the reader.
enum : PROPID {
  kpidPath = 3,
  kpidIsDir = 6,
  kpidSize = 7,
  kpidAttrib = 9,
  kpidCTime = 10,
  kpidATime = 11,
  kpidMTime = 12,
  kpidSolid = 13,
  kpidEncrypted = 15,
  kpidCRC = 19,
  kpidIsAnti = 21,
  kpidMethod = 22,
  kpidPhySize = 44,
  kpidErrorFlags = 71,
};
// Handler properties of GetHandlerProperty2.
enum : PROPID { kHandlerName = 0, kHandlerClassId = 1 };
// Method (codec) properties of GetMethodProperty.
enum : PROPID { kMethodId = 0, kMethodName = 1 };
// IArchiveExtractCallback: the mode asked for, and the result of an item.
constexpr Int32 kExtractTest = 1;
constexpr Int32 kExtractOk = 0;

struct IUnknown {
  virtual HRESULT QueryInterface(const Guid& iid, void** out) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

struct IProgress : IUnknown {
  virtual HRESULT SetTotal(UInt64 total) = 0;
  virtual HRESULT SetCompleted(const UInt64* completed) = 0;

 protected:
  ~IProgress() = default;
};

struct ISequentialInStream : IUnknown {
  virtual HRESULT Read(void* data, UInt32 size, UInt32* processed) = 0;

 protected:
  ~ISequentialInStream() = default;
};

struct ISequentialOutStream : IUnknown {
  virtual HRESULT Write(const void* data, UInt32 size, UInt32* processed) = 0;

 protected:
  ~ISequentialOutStream() = default;
};

struct IInStream : ISequentialInStream {
  virtual HRESULT Seek(Int64 offset, UInt32 origin, UInt64* newPosition) = 0;

 protected:
  ~IInStream() = default;
};

struct IOutStream : ISequentialOutStream {
  virtual HRESULT Seek(Int64 offset, UInt32 origin, UInt64* newPosition) = 0;
  virtual HRESULT SetSize(UInt64 newSize) = 0;

 protected:
  ~IOutStream() = default;
};

struct IStreamGetSize : IUnknown {
  virtual HRESULT GetSize(UInt64* size) = 0;

 protected:
  ~IStreamGetSize() = default;
};

struct ICryptoGetTextPassword : IUnknown {
  virtual HRESULT CryptoGetTextPassword(BSTR* password) = 0;

 protected:
  ~ICryptoGetTextPassword() = default;
};

struct ICryptoGetTextPassword2 : IUnknown {
  virtual HRESULT CryptoGetTextPassword2(Int32* passwordIsDefined, BSTR* password) = 0;

 protected:
  ~ICryptoGetTextPassword2() = default;
};

struct ISetProperties : IUnknown {
  virtual HRESULT SetProperties(const wchar_t* const* names, const PropVariant* values, UInt32 count) = 0;

 protected:
  ~ISetProperties() = default;
};

struct IArchiveUpdateCallback : IProgress {
  virtual HRESULT GetUpdateItemInfo(UInt32 index, Int32* newData, Int32* newProps,
                                    UInt32* indexInArchive) = 0;
  virtual HRESULT GetProperty(UInt32 index, PROPID propId, PropVariant* value) = 0;
  virtual HRESULT GetStream(UInt32 index, ISequentialInStream** stream) = 0;
  virtual HRESULT SetOperationResult(Int32 result) = 0;

 protected:
  ~IArchiveUpdateCallback() = default;
};

struct ICompressProgressInfo;  // never implemented: a null pointer is passed

struct ICompressCoder : IUnknown {
  virtual HRESULT Code(ISequentialInStream* in, ISequentialOutStream* out, const UInt64* inSize,
                       const UInt64* outSize, ICompressProgressInfo* progress) = 0;

 protected:
  ~ICompressCoder() = default;
};

struct ICompressSetDecoderProperties2 : IUnknown {
  virtual HRESULT SetDecoderProperties2(const uint8_t* data, UInt32 size) = 0;

 protected:
  ~ICompressSetDecoderProperties2() = default;
};

struct ICompressGetInStreamProcessedSize : IUnknown {
  virtual HRESULT GetInStreamProcessedSize(UInt64* value) = 0;

 protected:
  ~ICompressGetInStreamProcessedSize() = default;
};

struct ICompressSetCoderMt : IUnknown {
  virtual HRESULT SetNumberOfThreads(UInt32 count) = 0;

 protected:
  ~ICompressSetCoderMt() = default;
};

struct ICompressSetFinishMode : IUnknown {
  virtual HRESULT SetFinishMode(UInt32 finishMode) = 0;

 protected:
  ~ICompressSetFinishMode() = default;
};

struct IArchiveOpenCallback : IUnknown {
  virtual HRESULT SetTotal(const UInt64* files, const UInt64* bytes) = 0;
  virtual HRESULT SetCompleted(const UInt64* files, const UInt64* bytes) = 0;

 protected:
  ~IArchiveOpenCallback() = default;
};

struct IArchiveExtractCallback : IProgress {
  virtual HRESULT GetStream(UInt32 index, ISequentialOutStream** stream, Int32 askExtractMode) = 0;
  virtual HRESULT PrepareOperation(Int32 askExtractMode) = 0;
  virtual HRESULT SetOperationResult(Int32 result) = 0;

 protected:
  ~IArchiveExtractCallback() = default;
};

struct IInArchive : IUnknown {
  virtual HRESULT Open(IInStream* stream, const UInt64* maxCheckStartPosition,
                       IArchiveOpenCallback* callback) = 0;
  virtual HRESULT Close() = 0;
  virtual HRESULT GetNumberOfItems(UInt32* count) = 0;
  virtual HRESULT GetProperty(UInt32 index, PROPID propId, PropVariant* value) = 0;
  virtual HRESULT Extract(const UInt32* indices, UInt32 count, Int32 testMode,
                          IArchiveExtractCallback* callback) = 0;
  virtual HRESULT GetArchiveProperty(PROPID propId, PropVariant* value) = 0;
  virtual HRESULT GetNumberOfProperties(UInt32* count) = 0;
  virtual HRESULT GetPropertyInfo(UInt32 index, BSTR* name, PROPID* propId, VARTYPE* type) = 0;
  virtual HRESULT GetNumberOfArchiveProperties(UInt32* count) = 0;
  virtual HRESULT GetArchivePropertyInfo(UInt32 index, BSTR* name, PROPID* propId, VARTYPE* type) = 0;

 protected:
  ~IInArchive() = default;
};

struct IOutArchive : IUnknown {
  virtual HRESULT UpdateItems(ISequentialOutStream* out, UInt32 count, IArchiveUpdateCallback* callback) = 0;
  virtual HRESULT GetFileTimeType(UInt32* type) = 0;

 protected:
  ~IOutArchive() = default;
};

// Exported functions of the library.
using CreateObjectFunc = HRESULT (*)(const Guid* clsid, const Guid* iid, void** out);
using GetNumberOfFormatsFunc = HRESULT (*)(UInt32* count);
using GetHandlerProperty2Func = HRESULT (*)(UInt32 index, PROPID propId, PropVariant* value);
using GetNumberOfMethodsFunc = HRESULT (*)(UInt32* count);
using GetMethodPropertyFunc = HRESULT (*)(UInt32 index, PROPID propId, PropVariant* value);
using CreateDecoderFunc = HRESULT (*)(UInt32 index, const Guid* iid, void** out);
using SysAllocStringFunc = BSTR (*)(const wchar_t* text);
using SysFreeStringFunc = void (*)(BSTR text);
using VariantClearFunc = HRESULT (*)(PropVariant* value);

}  // namespace kova::archive::detail
