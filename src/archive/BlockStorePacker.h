// The store packer that lays each archive out from the working copy's
// compressed blocks (see StorePacker.h and BlockPacker.h), with the 7-Zip
// library packing instead whenever the blocks cannot serve.
//
// Prepare loads the 7-Zip library (for its LZMA2 decoder and its reader),
// derives the key from the archive password and compresses the working copy
// into its cache file. Every archive then checks that the working copy still
// is what was compressed (BlockCache::SourceUnchanged); when it is not, or
// the cache fails (BlockCacheError), the blocks are dropped for the rest of
// the run (a warning says why) and the library packs this archive and the
// next ones. Until Prepare has succeeded, the library packs.
//
// Ownership: owns the library, the encoders, the key and the cache file
// (removed by Release and on destruction).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "archive/StorePacker.h"

namespace kova::archive {

class BlockCache;
class BlockCompressor;
class BlockPacker;
class SevenZipChecker;

class BlockStorePacker final : public StorePacker {
 public:
  BlockStorePacker(const PackerSettings& settings, PackerLog log);
  ~BlockStorePacker() override;

  bool UsesWorkingCopy() const override { return true; }
  // Throws kova::Error (the library cannot be loaded, the key cannot be
  // derived, the cache cannot be built): the library packs then.
  PreparedCopy Prepare(const std::string& workingCopy, const std::function<void()>& started,
                       const Progress& progress) override;
  void Release() noexcept override;

 protected:
  std::string Write(const std::vector<ArchiveEntry>& files, const std::string& archivePath,
                    bool testExtract) override;
  void ReadBacksOver() override;

 private:
  // The blocks cannot serve any more: dropped, with the reason in the log.
  void Drop(const std::string& reason);

  PackerSettings settings_;
  std::unique_ptr<SevenZipChecker> checker_;
  std::unique_ptr<BlockCompressor> compressor_;
  std::unique_ptr<BlockPacker> packer_;
  std::unique_ptr<BlockCache> cache_;  // null: the library packs
};

}  // namespace kova::archive
