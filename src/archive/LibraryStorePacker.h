// The store packer that has the 7-Zip library write each archive (see
// StorePacker.h): level 3, the files' creation times, 7zAES with the archive
// password, as `7z a -mx=3 -mtc=on -p` would. The library and the password
// are read from the settings for each archive.
#pragma once

#include <string>
#include <vector>

#include "archive/StorePacker.h"

namespace kova::archive {

// One archive through the library, as LibraryStorePacker writes it; the
// block packer's fallback. Throws as StorePacker::Pack does; a failed
// read-back test removes the archive. `sync`: see SevenZipWriter::WriteTo.
void WriteWithLibrary(const std::vector<ArchiveEntry>& files, const std::string& archivePath,
                      bool testExtract, FileSync sync = FileSync::kFlush);

class LibraryStorePacker final : public StorePacker {
 public:
  LibraryStorePacker(const PackerSettings& settings, PackerLog log);

  bool UsesWorkingCopy() const override { return false; }
  PreparedCopy Prepare(const std::string& workingCopy, const std::function<void()>& started,
                       const Progress& progress) override;
  void Release() noexcept override {}

 protected:
  std::string Write(const std::vector<ArchiveEntry>& files, const std::string& archivePath,
                    bool testExtract) override;
};

}  // namespace kova::archive
