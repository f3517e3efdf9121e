#include "archive/LibraryStorePacker.h"

#include <unistd.h>

#include <exception>

#include "archive/SevenZipChecker.h"
#include "archive/SevenZipWriter.h"
#include "platform/CodePage.h"
#include "platform/SecretText.h"
#include "platform/Settings.h"

namespace kova::archive {
namespace {

constexpr std::uint32_t kCompressionLevel = 3;

}  // namespace

void WriteWithLibrary(const std::vector<ArchiveEntry>& files, const std::string& archivePath,
                      bool testExtract, FileSync sync) {
  // A library that cannot be loaded is the caller's error, raised before
  // anything is written.
  SevenZipWriter writer(SevenZipLibrary());
  bool written = false;
  try {
    const SecretText password(ArchivePassword());
    // Checked at the start of the run (CheckArchivePassword); a settings
    // file changed since must not give 7-Zip U+FFFD for its bytes.
    if (!IsUtf8(password.Get())) throw Error("Cannot pack", archivePath, "the archive password is not UTF-8");
    for (const auto& entry : files) writer.AddFile(entry.diskPath, entry.name);
    writer.SetProperty("x", kCompressionLevel);
    writer.SetProperty("tc", true);  // store the files' creation times
    writer.SetPassword(password.Get());
    writer.WriteTo(archivePath, sync);
    written = true;
    if (testExtract) SevenZipChecker(SevenZipLibrary()).Test(archivePath, password.Get());
  } catch (const std::exception& e) {
    // Nothing incomplete or untested stays under the archive's name.
    if (written) ::unlink(archivePath.c_str());
    throw PackError(e.what());
  }
}

LibraryStorePacker::LibraryStorePacker(const PackerSettings& settings, PackerLog log)
    : StorePacker(settings.verifyFull, std::move(log)) {}

PreparedCopy LibraryStorePacker::Prepare(const std::string&, const std::function<void()>&, const Progress&) {
  return {};
}

std::string LibraryStorePacker::Write(const std::vector<ArchiveEntry>& files, const std::string& archivePath,
                                      bool testExtract) {
  WriteWithLibrary(files, archivePath, testExtract, ArchiveSync());
  return {};
}

}  // namespace kova::archive
