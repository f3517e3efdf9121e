/*
 * Collects file entries, archive properties and a password, and hands them to the library only
 * when WriteTo runs. WriteTo describes a copy of the entries, applies the properties, then has
 * UpdateItems take its input through a callback and put the archive into a stream over a temporary
 * file. Stream and callback share one error slot, so what went wrong inside them can still be
 * reported after UpdateItems returns.
 */
#include "archive/SevenZipWriter.h"

#include <strings.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "archive/detail/SevenZipUpdateCallback.h"
#include "platform/AtomicFile.h"
#include "platform/Error.h"
#include "platform/FileUtil.h"

namespace kova::archive {

using namespace detail;

namespace {

struct Property {
  std::string name;
  PropVariant value{};
};

// The sizes are compared first, so "x" does not match "xy" on their common prefix.
bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && ::strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

}  // namespace

struct SevenZipWriter::Impl {
  // The archive object is created from module, so module must stay declared before archive.
  explicit Impl(const std::string& libraryName) : module(libraryName), archive(module.CreateOutArchive()) {}
  ~Impl() {
    archive.Reset();  // before the module unloads the library
    if (password) ::explicit_bzero(password->data(), password->size());
  }

  SevenZipModule module;
  ComPtr<IOutArchive> archive;
  std::vector<ArchiveEntry> files;  // described when the archive is written
  std::vector<Property> properties;
  std::optional<std::string> password;
  ErrorSlot errors;

  // Returns the entry for the name, adding an empty one if there is none. The reference points
  // into the vector and a later addition may invalidate it, so callers use it at once.
  Property& PropertyNamed(const std::string& name) {
    for (auto& p : properties)
      if (SameName(p.name, name)) return p;
    return properties.emplace_back(Property{name, {}});
  }

  void ApplyProperties() {
    if (properties.empty()) return;
    auto setter = archive.Query<ISetProperties>(kIidSetProperties);
    if (!setter) throw Error("Cannot set the archive properties", module.Name(), "not supported");
    std::vector<std::wstring> names;
    std::vector<const wchar_t*> namePointers;
    std::vector<PropVariant> values;
    // All names are converted before a pointer is taken: a growing vector moves its strings, and a
    // short string keeps its characters inside itself.
    for (const auto& p : properties) names.push_back(ToLibraryString(p.name));
    for (size_t i = 0; i < properties.size(); ++i) {
      namePointers.push_back(names[i].c_str());
      values.push_back(properties[i].value);
    }
    HRESULT hr = setter.Call(&ISetProperties::SetProperties, namePointers.data(), values.data(),
                             static_cast<UInt32>(values.size()));
    if (hr != kOk) throw Error("Cannot set the archive properties", module.Name(), HresultText(hr));
  }
};

SevenZipWriter::SevenZipWriter(const std::string& libraryName) : impl_(std::make_unique<Impl>(libraryName)) {}

SevenZipWriter::~SevenZipWriter() = default;

const std::string& SevenZipWriter::LibraryPath() const { return impl_->module.Path(); }

void SevenZipWriter::AddFile(const std::string& diskPath, const std::string& nameInArchive) {
  impl_->files.push_back(ArchiveEntry::File(diskPath, nameInArchive));
}

void SevenZipWriter::SetProperty(const std::string& name, uint32_t value) {
  PropVariant& v = impl_->PropertyNamed(name).value;
  // The same name may have held a boolean before, so the variant restarts empty before type and
  // value are set together.
  v = PropVariant{};
  v.vt = kVtUi4;
  v.ulVal = value;
}

void SevenZipWriter::SetProperty(const std::string& name, bool value) {
  PropVariant& v = impl_->PropertyNamed(name).value;
  v = PropVariant{};
  v.vt = kVtBool;
  v.boolVal = value ? kVariantTrue : kVariantFalse;
}

void SevenZipWriter::SetPassword(const std::string& password) {
  // Wiped first, because the assignment may free the old buffer with its characters still in it.
  if (impl_->password) ::explicit_bzero(impl_->password->data(), impl_->password->size());
  impl_->password = password;
}

std::size_t SevenZipWriter::WriteTo(const std::string& archivePath, FileSync sync) {
  std::vector<ArchiveEntry> items = impl_->files;
  // Every entry is described before the output file is created, so a missing file stops the call
  // early.
  for (ArchiveEntry& item : items)
    if (!DescribeFile(item)) throw SystemError("Cannot pack", item.diskPath, ENOENT);
  impl_->ApplyProperties();

  // Readable by this account only from its creation on; on the disk before
  // it takes its final name, which tells the upload that it is whole
  // (unless the caller forces it to the disk later).
  AtomicFile file(archivePath, kArchiveFileMode, ModeRule::kLessUmask, sync);
  {
    // The inner scope drops these references before Commit.
    ComPtr<IOutStream> out = MakeFileOutStream(file.Fd(), file.TemporaryPath(), impl_->errors);
    ComPtr<IArchiveUpdateCallback> callback = MakeUpdateCallback(
        impl_->module, items, impl_->password ? &*impl_->password : nullptr, impl_->errors);
    HRESULT hr = impl_->archive.Call(&IOutArchive::UpdateItems, out.Get(), static_cast<UInt32>(items.size()),
                                     callback.Get());
    if (hr != kOk) {
      // Text left by the stream or callback names the cause more closely than the HRESULT, which
      // serves when the slot is empty.
      std::string detail = impl_->errors.Get();
      if (detail.empty()) detail = HresultText(hr);
      throw Error("Cannot write the archive", archivePath, detail);
    }
  }
  file.Commit();
  return items.size();
}

}  // namespace kova::archive
