/*
 * Turns files on disk into the answers the 7-Zip library asks for while it writes an archive.
 * DescribeFile runs first and records one file's size, attributes and times in an ArchiveItem;
 * MakeUpdateCallback then wraps the caller's list in a COM object, which the library queries by
 * index. Size and times come from that earlier look, while GetStream opens the file by its disk
 * path only when asked. The object borrows the module, items, password and error slot and owns
 * none of them.
 */
#include "platform/SevenZipUpdateCallback.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/Error.h"

namespace kova::sevenzip {
namespace {

// Windows attributes as 7-Zip builds them on Unix: archive, "Unix extension"
// flag, the mode in the high half, read-only when no write bit is set.
UInt32 AttributesOf(uint32_t mode) {
  // The mode is unsigned, so its top bit can move into bit 31. Mode 0100644 (0x81A4) gives
  // 0x81A48020; mode 0100444 (0x8124) has no write bit and gives 0x81248021.
  UInt32 attributes = 0x20 | 0x8000 | ((mode & 0xFFFF) << 16);
  if ((mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attributes |= 0x1;
  return attributes;
}

FileTime ToFileTime(const struct statx_timestamp& t) { return sevenzip::ToFileTime(t.tv_sec, t.tv_nsec); }

void SetBool(PropVariant* value, bool b) {
  value->vt = kVtBool;
  value->boolVal = b ? kVariantTrue : kVariantFalse;
}

void SetTime(PropVariant* value, const FileTime& time) {
  value->vt = kVtFiletime;
  value->filetime = time;
}

class UpdateCallback final
    : public ComObject<UpdateCallback, IArchiveUpdateCallback, ICryptoGetTextPassword2> {
 public:
  UpdateCallback(const SevenZipModule& module, const std::vector<ArchiveItem>& items,
                 const std::string* password, ErrorSlot& errors)
      : module_(module), items_(items), password_(password), errors_(errors) {}

  // The two interfaces are separate bases, so each id must be answered with the pointer of its own
  // base. The unknown id gets the same base each time, as COM identity requires.
  HRESULT QueryInterface(const Guid& iid, void** out) override {
    if (iid == kIidUnknown || iid == kIidProgress || iid == kIidArchiveUpdateCallback)
      return Give<IArchiveUpdateCallback>(out);
    if (iid == kIidCryptoGetTextPassword2) return Give<ICryptoGetTextPassword2>(out);
    return Refuse(out);
  }

  HRESULT SetTotal(UInt64) override { return kOk; }
  HRESULT SetCompleted(const UInt64*) override { return kOk; }

  // Each item is declared new: data and properties both come from this callback, and index -1
  // (0xFFFFFFFF) says that no entry of an older archive stands behind it. An out pointer that is
  // null is skipped.
  HRESULT GetUpdateItemInfo(UInt32 index, Int32* newData, Int32* newProps, UInt32* indexInArchive) override {
    if (index >= items_.size()) return kInvalidArg;
    if (newData) *newData = 1;
    if (newProps) *newProps = 1;
    if (indexInArchive) *indexInArchive = static_cast<UInt32>(-1);
    return kOk;
  }

  HRESULT GetProperty(UInt32 index, PROPID propId, PropVariant* value) override {
    if (index >= items_.size()) return kInvalidArg;
    const ArchiveItem& item = items_[index];
    *value = PropVariant{};
    switch (propId) {
      case kpidPath:
        // The type is set only once the allocation has succeeded, so a failure never leaves a
        // value marked as a string with a null pointer.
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
        // Without a birth time the value stays as reset above, so no zero date is passed off as a
        // creation time.
        if (item.hasCreated) SetTime(value, item.created);
        break;
      case kpidATime:
        SetTime(value, item.accessed);
        break;
      case kpidMTime:
        SetTime(value, item.modified);
        break;
      default:
        break;
    }
    return kOk;
  }

  HRESULT GetStream(UInt32 index, ISequentialInStream** stream) override {
    *stream = nullptr;
    if (index >= items_.size()) return kInvalidArg;
    return OpenFileInStream(items_[index].diskPath, errors_, stream);
  }

  HRESULT SetOperationResult(Int32) override { return kOk; }

  HRESULT CryptoGetTextPassword2(Int32* passwordIsDefined, BSTR* password) override {
    // The wide copy of the password is wiped before it is freed, with a call the compiler may not
    // drop. Without a password a string is still allocated, so a null result means only that
    // memory ran out.
    std::wstring text = password_ ? ToLibraryString(*password_) : std::wstring();
    *passwordIsDefined = password_ ? 1 : 0;
    *password = module_.AllocString(text);
    ::explicit_bzero(text.data(), text.size() * sizeof(wchar_t));
    return *password ? kOk : kOutOfMemory;
  }

 private:
  const SevenZipModule& module_;
  const std::vector<ArchiveItem>& items_;
  const std::string* password_;
  ErrorSlot& errors_;
};

}  // namespace

bool DescribeFile(const std::string& diskPath, const std::string& name, ArchiveItem& item) {
  struct statx st {};
  // With flags 0 a symbolic link is followed, so the target is described, and a link to nothing
  // counts as a missing file.
  if (::statx(AT_FDCWD, diskPath.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
    if (errno == ENOENT) return false;
    throw SystemError("Cannot examine", diskPath, errno);
  }
  // GetProperty answers "not a directory" for each item, which holds only because other file types
  // are refused here.
  if (!S_ISREG(st.stx_mode)) throw Error("Cannot pack", diskPath, "not a regular file");
  item.diskPath = diskPath;
  item.name = name;
  item.size = st.stx_size;
  item.attributes = AttributesOf(st.stx_mode);
  item.modified = ToFileTime(st.stx_mtime);
  item.accessed = ToFileTime(st.stx_atime);
  // The kernel sets this bit in the returned mask only when it filled in the birth time.
  item.hasCreated = (st.stx_mask & STATX_BTIME) != 0;
  if (item.hasCreated) item.created = ToFileTime(st.stx_btime);
  return true;
}

ComPtr<IArchiveUpdateCallback> MakeUpdateCallback(const SevenZipModule& module,
                                                  const std::vector<ArchiveItem>& items,
                                                  const std::string* password, ErrorSlot& errors) {
  return ComPtr<IArchiveUpdateCallback>::Adopt(new UpdateCallback(module, items, password, errors));
}

}  // namespace kova::sevenzip
