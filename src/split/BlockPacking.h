// The block packer in a complete split (src/archive): what the settings ask
// for, and the state it keeps for one run.
//
// Settings, section "Archive": Packer = "blocks" (default) packs the store
// archives from the working copy's compressed blocks, "library" packs each
// one through the 7-Zip library; BlockSize = the block size in bytes
// (default 4194304, a multiple of 32768 so that no database page straddles
// two blocks, at most 64 MiB); VerifyFull = 1 makes the library test-extract
// each archive before it is shipped (default 0: the run's first archive only,
// see TSplitThread::ArchiveNeedsReadBack; every archive is listed by the
// library and every compressed block decoded by 7-Zip). A value that cannot
// be used is named in a warning and its default applies (the library for
// Packer).
//
// BlockPacking owns the 7-Zip library, the encoders, the key derived from
// the archive password and the cache file (removed on destruction). Used by
// the split thread only. Failures: kova::Error.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/BlockPacker.h"

namespace kova {

class SevenZipChecker;

struct BlockPackingSettings {
  bool useBlocks = true;
  std::uint32_t blockSize = std::uint32_t{4} << 20;
  bool verifyFull = false;
  std::vector<std::string> warnings;  // settings refused, as log lines
};

BlockPackingSettings ReadBlockPackingSettings();

class BlockPacking final {
 public:
  using Progress = archive::BlockCache::Progress;

  // Loads the 7-Zip library and derives the key. Throws kova::Error.
  BlockPacking(const BlockPackingSettings& settings, const std::string& libraryName,
               const std::string& password);
  ~BlockPacking();
  BlockPacking(const BlockPacking&) = delete;
  BlockPacking& operator=(const BlockPacking&) = delete;

  // Compresses the working copy into its cache file. Throws kova::Error.
  void Build(const std::string& workingCopy, const Progress& progress);
  const archive::BlockCache& Cache() const { return *cache_; }

  // Packs a store database and its information file into `archivePath`,
  // test-extracted by the library when `testExtract`. Throws kova::Error;
  // archive::BlockCacheError when the cache failed.
  archive::BlockPackResult Pack(const std::string& database, const std::string& info,
                                const std::string& archivePath, bool testExtract);
  // Wipes the password: no archive will be test-extracted any more.
  void ForgetPassword();

 private:
  BlockPackingSettings settings_;
  std::unique_ptr<SevenZipChecker> checker_;
  std::unique_ptr<archive::BlockCompressor> compressor_;
  std::unique_ptr<archive::BlockPacker> packer_;
  std::unique_ptr<archive::BlockCache> cache_;
};

}  // namespace kova
