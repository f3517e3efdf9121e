// Archive packaging: the store's files packed into a password-protected 7z
// archive named like the first file with the extension ".split", by the
// run's packer (StorePacking.cpp), read back by the 7-Zip library when
// ArchiveNeedsReadBack says so.
#include <cstdio>
#include <vector>

#include "archive/ArchiveEntry.h"
#include "platform/FilePath.h"
#include "split/uSplit.h"

namespace kova {

std::string CompressionStatus(int numero, int total, const char* state) {
  char text[96];
  std::snprintf(text, sizeof text, "Compression fichier %d/%d : %s", numero, total, state);
  return text;
}

std::string TSplitThread::Etape_ZipFile(const std::string& aFileName, const std::string& aSplitInfoFile,
                                        int numero) {
  PostStatus(CompressionStatus(numero, static_cast<int>(FListBases.size()), "[En Cours]"));
  return PackStore({archive::ArchiveEntry::File(aFileName), archive::ArchiveEntry::File(aSplitInfoFile)},
                   ChangeFileExt(aFileName, ".split"), numero);
}

std::string TSplitThread::MiniZipFile(const std::string& aSplitInfoFile, int numero) {
  PostStatus(CompressionStatus(numero, static_cast<int>(FListBases.size()), "[En Cours]"));
  const std::string folder = FolderOf(aSplitInfoFile);
  return PackStore(
      {archive::ArchiveEntry::File(aSplitInfoFile), archive::ArchiveEntry::File(folder + "K.csv"),
       archive::ArchiveEntry::File(folder + "GENPARAM.csv")},
      ChangeFileExt(aSplitInfoFile, ".split"), numero);
}

std::string TSplitThread::Etape_MiniSplitZipFile(const std::string& aSplitInfoFile, int numero) {
  return MiniZipFile(aSplitInfoFile, numero);
}

}  // namespace kova
