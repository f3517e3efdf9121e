/*
 * Packs store archives from a compressed cache of the working copy, and through the 7-Zip library
 * when that cache is absent or fails. Prepare builds the checker, compressor, packer and cache as
 * locals and keeps them only once all four exist, so a non-null cache_ is all Write needs to
 * choose the block path. Release clears the four together, after which the library packs until
 * Prepare succeeds again.
 */
#include "archive/BlockStorePacker.h"

#include <exception>

#include "archive/BlockCache.h"
#include "archive/BlockCompressor.h"
#include "archive/BlockPacker.h"
#include "archive/LibraryStorePacker.h"
#include "archive/SevenZipChecker.h"
#include "platform/FilePath.h"
#include "platform/SecretText.h"
#include "platform/Settings.h"

namespace kova::archive {

BlockStorePacker::BlockStorePacker(const PackerSettings& settings, PackerLog log)
    : StorePacker(settings.verifyFull, std::move(log)), settings_(settings) {}

BlockStorePacker::~BlockStorePacker() { Release(); }

PreparedCopy BlockStorePacker::Prepare(const std::string& workingCopy, const std::function<void()>& started,
                                       const Progress& progress) {
  // The old cache goes before the new one is built, so a throw further down leaves cache_ null and
  // Write on the library.
  Release();
  auto checker = std::make_unique<SevenZipChecker>(SevenZipLibrary());
  auto compressor = std::make_unique<BlockCompressor>(*checker);
  std::unique_ptr<BlockPacker> packer;
  {
    // Scoped so that this copy of the password ends once the packer has been built from it.
    const SecretText password(ArchivePassword());
    packer = std::make_unique<BlockPacker>(*compressor, *checker, password.Get());
  }
  if (!NeedsReadBack()) packer->ForgetPassword();
  if (started) started();
  std::unique_ptr<BlockCache> cache =
      BlockCache::Build(workingCopy, settings_.blockSize, *compressor, progress);
  PreparedCopy prepared;
  prepared.blocks = cache->Blocks().size();
  prepared.blockSize = cache->BlockSize();
  prepared.sourceSize = cache->SourceSize();
  for (const auto& block : cache->Blocks()) prepared.packedSize += block.packedSize;
  // Nothing throws from here on. The packer relies on the compressor and checker objects, which
  // stay where they are when their owners move.
  checker_ = std::move(checker);
  compressor_ = std::move(compressor);
  packer_ = std::move(packer);
  cache_ = std::move(cache);
  return prepared;
}

void BlockStorePacker::Release() noexcept {
  // The cache first (it removes its file), then what made it.
  cache_.reset();
  packer_.reset();
  compressor_.reset();
  checker_.reset();
}

void BlockStorePacker::Drop(const std::string& reason) {
  Note(PackerNote::kWarning, "Blocs de la base commune abandonnés : " + reason +
                                 " ; les magasins suivants sont compressés par la bibliothèque 7-Zip");
  Release();
}

std::string BlockStorePacker::Write(const std::vector<ArchiveEntry>& files, const std::string& archivePath,
                                    bool testExtract) {
  // Drop empties cache_, so the next test fails and this same archive goes to the library.
  if (cache_ && !cache_->SourceUnchanged()) Drop("la copie de travail a changé depuis sa compression");
  if (cache_) {
    BlockPackResult result;
    try {
      result =
          packer_->Pack(files, archivePath, cache_.get(), settings_.blockSize, testExtract, ArchiveSync());
      return FileNameOf(archivePath) + " : " + std::to_string(result.recompressedBlocks) +
             " bloc(s) recompressé(s) sur " + std::to_string(result.firstFileBlocks) + " (" +
             std::to_string(result.recompressedBytes) + " octets compressés à nouveau), " +
             std::to_string(result.provenBlocks) + " pris sans lecture (mêmes blocs disque), " +
             std::to_string(result.archiveSize) + " octets";
    } catch (const BlockCacheError& e) {
      // A cache failure falls through to the library call below; any other error ends this archive
      // as a PackError and keeps the cache for the next.
      Drop(e.what());
    } catch (const std::exception& e) {
      throw PackError(e.what());
    }
  }
  WriteWithLibrary(files, archivePath, testExtract, ArchiveSync());
  return {};
}

void BlockStorePacker::ReadBacksOver() {
  // The plain password stays only while an archive may still be tested.
  if (packer_) packer_->ForgetPassword();
}

}  // namespace kova::archive
