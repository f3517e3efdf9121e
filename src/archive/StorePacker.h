// The packer of a run's store archives: one interface, two packers, chosen
// once per run from the settings (MakeStorePacker).
//
//   LibraryStorePacker  each archive written by the 7-Zip library (level 3,
//                       creation times, 7zAES with the archive password)
//   BlockStorePacker    each archive laid out from the working copy's
//                       compressed blocks (BlockPacker), once Prepare has
//                       compressed it; before that, after a failed Prepare,
//                       and from the moment the blocks cannot serve (the
//                       working copy changed, the cache failed), the library
//                       packs instead, and the log says why
//
// Either way an archive holds the files in the order given, encrypted, with
// names that list without the password, mode kArchiveFileMode, and is read
// back by the library before it ships as NeedsReadBack says.
//
// Settings, section "Archive": Packer = "blocks" (default) or "library";
// BlockSize = the block size in bytes (default 4194304, a multiple of 32768
// so that no database page straddles two blocks, at most kMaxBlockSize);
// VerifyFull = 1 makes the library test-extract each archive before it is
// shipped (default 0: the run's first archive only; every archive of the
// blocks is listed by the library all the same and every compressed block
// decoded by 7-Zip). A value that cannot be used is named in a warning and
// its default applies (the library for Packer).
//
// Ownership: the run's owner holds the packer; the block packer owns the
// 7-Zip library, the encoders, the key derived from the archive password and
// the cache file (removed by Release or on destruction). Threads: one thread
// uses a packer; the log callback runs on it. Failures: see Pack.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/ArchiveEntry.h"
#include "platform/AtomicFile.h"
#include "platform/Error.h"

namespace kova::archive {

// An archive that could not be made; nothing is left under its name. The
// text is the reason, for the log (never the password).
class PackError : public Error {
 public:
  using Error::Error;
};

// What a packer tells its owner's log, as it happens: an archive that passed
// the read-back test, a note (an archive's blocks), a warning (the blocks
// given up).
enum class PackerNote { kReadBack, kNotice, kWarning };
using PackerLog = std::function<void(PackerNote kind, const std::string& text)>;

struct PackerSettings {
  bool useBlocks = true;
  std::uint32_t blockSize = std::uint32_t{4} << 20;
  bool verifyFull = false;
  std::vector<std::string> warnings;  // settings refused, as log lines
};

PackerSettings ReadPackerSettings();

// What Prepare made of the working copy.
struct PreparedCopy {
  std::size_t blocks = 0;
  std::uint32_t blockSize = 0;
  std::uint64_t sourceSize = 0;
  std::uint64_t packedSize = 0;
};

class StorePacker {
 public:
  // Bytes done and the total; may throw to stop.
  using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

  virtual ~StorePacker();
  StorePacker(const StorePacker&) = delete;
  StorePacker& operator=(const StorePacker&) = delete;

  // Packs `files` (file on disk, name in the archive) into `archivePath`,
  // test-extracted by the library when NeedsReadBack. Throws PackError when
  // the archive could not be made (a missing or unreadable file, a write
  // that failed, a failed read-back test); any other kova::Error (the 7-Zip
  // library cannot be loaded, or may be changed by every account) comes
  // before anything is written.
  void Pack(const std::vector<ArchiveEntry>& files, const std::string& archivePath);

  // From now on the owner reads the archives back itself (ReadBackArchive),
  // once Pack has returned and on a thread of its choice, and forces each to
  // the disk (FlushFile) before it takes its final place: Pack writes and
  // lists each archive, without the test and without waiting for the disk,
  // and the packer lets go of the plain password.
  void LeaveReadBackAndFlushToOwner();
  bool VerifyFull() const { return verifyFull_; }

  // Whether the next archive is read back before it ships (test-extracted by
  // the library: decrypted, decompressed, every entry's CRC checked): every
  // one with Archive/VerifyFull=1, else each one until an archive has passed,
  // so that one decompression per run proves the password, the encryption
  // and the packer's output.
  bool NeedsReadBack() const { return !ownerReadsBack_ && (!readBack_ || verifyFull_); }

  // Whether the packer makes something of a complete split's working copy
  // (Prepare) before the first store.
  virtual bool UsesWorkingCopy() const = 0;
  // Before the first store: `started` once the packer is ready to begin,
  // then `progress` as it goes. Throws kova::Error; the packer then packs
  // as it would unprepared.
  virtual PreparedCopy Prepare(const std::string& workingCopy, const std::function<void()>& started,
                               const Progress& progress) = 0;
  // Lets go of what Prepare made. Never throws.
  virtual void Release() noexcept = 0;

 protected:
  StorePacker(bool verifyFull, PackerLog log);
  // Writes one archive, test-extracted when `testExtract`; returns a note
  // for the log ("" for none). Throws as Pack does.
  virtual std::string Write(const std::vector<ArchiveEntry>& files, const std::string& archivePath,
                            bool testExtract) = 0;
  // No archive will be read back any more: the plain password may go.
  virtual void ReadBacksOver() {}
  void Note(PackerNote kind, const std::string& text) const;
  // Whether Write forces each archive to the disk before it takes its name:
  // not once the owner does (LeaveReadBackAndFlushToOwner).
  FileSync ArchiveSync() const { return ownerReadsBack_ ? FileSync::kNoFlush : FileSync::kFlush; }

 private:
  const bool verifyFull_;
  bool readBack_ = false;  // an archive passed the read-back test
  bool ownerReadsBack_ = false;
  PackerLog log_;
};

// Test-extracts `archivePath` with the 7-Zip library, as Pack's read-back
// does (decrypted with the archive password read from the settings,
// decompressed, every entry's CRC checked), on a checker of its own: any
// thread may call it, beside a packer at work. Throws PackError when the
// test fails, any other kova::Error when the library cannot be loaded.
// Leaves the archive where it is.
void ReadBackArchive(const std::string& archivePath);

// The packer the settings choose.
std::unique_ptr<StorePacker> MakeStorePacker(const PackerSettings& settings, PackerLog log);

}  // namespace kova::archive
