// Complete split: the cleaned working copy is compressed once into blocks
// (which the store archives share); per store, the working copy becomes the
// store's database, which is marked as the store's own, has its identifier
// generators reset, is checked, is described by its information file, packed
// and shipped. A store whose identifiers could not be reset, whose database
// is not fit for its replication engine, or whose archive could not be made,
// is counted as an error and not shipped; the next store is processed. The
// store databases, information files and archives under way are the run's
// own, in its folder (RunWorkFolder.h); only the finished archives go beside
// the working copy, in the central database's folder.
#include <filesystem>
#include <memory>

#include "data/ReplicationSeeding.h"
#include "data/uDataMod.h"
#include "env/SymmetricDS.Commun.h"
#include "log/uLog.h"
#include "platform/DelphiDateTime.h"
#include "platform/FileCopy.h"
#include "platform/FilePath.h"
#include "split/RunWorkFolder.h"
#include "split/uSplit.h"

namespace kova {
namespace {

struct StoreIdentity {
  bool hasVersion = false;
  std::string version;
  std::string ident;
};

// Reads the store database's version, marks it as the store's (IDGENERATEUR
// := the store's BAS_IDENT, or empty text when the catalogue has no row for
// that sender). The connection is freed before it returns.
StoreIdentity MarkStoreDatabase(const std::string& database, const std::string& sender) {
  StoreIdentity identity;
  auto connection = DataMod().getNewConnexion(SysdbaRef(database));
  auto query = DataMod().getNewQuery(*connection);

  query->SQL.Add("SELECT VER_VERSION FROM GENVERSION ORDER BY VER_DATE DESC ROWS 1");
  query->Open();
  if (!query->IsEmpty()) {
    identity.hasVersion = true;
    identity.version = query->FieldByName("VER_VERSION").AsString();
  }
  query->Close();

  query->SQL.Clear();
  query->SQL.Add("SELECT BAS_IDENT FROM GENBASES WHERE BAS_SENDER=:BASSENDER");
  query->ParamByName("BASSENDER").SetAsString(sender);
  query->Open();
  if (!query->IsEmpty()) identity.ident = query->FieldByName("BAS_IDENT").AsString();
  query->Close();

  query->SQL.Clear();
  query->SQL.Add("UPDATE GENPARAMBASE SET PAR_STRING=:IDENT WHERE PAR_NOM='IDGENERATEUR'");
  query->ParamByName("IDENT").SetAsString(identity.ident);
  query->ExecSQL();
  return identity;
}

// What would make the store's replication engine lose or resend data, one
// text for all faults ("" when the database is fit to ship).
std::string StoreDatabaseFault(const std::string& database, const std::string& ident) {
  auto connection = DataMod().getNewConnexion(SysdbaRef(database));
  auto query = DataMod().getNewQuery(*connection);
  std::string text;
  for (const std::string& fault : StoreDatabaseFaults(*query, SymTables::Read(*query), ident))
    text += (text.empty() ? "" : "; ") + fault;
  return text;
}

}  // namespace

void TSplitThread::Etape_SplitComplet() {
  try {
    PostStatus("Splittage Base : ...");
    if (!FListBases.empty()) PreparePacking();
    const std::string folder = FolderOf(FCOPY_IB);
    const std::string work = RunWorkFolder();
    for (size_t k = 1; k <= FListBases.size(); ++k) {
      const std::string sender = FListBases[k - 1];
      BeginStoreReport(sender);
      TDateTime time = FreeStoreTime(sender, folder, FCreateTime);
      std::string database = work + StoreFileStem(sender, time) + ".ib";
      const std::string ref = SysdbaRef(database);
      PostStatus("Splittage Base : [Copie en Cours]");
      FSENDER = sender;
      FNODE = SenderToNodeId(sender);
      CopyMethod copyMethod = CopyMethod::kBytes;
      KernelCopyFile(FCOPY_IB, database, &copyMethod);
      GLog.Log("Splittage", "Copie",
               "Base " + sender + " copiée " + std::string(CopyMethodText(copyMethod)) + " : " + database,
               logInfo, true, 0, ltLocal);

      PostStatus("Splittage Base : [Parametrage Base " + sender + "]");
      StoreIdentity identity = MarkStoreDatabase(database, sender);
      if (identity.hasVersion) FVERSION = identity.version;

      int recup = Etape_RecupID(database);
      if (recup != 0) {
        DataMod().FreeInfFDManager(ref);
        // Generators still at the central values: shipping this database
        // would make the store hand out identifiers that others use.
        const std::string failure =
            "Récupération des ID : [ERREUR] " + std::to_string(recup) + " : " + RecupIDFailure();
        PostStatus(failure);
        NoteStoreFailure(failure);
        ++FnbError;
        ShellDeleteFiles(database);
        continue;
      }
      const std::string fault = StoreDatabaseFault(database, identity.ident);
      DataMod().FreeInfFDManager(ref);
      if (!fault.empty()) {
        const std::string status = "Contrôle de la base " + sender + " : [ERREUR] " + fault;
        GLog.Log("Splittage", "Contrôle", database + " : " + status, logError, true, 0, ltLocal);
        PostStatus(status);
        NoteStoreFailure(status);
        ++FnbError;
        ShellDeleteFiles(database);
        continue;
      }
      PostStatus("Contrôle de la base " + sender + " : [OK]");

      std::string info;
      std::string archive;
      const auto packStart = std::chrono::steady_clock::now();
      try {
        archive = PackIntoPlace(sender, folder, time, [&](TDateTime named) {
          // A new stamp renames the store database: its name is the entry's.
          const std::string renamed = work + StoreFileStem(sender, named) + ".ib";
          if (renamed != database) {
            std::filesystem::rename(database, renamed);
            database = renamed;
          }
          if (!info.empty()) ShellDeleteFiles(info);
          info = Create_Fichier_INF(database);
          return Etape_ZipFile(database, info, static_cast<int>(k));
        });
      } catch (...) {
        // Packing could not even start (the 7-Zip library cannot be loaded):
        // the store's files go before the error ends the step.
        ShellDeleteFiles(database);
        if (!info.empty()) ShellDeleteFiles(info);
        throw;
      }
      NoteStorePacked(archive, packStart);
      ShellDeleteFiles(database);
      if (!info.empty()) ShellDeleteFiles(info);
      // An empty name: packing failed, Etape_ZipFile has counted and reported
      // it, and there is nothing to ship.
      if (!archive.empty()) EtapeDepotFTP(archive);
    }
    EndPacking();
    std::error_code ignored;
    std::filesystem::remove(FCOPY_IB, ignored);
    PostStatus("Suppresion fichier temporaire : [OK]");
  } catch (const std::exception& e) {
    EndPacking();
    NoteStoreFailure(e.what(), "Splittage Base");
    PostStatus(std::string("Splittage Base : [ERREUR] ") + e.what());
    ++FnbError;
  }
}

}  // namespace kova
