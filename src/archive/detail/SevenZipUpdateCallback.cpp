/*
 * Answers the library's questions while it packs a list of files into a new archive. For each
 * index the library learns that the item is new, asks for its properties one by one and then for a
 * stream with its content. The index is the position in the items vector, so that list must not
 * change while the library is working. Strings given to the library come from its own allocator,
 * since the library frees them.
 */
#include "archive/detail/SevenZipUpdateCallback.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/Error.h"

namespace kova::archive::detail {
namespace {

void SetBool(PropVariant* value, bool b) {
  value->vt = kVtBool;
  value->boolVal = b ? kVariantTrue : kVariantFalse;
}

// An undefined time leaves the variant empty, as GetProperty prepared it, so the library sees no
// value instead of a false date.
void SetTime(PropVariant* value, const ArchiveTime& time) {
  if (!time.defined) return;
  value->vt = kVtFiletime;
  value->filetime = ToFileTime(time);
}

class UpdateCallback final
    : public ComObject<UpdateCallback, IArchiveUpdateCallback, ICryptoGetTextPassword2> {
 public:
  UpdateCallback(const SevenZipModule& module, const std::vector<ArchiveEntry>& items,
                 const std::string* password, ErrorSlot& errors)
      : module_(module), items_(items), password_(password), errors_(errors) {}

  HRESULT QueryInterface(const Guid& iid, void** out) override {
    if (iid == kIidUnknown || iid == kIidProgress || iid == kIidArchiveUpdateCallback)
      return Give<IArchiveUpdateCallback>(out);
    if (iid == kIidCryptoGetTextPassword2) return Give<ICryptoGetTextPassword2>(out);
    return Refuse(out);
  }

  HRESULT SetTotal(UInt64) override { return kOk; }
  HRESULT SetCompleted(const UInt64*) override { return kOk; }

  // Each item is new in both data and properties. The index -1, 4294967295 as UInt32, says that it
  // has no counterpart in an existing archive.
  HRESULT GetUpdateItemInfo(UInt32 index, Int32* newData, Int32* newProps, UInt32* indexInArchive) override {
    if (index >= items_.size()) return kInvalidArg;
    if (newData) *newData = 1;
    if (newProps) *newProps = 1;
    if (indexInArchive) *indexInArchive = static_cast<UInt32>(-1);
    return kOk;
  }

  HRESULT GetProperty(UInt32 index, PROPID propId, PropVariant* value) override {
    if (index >= items_.size()) return kInvalidArg;
    const ArchiveEntry& item = items_[index];
    *value = PropVariant{};
    switch (propId) {
      case kpidPath:
        // The type is set only once the string exists; when memory runs out the variant stays
        // empty, and clearing it frees nothing.
        value->bstrVal = module_.AllocString(ToLibraryString(item.name));
        if (!value->bstrVal) return kOutOfMemory;
        value->vt = kVtBstr;
        break;
      case kpidIsDir:
      case kpidIsAnti:
        SetBool(value, false);
        break;
      case kpidSize:
        value->vt = kVtUi8;
        value->uhVal = item.size;
        break;
      case kpidAttrib:
        value->vt = kVtUi4;
        value->ulVal = item.attributes;
        break;
      case kpidCTime:
        SetTime(value, item.created);
        break;
      case kpidATime:
        SetTime(value, item.accessed);
        break;
      case kpidMTime:
        SetTime(value, item.modified);
        break;
      // A property not handled here is answered with an empty variant and kOk, since an error code
      // would report a failure rather than a missing value.
      default:
        break;
    }
    return kOk;
  }

  // A file that disappeared after it was listed gives kFalse with a null stream, passed on
  // unchanged from OpenFileInStream.
  HRESULT GetStream(UInt32 index, ISequentialInStream** stream) override {
    *stream = nullptr;
    if (index >= items_.size()) return kInvalidArg;
    return OpenFileInStream(items_[index].diskPath, errors_, stream);
  }

  HRESULT SetOperationResult(Int32) override { return kOk; }

  // The pointer decides whether a password is defined, not its length. Without one the library
  // still gets an allocated empty string. The wide copy is overwritten before it is freed; wchar_t
  // has 4 bytes on Linux, so 8 characters clear 32 bytes.
  HRESULT CryptoGetTextPassword2(Int32* passwordIsDefined, BSTR* password) override {
    std::wstring text = password_ ? ToLibraryString(*password_) : std::wstring();
    *passwordIsDefined = password_ ? 1 : 0;
    *password = module_.AllocString(text);
    ::explicit_bzero(text.data(), text.size() * sizeof(wchar_t));
    return *password ? kOk : kOutOfMemory;
  }

 private:
  const SevenZipModule& module_;
  const std::vector<ArchiveEntry>& items_;
  const std::string* password_;
  ErrorSlot& errors_;
};

}  // namespace

ComPtr<IArchiveUpdateCallback> MakeUpdateCallback(const SevenZipModule& module,
                                                  const std::vector<ArchiveEntry>& items,
                                                  const std::string* password, ErrorSlot& errors) {
  return ComPtr<IArchiveUpdateCallback>::Adopt(new UpdateCallback(module, items, password, errors));
}

}  // namespace kova::archive::detail
