// The 7-Zip library loaded at run time (dlopen), with the entry points the
// archive writer and the archive checker need. Private to src/archive.
//
// Ownership: the module owns the dlopen handle and unloads the library on
// destruction; every object created from it must be released before. Not
// copyable or movable. The entry points may be called from any thread.
#pragma once

#include <string>

#include "archive/detail/SevenZipCom.h"

namespace kova::archive::detail {

class SevenZipModule final {
 public:
  // Loads `libraryName`; an empty name asks for "7z.so" by name, then for
  // /usr/lib/p7zip/7z.so. Throws kova::Error with "Error loading library %s",
  // "%s is not a 7z library" (no CreateObject or string functions) or
  // "%s is not a Format library" (no format table, or no 7z format in it),
  // naming the library file asked for; UntrustedFileError when every account
  // may change the library file or its folder (platform/FileTrust.h).
  explicit SevenZipModule(const std::string& libraryName);
  ~SevenZipModule();
  SevenZipModule(const SevenZipModule&) = delete;
  SevenZipModule& operator=(const SevenZipModule&) = delete;

  // A new 7z archive writer of the library. Throws kova::Error.
  ComPtr<IOutArchive> CreateOutArchive() const;
  // A new 7z archive reader of the library. Throws kova::Error.
  ComPtr<IInArchive> CreateInArchive() const;
  // A new LZMA2 decoder of the library's codec table. Throws kova::Error
  // when the library has none.
  ComPtr<ICompressCoder> CreateLzma2Decoder() const;

  // A BSTR of the library holding `text` (UTF-16 units); nullptr when out of
  // memory. The receiver frees it.
  BSTR AllocString(const std::wstring& text) const { return sysAllocString_(text.c_str()); }
  void FreeString(BSTR text) const { sysFreeString_(text); }
  void ClearVariant(PropVariant* value) const { variantClear_(value); }

  // The library file as asked for (the setting, or "7z.so").
  const std::string& Name() const { return name_; }
  // The file the loader loaded.
  const std::string& Path() const { return path_; }

 private:
  void Bind();
  bool Has7zFormat() const;

  std::string name_;
  std::string path_;
  void* handle_ = nullptr;
  CreateObjectFunc createObject_ = nullptr;
  GetNumberOfFormatsFunc getNumberOfFormats_ = nullptr;
  GetHandlerProperty2Func getHandlerProperty2_ = nullptr;
  // The codec table: optional, only the checker's LZMA2 decoder needs it.
  GetNumberOfMethodsFunc getNumberOfMethods_ = nullptr;
  GetMethodPropertyFunc getMethodProperty_ = nullptr;
  CreateDecoderFunc createDecoder_ = nullptr;
  SysAllocStringFunc sysAllocString_ = nullptr;
  SysFreeStringFunc sysFreeString_ = nullptr;
  VariantClearFunc variantClear_ = nullptr;
};

}  // namespace kova::archive::detail
