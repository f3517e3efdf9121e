// Archive packaging: the store's files packed into a password-protected 7z
// archive named like the first file with the extension ".split", read back
// by the 7-Zip library when ArchiveNeedsReadBack says so.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <vector>

#include "log/uLog.h"
#include "platform/CodePage.h"
#include "platform/Error.h"
#include "platform/FilePath.h"
#include "platform/SecretText.h"
#include "platform/Settings.h"
#include "platform/SevenZip.h"
#include "platform/SevenZipCheck.h"
#include "split/BlockPacking.h"
#include "split/uSplit.h"

namespace kova {
namespace {

constexpr uint32_t kCompressionLevel = 3;

struct Entry {
  std::string diskPath;
  std::string name;  // in the archive: the file name, never a folder
};

}  // namespace

void LogReadBack(const std::string& archive) {
  GLog.Log("Etape_ZipFile", "Compression", FileNameOf(archive) + " : relue par 7-Zip (test complet) [OK]",
           logNotice, false, 0, ltLocal);
}

namespace {

// Writes the archive with a loaded writer, then reads it back when the run
// asks for it. A failure posts the "[ERREUR]" line, counts one error and
// returns an empty path: nothing is left under the archive's name (an
// archive that failed its test is removed), so nothing incomplete can be
// shipped.
std::string WriteArchive(TSplitThread& thread, SevenZipWriter& writer, const std::vector<Entry>& entries,
                         const std::string& archivePath, int numero) {
  const int total = static_cast<int>(thread.ListBases().size());
  const bool readBack = thread.ArchiveNeedsReadBack();
  bool written = false;
  try {
    const SecretText password(ArchivePassword());
    // Checked at the start of the run (CheckArchivePassword); a settings
    // file changed since must not give 7-Zip U+FFFD for its bytes.
    if (!IsUtf8(password.Get())) throw Error("Cannot pack", archivePath, "the archive password is not UTF-8");
    for (const auto& entry : entries) writer.AddFile(entry.diskPath, entry.name);
    writer.SetProperty("x", kCompressionLevel);
    writer.SetProperty("tc", true);  // store the files' creation times
    writer.SetPassword(password.Get());
    writer.WriteTo(archivePath);
    written = true;
    if (readBack) {
      SevenZipChecker(SevenZipLibrary()).Test(archivePath, password.Get());
      thread.NoteArchiveReadBack();
      LogReadBack(archivePath);
    }
  } catch (const std::exception& e) {
    if (written) ::unlink(archivePath.c_str());
    // The status line carries no reason: the log does.
    GLog.Log("Etape_ZipFile", "Compression", e.what(), logError, false, 0, ltLocal);
    thread.set_NbError(thread.NbError() + 1);
    thread.PostStatus(CompressionStatus(numero, total, "[ERREUR]"));
    return {};
  }
  thread.PostStatus(CompressionStatus(numero, total, "[OK]"));
  return archivePath;
}

}  // namespace

bool TSplitThread::ArchiveNeedsReadBack() const {
  return !FArchiveReadBack || ReadBlockPackingSettings().verifyFull;
}

std::string CompressionStatus(int numero, int total, const char* state) {
  char text[96];
  std::snprintf(text, sizeof text, "Compression fichier %d/%d : %s", numero, total, state);
  return text;
}

std::string TSplitThread::Etape_ZipFile(const std::string& aFileName, const std::string& aSplitInfoFile,
                                        int numero) {
  PostStatus(CompressionStatus(numero, static_cast<int>(FListBases.size()), "[En Cours]"));
  std::string archive;
  if (FBlockPacking && ZipFileFromBlocks(aFileName, aSplitInfoFile, numero, archive)) return archive;
  // A library that cannot be loaded is the caller's error.
  SevenZipWriter writer(SevenZipLibrary());
  return WriteArchive(*this, writer,
                      {{aFileName, FileNameOf(aFileName)}, {aSplitInfoFile, FileNameOf(aSplitInfoFile)}},
                      ChangeFileExt(aFileName, ".split"), numero);
}

std::string TSplitThread::MiniZipFile(const std::string& aSplitInfoFile, int numero) {
  PostStatus(CompressionStatus(numero, static_cast<int>(FListBases.size()), "[En Cours]"));
  SevenZipWriter writer(SevenZipLibrary());
  const std::string folder = FolderOf(aSplitInfoFile);
  return WriteArchive(*this, writer,
                      {{aSplitInfoFile, FileNameOf(aSplitInfoFile)},
                       {folder + "K.csv", "K.csv"},
                       {folder + "GENPARAM.csv", "GENPARAM.csv"}},
                      ChangeFileExt(aSplitInfoFile, ".split"), numero);
}

std::string TSplitThread::Etape_MiniSplitZipFile(const std::string& aSplitInfoFile, int numero) {
  return MiniZipFile(aSplitInfoFile, numero);
}

}  // namespace kova
