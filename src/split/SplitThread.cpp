// The split thread: construction, reporting and the step sequence.
#include "platform/DiskSpace.h"
#include "platform/FilePath.h"
#include "platform/ProcessIo.h"
#include "split/uSplit.h"

#include <cerrno>

#include "archive/StorePacker.h"
#include "data/uDataMod.h"
#include "env/SymmetricDS.Commun.h"
#include "log/uLog.h"
#include "platform/Error.h"
#include "platform/Termination.h"
#include "runsafety/RunJournal.h"
#include "runsafety/RunTemporaries.h"
#include "runsafety/StoreNames.h"
#include "split/ArchiveRetention.h"
#include "split/RunWorkFolder.h"
#include "split/SharedScans.h"

namespace kova {

TSplitThread::TSplitThread(bool createSuspended, TStatusMessageCall aStatusCallBack,
                           TProgressMessageCall aProgressCallBack, TNotifyEvent aEvent, IUiBridge& bridge)
    : FStatusProc(std::move(aStatusCallBack)),
      FProgressProc(std::move(aProgressCallBack)),
      FOnTerminate(std::move(aEvent)),
      bridge_(bridge) {
  FFTP_Username = ReadAppIniString("FTP", "USERNAME");
  FFTP_Password = ReadAppIniString("FTP", "PASSWORD");
  FFTP_Host = ReadAppIniString("FTP", "HOST");
  FFTP_Port = ReadAppIniInteger("FTP", "Port");
  FFTP_TLS = ReadAppIniString("FTP", "TLS");
  FFTP_CAFile = ReadAppIniString("FTP", "CAFile");
  FCreateTime = Now();
  FDLC = FCreateTime + 1.0;
  if (!createSuspended) Start();
}

TSplitThread::~TSplitThread() {
  if (thread_.joinable()) thread_.join();
  if (!FRunTempDir.empty()) RemoveRunTemporary(FRunTempDir);
  if (!FRunWorkDir.empty()) RemoveRunWorkFolder(FRunWorkDir);
}

const std::string& TSplitThread::RunTempFolder() {
  if (FRunTempDir.empty()) FRunTempDir = MakePrivateTempFolder();
  return FRunTempDir;
}

void TSplitThread::Start() {
  if (started_) return;
  started_ = true;
  thread_ = std::thread([this] { ThreadBody(); });
}

void TSplitThread::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

void TSplitThread::ThreadBody() {
  Run();
  if (FOnTerminate) bridge_.RunOnUiThreadAndWait([this] { FOnTerminate(*this); });
}

void TSplitThread::Run() {
  int skipped = 0;
  FBytesAtStart = ProcessBytesWritten();
  try {
    // A program or library that anyone may change: nothing is started.
    Etape_Securite();
    // Nothing may run on a disk that cannot hold the copies; the run ends as
    // a failure, not as a success with no work done.
    if (FnbError == 0) DiskIsOK();
    if (FnbError == 0) {
      PostProgress(10);
      skipped = SkipUnusableStores();
      // Nothing is touched before every peer has answered.
      Etape_Preflight();
    }
    if (FnbError == 0 && !FCheckOnly) {
      Etape_Connexions();
      if (FnbError == 0) Etape_Creation_Noeuds_Mags();
      PostProgress(20);
      PostProgress(30);
      if (FnbError == 0 && FMode == SplitMode::kComplet) Etape_ShutDown_Copy();
      PostProgress(40);
      PostProgress(50);
      if (FnbError == 0 && FMode == SplitMode::kComplet) Etape_Script();
      PostProgress(60);
      if (FnbError == 0) {
        if (FMode == SplitMode::kComplet)
          Etape_SplitComplet();
        else if (FMode == SplitMode::kMini)
          Etape_MiniSplit();
      }
    }
  } catch (const std::exception& e) {
    // An error that escapes a step ends the run, counted, so the exit code says so.
    ++FnbError;
    NoteStoreFailure(e.what());
    PostStatus(std::string("Traitement : [ERREUR] ") + e.what());
  } catch (...) {
    ++FnbError;
    NoteStoreFailure("erreur inconnue");
    PostStatus("Traitement : [ERREUR] erreur inconnue");
  }
  FnbError += skipped;
  FStopStatus = FLastErrorStatus;
  EnsureCentralOnline();
  // A central database still shut down or locked keeps its journal for the
  // next run.
  RemoveRunJournal(FORIGINE_IB);
  LogStoreNodesState();
  if (!FCheckOnly) MakeRunReport();
  FListBases.clear();
  PostProgress(100);
}

std::string TSplitThread::sBases() const {
  std::string text;
  for (const auto& base : FListBases) text += base + "\n";
  return text;
}

void TSplitThread::set_sBases(const std::string& text) {
  FListBases.clear();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    FListBases.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

void TSplitThread::set_FtpSettings(const std::string& user, const std::string& password,
                                   const std::string& host, int port) {
  FFTP_Username = user;
  FFTP_Password = password;
  FFTP_Host = host;
  FFTP_Port = port;
}

void TSplitThread::set_FtpTls(const std::string& tls, const std::string& caFile) {
  FFTP_TLS = tls;
  FFTP_CAFile = caFile;
}

void TSplitThread::PostStatus(const std::string& text) {
  // Every step reports before it starts something: a program asked to end
  // starts nothing more.
  StopHereIfEnding();
  MutexLock lock(FStatusLock);
  NoteStatus(text);
  PublishReport();
  FStatus = text;
  if (FStatusProc) bridge_.RunOnUiThreadAndWait([this] { SyncStatus(); });
}

void TSplitThread::PostProgress(int position) {
  FProgress = position;
  if (FProgressProc) bridge_.RunOnUiThreadAndWait([this] { SyncProgress(); });
}

void TSplitThread::SyncStatus() {
  if (FStatusProc) FStatusProc(FStatus);
}

void TSplitThread::SyncProgress() {
  if (FProgressProc) FProgressProc(FProgress);
}

int TSplitThread::SkipUnusableStores() {
  std::vector<std::string> usable;
  int skipped = 0;
  for (const std::string& sender : FListBases) {
    if (IsUsableStoreName(sender)) {
      usable.push_back(sender);
      continue;
    }
    ++skipped;
    const std::string status =
        "Magasin " + QuotedStoreName(sender) + " : [ERREUR] nom inutilisable, magasin ignoré";
    GLog.Log("Splittage", "Magasins", status, logError, true, 0, ltLocal);
    FReport.BeginStore(QuotedStoreName(sender)).result = "non expédié (nom inutilisable, magasin ignoré)";
    PostStatus(status);
  }
  FListBases = std::move(usable);
  return skipped;
}

bool TSplitThread::DiskIsOK() {
  long long freeBytes = -1;
  long long size = -1;
  try {
    // Only an absolute path names a file system we can measure.
    if (FORIGINE_IB.empty() || FORIGINE_IB[0] != '/')
      throw Error("chemin de base non absolu : " + FORIGINE_IB);
    std::string folder = FolderOf(FORIGINE_IB);
    freeBytes = FreeDiskBytes(folder);
    size = GetFileSize64(FORIGINE_IB);
    // The run's archives join the kept ones beside the central database
    // (ArchiveRetention.h): as much room as the last run's took.
    const auto kept =
        FMode == SplitMode::kComplet ? DossierArchives(folder, FListBases) : std::vector<RunArchives>{};
    const long long archives = kept.empty() ? 0 : kept.front().bytes;
    if (size >= 0 && 3 * size + archives < freeBytes) return true;
    if (size < 0) throw Error("taille de la base illisible : " + FORIGINE_IB);
    PostStatus("Contrôle de l'espace disque : [ERREUR] Espace disque insuffisant (libre : " +
               std::to_string(freeBytes) + " octets, base : " + std::to_string(size) + " octets" +
               (archives > 0 ? ", archives de la dernière exécution : " + std::to_string(archives) + " octets"
                             : "") +
               ", il faut plus de " + std::to_string(3 * size + archives) + " octets)");
  } catch (const std::exception& e) {
    PostStatus(std::string("Contrôle de l'espace disque : [ERREUR] ") + e.what());
  }
  ++FnbError;
  return false;
}

void TSplitThread::Etape_Connexions() {
  // The count only informs the operator: it is posted whatever happens, and
  // an error then goes on to end the run.
  int count = 0;
  try {
    auto connection = DataMod().getNewConnexion(SysdbaRef(FORIGINE_IB));
    auto query = DataMod().getNewQuery(*connection);
    query->SQL.Add(TDataMod::kAttachmentsSQL);
    query->Open();
    while (!query->Eof()) {
      ++count;
      query->Next();
    }
  } catch (...) {
    PostStatus("Connexions sur la base de données : " + std::to_string(count));
    throw;
  }
  PostStatus("Connexions sur la base de données : " + std::to_string(count));
}

}  // namespace kova
