// The block packer in the split thread: the working copy compressed once
// before the first store, each store's archive made from those blocks, and
// the library taking over whenever the blocks cannot serve.
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "log/uLog.h"
#include "platform/FilePath.h"
#include "platform/SecretText.h"
#include "platform/Settings.h"
#include "runsafety/Gfix.h"
#include "split/BlockPacking.h"
#include "split/uSplit.h"

namespace kova {
namespace {

constexpr const char* kCommon = "Compression de la base commune : ";
constexpr int kProgressStep = 10;  // percent between two status lines

void LogPacking(const std::string& text, TLogLevel level) {
  GLog.Log("Splittage", "Compression", text, level, false, 0, ltLocal);
}

}  // namespace

void TSplitThread::PrepareBlockPacking() {
  FBlockPacking.reset();
  const BlockPackingSettings settings = ReadBlockPackingSettings();
  for (const auto& warning : settings.warnings) LogPacking(warning, logWarning);
  if (!settings.useBlocks) return;
  SweepWorkingCopy();
  const auto started = std::chrono::steady_clock::now();
  try {
    std::unique_ptr<BlockPacking> packing;
    {
      const SecretText password(ArchivePassword());
      packing = std::make_unique<BlockPacking>(settings, SevenZipLibrary(), password.Get());
    }
    int posted = 0;
    PostStatus(std::string(kCommon) + "0 %");
    packing->Build(FCOPY_IB, [&](std::uint64_t done, std::uint64_t total) {
      const int percent = static_cast<int>(done * 100 / total);
      if (percent / kProgressStep == posted / kProgressStep) return;
      posted = percent / kProgressStep * kProgressStep;
      PostStatus(std::string(kCommon) + std::to_string(posted) + " %");
    });
    const archive::BlockCache& cache = packing->Cache();
    std::uint64_t packed = 0;
    for (const auto& block : cache.Blocks()) packed += block.packedSize;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char text[256];
    std::snprintf(text, sizeof text, "%s%zu blocs de %u octets, %llu octets compressés en %llu, %.1f s",
                  kCommon, cache.Blocks().size(), cache.BlockSize(),
                  static_cast<unsigned long long>(cache.SourceSize()),
                  static_cast<unsigned long long>(packed), seconds);
    LogPacking(text, logNotice);
    PostStatus(std::string(kCommon) + "[OK]");
    FBlockPacking = std::move(packing);
  } catch (const std::exception& e) {
    LogPacking(std::string(kCommon) + "[ERREUR] " + e.what() +
                   " ; chaque magasin est compressé par la bibliothèque 7-Zip",
               logWarning);
    PostStatus(std::string(kCommon) + "[Abandon] compression par magasin");
  }
}

// Record versions that no transaction can see any more (the rows the
// cleaning deleted, the back versions of the central database's last
// updates) are removed by the first query that reads them: in every store
// database, the identifier recovery's scans would rewrite most data pages,
// and each store would share few blocks with the working copy. Swept once
// here, before its compression, the working copy has none left, and the
// store databases differ from it in a handful of pages. A failed sweep costs
// only time: the stores are packed all the same.
//
// A sweep reads the whole database: its time limit is gfix's plus two minutes
// per GiB.
void TSplitThread::SweepWorkingCopy() {
  const char* const status = "Balayage de la copie : ";
  PostStatus(std::string(status) + "[En Cours]");
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(FCOPY_IB, ec);
  const auto limit = std::chrono::seconds(GfixTimeoutSeconds()) +
                     std::chrono::minutes(2) * static_cast<long>(ec ? 0 : (size >> 30) + 1);
  const GfixResult sweep = RunGfix(GfixSweepOptions(), FCOPY_IB, limit);
  if (sweep.Ok()) {
    PostStatus(std::string(status) + "[OK]");
    return;
  }
  LogPacking(std::string(status) + "[ERREUR] " + sweep.Describe(), logWarning);
  PostStatus(std::string(status) + "[Abandon] " + sweep.Describe());
}

void TSplitThread::EndBlockPacking() noexcept { FBlockPacking.reset(); }

void TSplitThread::DropBlockPacking(const std::string& reason) {
  LogPacking("Blocs de la base commune abandonnés : " + reason +
                 " ; les magasins suivants sont compressés par la bibliothèque 7-Zip",
             logWarning);
  FBlockPacking.reset();
}

bool TSplitThread::ZipFileFromBlocks(const std::string& aFileName, const std::string& aSplitInfoFile,
                                     int numero, std::string& archive) {
  if (!FBlockPacking->Cache().SourceUnchanged()) {
    DropBlockPacking("la copie de travail a changé depuis sa compression");
    return false;
  }
  const int total = static_cast<int>(FListBases.size());
  archive = ChangeFileExt(aFileName, ".split");
  try {
    const bool readBack = ArchiveNeedsReadBack();
    const archive::BlockPackResult result = FBlockPacking->Pack(aFileName, aSplitInfoFile, archive, readBack);
    if (readBack) {
      NoteArchiveReadBack();
      LogReadBack(archive);
    }
    // The plain password stays only while an archive may still be tested.
    if (!ArchiveNeedsReadBack()) FBlockPacking->ForgetPassword();
    LogPacking(FileNameOf(archive) + " : " + std::to_string(result.recompressedBlocks) +
                   " bloc(s) recompressé(s) sur " + std::to_string(result.firstFileBlocks) + ", " +
                   std::to_string(result.archiveSize) + " octets",
               logNotice);
  } catch (const archive::BlockCacheError& e) {
    archive.clear();
    DropBlockPacking(e.what());
    return false;
  } catch (const std::exception& e) {
    // As for the library: the status line carries no reason, the log does.
    GLog.Log("Etape_ZipFile", "Compression", e.what(), logError, false, 0, ltLocal);
    ++FnbError;
    PostStatus(CompressionStatus(numero, total, "[ERREUR]"));
    archive.clear();
    return true;
  }
  PostStatus(CompressionStatus(numero, total, "[OK]"));
  return true;
}

}  // namespace kova
