/*
 * Loads the 7-Zip library, checks that it really offers the 7z format and hands out its COM
 * objects. The constructor opens the library, finds the loaded file's path, then resolves the
 * entry points, so a finished module has every pointer but the codec ones set. The three Create
 * methods ask the library for an object and wrap it in a ComPtr. They need the handle open, as do
 * the objects they return, whose code lives in the library.
 */
#include "archive/detail/SevenZipModule.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>

#include "platform/Error.h"
#include "platform/FileTrust.h"

namespace kova::archive::detail {
namespace {

constexpr const char* kDefaultName = "7z.so";
constexpr const char* kDebianPath = "/usr/lib/p7zip/7z.so";

// A missing symbol gives a null pointer, not an exception; Bind decides which ones the module can
// do without.
template <typename F>
F Symbol(void* handle, const char* name) {
  return reinterpret_cast<F>(::dlsym(handle, name));
}

}  // namespace

SevenZipModule::SevenZipModule(const std::string& libraryName)
    : name_(libraryName.empty() ? kDefaultName : libraryName) {
  // A library that every account may change would run its code with the
  // program's rights: a path is judged before it is loaded; a bare name,
  // found by the loader's own search, once the loader has found it.
  if (name_.find('/') != std::string::npos) RefuseUntrustedFile(name_);
  // RTLD_NOW resolves the library's symbols here, so an unresolved one fails the load and not some
  // later call. RTLD_LOCAL keeps its exports, SysAllocString among them, from serving libraries
  // loaded afterwards.
  handle_ = ::dlopen(name_.c_str(), RTLD_NOW | RTLD_LOCAL);
  // Only an empty request falls back to the second place; a library asked for by name either loads
  // or fails. name_ stays "7z.so" after a fallback, while path_ tells the real file.
  if (!handle_ && libraryName.empty()) {
    RefuseUntrustedFile(kDebianPath);
    handle_ = ::dlopen(kDebianPath, RTLD_NOW | RTLD_LOCAL);
  }
  if (!handle_) throw Error("Error loading library " + name_);
  // A constructor that throws never reaches the destructor, so the handle has to be closed here.
  try {
    link_map* map = nullptr;
    path_ = ::dlinfo(handle_, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name ? map->l_name : name_;
    RefuseUntrustedFile(path_);
    Bind();
  } catch (...) {
    ::dlclose(handle_);
    throw;
  }
}

SevenZipModule::~SevenZipModule() {
  if (handle_) ::dlclose(handle_);
}

// The order matters: Has7zFormat calls variantClear_, so the string and variant functions are
// checked before the format table is read.
void SevenZipModule::Bind() {
  createObject_ = Symbol<CreateObjectFunc>(handle_, "CreateObject");
  sysAllocString_ = Symbol<SysAllocStringFunc>(handle_, "SysAllocString");
  sysFreeString_ = Symbol<SysFreeStringFunc>(handle_, "SysFreeString");
  variantClear_ = Symbol<VariantClearFunc>(handle_, "VariantClear");
  if (!createObject_ || !sysAllocString_ || !sysFreeString_ || !variantClear_)
    throw Error(name_ + " is not a 7z library");
  getNumberOfFormats_ = Symbol<GetNumberOfFormatsFunc>(handle_, "GetNumberOfFormats");
  getHandlerProperty2_ = Symbol<GetHandlerProperty2Func>(handle_, "GetHandlerProperty2");
  if (!getNumberOfFormats_ || !getHandlerProperty2_ || !Has7zFormat())
    throw Error(name_ + " is not a Format library");
  // These three may stay null without failing the load; CreateLzma2Decoder tests them before use.
  getNumberOfMethods_ = Symbol<GetNumberOfMethodsFunc>(handle_, "GetNumberOfMethods");
  getMethodProperty_ = Symbol<GetMethodPropertyFunc>(handle_, "GetMethodProperty");
  createDecoder_ = Symbol<CreateDecoderFunc>(handle_, "CreateDecoder");
}

// The format table holds the 7z handler's class id as a 16-byte BSTR.
bool SevenZipModule::Has7zFormat() const {
  UInt32 count = 0;
  if (getNumberOfFormats_(&count) != kOk) return false;
  for (UInt32 i = 0; i < count; ++i) {
    PropVariant value{};
    if (getHandlerProperty2_(i, kHandlerClassId, &value) != kOk) continue;
    bool match = false;
    if (value.vt == kVtBstr && value.bstrVal) {
      uint32_t bytes = 0;
      // A BSTR keeps its length in bytes in the four bytes before its first character. A class id
      // has 16 there; another length is skipped, so the copy below never reads past the string.
      std::memcpy(&bytes, reinterpret_cast<const char*>(value.bstrVal) - sizeof bytes, sizeof bytes);
      Guid id{};
      if (bytes == sizeof id) {
        std::memcpy(&id, value.bstrVal, sizeof id);
        match = id == kClsid7zHandler;
      }
    }
    variantClear_(&value);
    if (match) return true;
  }
  return false;
}

ComPtr<IOutArchive> SevenZipModule::CreateOutArchive() const {
  void* out = nullptr;
  HRESULT hr = createObject_(&kClsid7zHandler, &kIidOutArchive, &out);
  if (hr != kOk || !out) throw Error("Cannot create the 7z archive writer of", name_, HresultText(hr));
  return ComPtr<IOutArchive>::Adopt(static_cast<IOutArchive*>(out));
}

ComPtr<IInArchive> SevenZipModule::CreateInArchive() const {
  void* out = nullptr;
  HRESULT hr = createObject_(&kClsid7zHandler, &kIidInArchive, &out);
  if (hr != kOk || !out) throw Error("Cannot create the 7z archive reader of", name_, HresultText(hr));
  return ComPtr<IInArchive>::Adopt(static_cast<IInArchive*>(out));
}

// The codec table lists each method with its id (LZMA2: 0x21).
ComPtr<ICompressCoder> SevenZipModule::CreateLzma2Decoder() const {
  constexpr UInt64 kLzma2Id = 0x21;
  UInt32 count = 0;
  if (getNumberOfMethods_ && getMethodProperty_ && createDecoder_ && getNumberOfMethods_(&count) == kOk) {
    // The decoder is created by its position in the table, not by its id: with 0x21 found at i =
    // 3, createDecoder_ gets 3.
    for (UInt32 i = 0; i < count; ++i) {
      PropVariant id{};
      if (getMethodProperty_(i, kMethodId, &id) != kOk) continue;
      const bool lzma2 = id.vt == kVtUi8 && id.uhVal == kLzma2Id;
      variantClear_(&id);
      if (!lzma2) continue;
      void* out = nullptr;
      HRESULT hr = createDecoder_(i, &kIidCompressCoder, &out);
      if (hr != kOk || !out) throw Error("Cannot create the LZMA2 decoder of", name_, HresultText(hr));
      return ComPtr<ICompressCoder>::Adopt(static_cast<ICompressCoder*>(out));
    }
  }
  throw Error("Cannot create the LZMA2 decoder of", name_, "no LZMA2 decoder in the library");
}

}  // namespace kova::archive::detail
