// The split thread's packer: made once per run from the settings, prepared
// from the working copy before the first store of a complete split when it
// uses it, and used for every store archive (Etape_ZipFile, the mini split)
// without the thread knowing which packer it is.
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "archive/ArchiveEntry.h"
#include "archive/StorePacker.h"
#include "data/DatabaseHeader.h"
#include "log/uLog.h"
#include "platform/Error.h"
#include "platform/Settings.h"
#include "runsafety/Gfix.h"
#include "split/uSplit.h"

namespace kova {
namespace {

constexpr const char* kCommon = "Compression de la base commune : ";
constexpr int kProgressStep = 10;  // percent between two status lines

void LogPacking(const std::string& text, TLogLevel level) {
  GLog.Log("Splittage", "Compression", text, level, false, 0, ltLocal);
}

void LogPackerNote(archive::PackerNote kind, const std::string& text) {
  switch (kind) {
    case archive::PackerNote::kReadBack:
      GLog.Log("Etape_ZipFile", "Compression", text, logNotice, false, 0, ltLocal);
      break;
    case archive::PackerNote::kNotice:
      LogPacking(text, logNotice);
      break;
    case archive::PackerNote::kWarning:
      LogPacking(text, logWarning);
      break;
  }
}

}  // namespace

archive::StorePacker& TSplitThread::Packer() {
  if (!FPacker) FPacker = archive::MakeStorePacker(archive::ReadPackerSettings(), LogPackerNote);
  return *FPacker;
}

bool TSplitThread::ArchiveNeedsReadBack() const {
  // No packer yet: no archive has been read back.
  return !FPacker || FPacker->NeedsReadBack();
}

std::string TSplitThread::PackStore(const std::vector<archive::ArchiveEntry>& files,
                                    const std::string& archive, int numero) {
  const int total = static_cast<int>(FListBases.size());
  try {
    Packer().Pack(files, archive);
  } catch (const archive::PackError& e) {
    // The status line carries no reason: the log does.
    GLog.Log("Etape_ZipFile", "Compression", e.what(), logError, false, 0, ltLocal);
    ++FnbError;
    PostStatus(CompressionStatus(numero, total, "[ERREUR]"));
    return {};
  }
  PostStatus(CompressionStatus(numero, total, "[OK]"));
  return archive;
}

void TSplitThread::PreparePacking(const std::function<void()>& afterSweep) {
  FPacker.reset();
  const archive::PackerSettings settings = archive::ReadPackerSettings();
  for (const auto& warning : settings.warnings) LogPacking(warning, logWarning);
  FPacker = archive::MakeStorePacker(settings, LogPackerNote);
  if (!FPacker->UsesWorkingCopy()) {
    if (afterSweep) afterSweep();
    return;
  }
  SweepWorkingCopy();
  if (afterSweep) afterSweep();
  const auto started = std::chrono::steady_clock::now();
  try {
    int posted = 0;
    const archive::PreparedCopy prepared = FPacker->Prepare(
        FCOPY_IB, [&] { PostStatus(std::string(kCommon) + "0 %"); },
        [&](std::uint64_t done, std::uint64_t total) {
          const int percent = static_cast<int>(done * 100 / total);
          if (percent / kProgressStep == posted / kProgressStep) return;
          posted = percent / kProgressStep * kProgressStep;
          PostStatus(std::string(kCommon) + std::to_string(posted) + " %");
        });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char text[256];
    std::snprintf(text, sizeof text, "%s%zu blocs de %u octets, %llu octets compressés en %llu, %.1f s",
                  kCommon, prepared.blocks, prepared.blockSize,
                  static_cast<unsigned long long>(prepared.sourceSize),
                  static_cast<unsigned long long>(prepared.packedSize), seconds);
    LogPacking(text, logNotice);
    PostStatus(std::string(kCommon) + "[OK]");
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
// The sweep rewrites many pages: with forced writes, each is written through
// to the disk, which makes the sweep several times slower. So a working copy
// with forced writes is swept without them ("gfix -write async"), and has
// them again before anything is made from it ("gfix -write sync"): the
// stores ship with the central database's setting. A working copy whose
// setting cannot be given back is not used: the step ends with that error.
// The server writes every page of the database when the last attachment
// ends, so the file holds the whole sweep once gfix has returned.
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
  bool forcedWrites = false;
  try {
    forcedWrites = ReadDatabaseHeader(FCOPY_IB).forcedWrites;
  } catch (const std::exception& e) {
    LogPacking(std::string(status) + "en-tête illisible, balayage tel quel : " + e.what(), logWarning);
  }
  const bool unforced = forcedWrites && RunGfix({"-write", "async"}, FCOPY_IB).Ok();
  const GfixResult sweep = RunGfix(GfixSweepOptions(), FCOPY_IB, limit);
  if (unforced) {
    const GfixResult restored = RunGfix({"-write", "sync"}, FCOPY_IB);
    bool back = restored.Ok();
    try {
      back = back && ReadDatabaseHeader(FCOPY_IB).forcedWrites;
    } catch (const std::exception&) {
      back = false;
    }
    if (!back)
      throw Error("Balayage de la copie", FCOPY_IB,
                  "écritures forcées non rétablies après le balayage : " + restored.Describe());
  }
  if (sweep.Ok()) {
    PostStatus(std::string(status) + "[OK]");
    return;
  }
  LogPacking(std::string(status) + "[ERREUR] " + sweep.Describe(), logWarning);
  PostStatus(std::string(status) + "[Abandon] " + sweep.Describe());
}

void TSplitThread::EndPacking() noexcept {
  if (FPacker) FPacker->Release();
}

}  // namespace kova
