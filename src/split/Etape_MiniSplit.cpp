// Mini split: the launch parameter row and its record row of the central
// database are exported as two one-line CSV files and shipped to every store
// in a ".split" archive with the store's information file. The extracts,
// information files and archives under way are the run's own, in its folder
// (RunWorkFolder.h); only the finished archives go into the "splits" folder
// beside the central database, which the dossiers of that folder share.
#include <filesystem>

#include "data/uDataMod.h"
#include "env/SymmetricDS.Commun.h"
#include "log/uLog.h"
#include "platform/AtomicFile.h"
#include "platform/CodePage.h"
#include "platform/FilePath.h"
#include "platform/FileUtil.h"
#include "split/MiniSplitCsv.h"
#include "split/RunWorkFolder.h"
#include "split/uSplit.h"

namespace kova {
namespace {

void LogStore(const std::string& value, TLogLevel level) {
  GLog.Log("InstallKovaLame", GLog.Ref(), GLog.Doss(), "InstallOk", value, level, true, 0, ltServer);
}

// Runs a select and writes its first row (or nothing) to `path`.
void ExportFirstRow(TFDQuery& query, const std::string& select, const std::string& path) {
  query.Close();
  query.SQL.Clear();
  query.SQL.Add(select);
  query.Open();
  std::string line;
  if (!query.Eof()) line = FormatMiniSplitLine(query) + "\r\n";
  query.Close();
  WriteFileAtomically(path, Utf8ToAnsi(line));
}

}  // namespace

void TSplitThread::Etape_MiniSplit() {
  PostStatus("Mini Splittage : ...");
  auto connection = DataMod().getNewConnexion(SysdbaRef(FORIGINE_IB));
  auto query = DataMod().getNewQuery(*connection);

  std::string folder = FolderOf(FORIGINE_IB);
  if (folder.empty() || folder.back() != '/') folder += '/';
  folder += "splits/";
  std::filesystem::create_directories(folder);
  const std::string work = RunWorkFolder();

  query->SQL.Add("SELECT VER_VERSION FROM GENVERSION ORDER BY VER_DATE DESC ROWS 1");
  query->Open();
  if (!query->Eof()) FVERSION = query->FieldByName("VER_VERSION").AsString();
  query->Close();

  const std::string genparamCsv = work + "GENPARAM.csv";
  const std::string kCsv = work + "K.csv";
  ExportFirstRow(*query, "SELECT * FROM GENPARAM WHERE PRM_TYPE=80 AND PRM_CODE=1", genparamCsv);
  ExportFirstRow(*query, "SELECT K.* FROM GENPARAM JOIN K ON K_ID=PRM_ID WHERE PRM_TYPE=80 AND PRM_CODE=1",
                 kCsv);

  GLog.SetApp("Odrim2Kova");
  int n = 0;
  for (const std::string& sender : FListBases) {
    ++n;
    FSENDER = sender;
    FNODE = SenderToNodeId(sender);
    BeginStoreReport(sender);
    LogStore("Mini split en cours... " + sender, logNotice);
    try {
      TDateTime time = FreeStoreTime(sender, folder, FCreateTime);
      const auto packStart = std::chrono::steady_clock::now();
      const std::string archive = PackIntoPlace(sender, folder, time, [&](TDateTime named) {
        const std::string infoFile = work + StoreFileStem(sender, named) + ".inf";
        Create_Fichier_INF(infoFile);
        std::string packed;
        try {
          packed = Etape_MiniSplitZipFile(infoFile, n);
        } catch (...) {
          ShellDeleteFiles(infoFile);  // nothing half-made stays behind
          throw;
        }
        ShellDeleteFiles(infoFile);
        return packed;
      });
      NoteStorePacked(archive, packStart);
      if (archive.empty()) {
        // Packing failed and was counted: nothing complete to ship for this store.
        LogStore("Mini split en cours... " + sender, logError);
        continue;
      }
      // A deposit that failed or came out short has counted its error: the
      // store's milestone says so.
      const int errorsBefore = FnbError;
      EtapeDepotFTP(archive);
      if (FnbError != errorsBefore) {
        LogStore("Mini split en cours... " + sender, logError);
        continue;
      }
      LogStore("Mini split terminé OK " + sender, logInfo);
    } catch (const std::exception& e) {
      NoteStoreFailure(e.what());
      LogStore("Mini split en cours... " + sender, logError);
      throw;
    } catch (...) {
      LogStore("Mini split en cours... " + sender, logError);
      throw;
    }
  }
  ShellDeleteFiles(kCsv);
  ShellDeleteFiles(genparamCsv);
}

}  // namespace kova
