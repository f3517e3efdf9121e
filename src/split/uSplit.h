// TSplitThread: the worker that performs one split run.
//
// The run controller creates it suspended, fills its properties, and starts
// it. Execute runs the steps in a fixed order, each guarded by the error count
// and the mode. The thread never touches the window: status texts and progress
// positions are handed to the two callbacks on the window's thread through an
// IUiBridge, and the caller waits until they have run. The end-of-run event
// runs on the window's thread the same way, after Execute.
//
// Ownership: the run controller owns the object and destroys it after the
// end-of-run event has returned (destruction joins the thread). Each step
// method runs on the split thread only.
//
// How a step fails. One rule: whoever posts a step's "[ERREUR]" status line
// counts that failure, once; Run skips the later run-wide steps once the
// count is not 0 (the per-store steps go on with the next store).
//
//   step                       fails by                        posts & counts      the run then
//   Etape_Securite             its refusals                    itself              ends (no step runs)
//   DiskIsOK                   returns false                   itself              ends
//   Etape_Preflight            its failed checks (Preflight.h) itself, one each    ends; nothing touched
//   SkipUnusableStores         takes the store out             itself (counted     goes on without it
//                                                              by Run at the end)
//   Etape_Connexions           throws (posts the count first)  Run: "Traitement"   ends
//   Etape_Creation_Noeuds_Mags its failures                    itself              ends after the step
//   Etape_ShutDown_Copy        its failures                    itself              ends; central back online
//   Etape_Script               its failures                    itself              ends; central back online
//   Etape_SplitComplet         per store, or throws for all    itself              next store / ends
//     Etape_RecupID            returns a code (RecupIDFailure) Etape_SplitComplet  next store, not shipped
//     Etape_ZipFile            returns ""                      itself              next store, not shipped
//       (its read-back test included, ArchiveNeedsReadBack, but in a complete split)
//     PackIntoPlace            returns "" (archive not moved)  itself              next store, not shipped
//     ShipArchives             its read-back, its move         itself              next store, not shipped
//     EtapeDepotFTP            its failures                    itself              next store
//   Etape_MiniSplit            per store, or throws            itself / Run        next store / ends
//
// An exception that escapes a step is the step's failure: Run posts
// "Traitement : [ERREUR] ..." and counts it. The exit code is 8 whenever the
// count is not 0 at the end.
#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "env/SymmetricDS.Commun.h"
#include "env/UWMI.h"
#include "platform/DelphiDateTime.h"
#include "platform/Mutex.h"
#include "platform/UiBridge.h"
#include "split/RunOutcome.h"
#include "split/RunReport.h"

namespace kova {

class TFDQuery;
class SymTables;
class RecupScanQuery;
class IniFile;
class SharedScans;

using TStatusMessageCall = std::function<void(const std::string& info)>;
using TProgressMessageCall = std::function<void(int position)>;
class TSplitThread;
class StoresAhead;
class FtpClient;
struct PreparedStore;
struct UploadJob;
struct UplinkTimes;
class UploadQueue;
struct PreflightResult;
namespace archive {
struct ArchiveEntry;
class StorePacker;
}  // namespace archive
struct RunJournal;
using TNotifyEvent = std::function<void(TSplitThread& sender)>;

// The status line of the packing of store `numero` of `total`: "Compression
// fichier %d/%d : " and `state`.
std::string CompressionStatus(int numero, int total, const char* state);
// How the shutdown and copy step takes its consistent copy of the central
// database (setting Database/CopyMode): shut down with gfix for the copy
// ("shutdown"), or copied under a backup lock while it stays online
// ("backuplock", BackupLock.h).
enum class DatabaseCopyMode { kShutdown, kBackupLock };
// "shutdown" or "backuplock" (exactly, in any letter case); false otherwise.
bool ParseCopyMode(const std::string& text, DatabaseCopyMode& mode);

// An archive's deposit half made (TSplitThread::SendPart): every byte of it
// on the FTP server under its part name, which the stores do not fetch.
struct SentPart {
  std::string remoteName;  // the archive's name, once the part takes it
  std::string partName;
  int64_t sent = 0;                   // the bytes sent
  std::unique_ptr<FtpClient> client;  // its connection; none while the part waits
  SentPart();
  SentPart(SentPart&&) noexcept;
  SentPart& operator=(SentPart&&) noexcept;
  ~SentPart();
};

class TSplitThread {
 public:
  // `bridge` runs the callbacks and the end-of-run event on the window's
  // thread; it must outlive the thread. The FTP settings are read here.
  TSplitThread(bool createSuspended, TStatusMessageCall aStatusCallBack,
               TProgressMessageCall aProgressCallBack, TNotifyEvent aEvent, IUiBridge& bridge);
  virtual ~TSplitThread();
  TSplitThread(const TSplitThread&) = delete;
  TSplitThread& operator=(const TSplitThread&) = delete;

  // Starts a thread created suspended. Called once.
  void Start();
  // Waits for the thread's end (the end-of-run event has then returned).
  void WaitFor();
  // Runs the step sequence on the calling thread (what Start runs).
  void Run();

  // Properties.
  TDateTime CreateTime() const { return FCreateTime; }
  TDateTime DLC() const { return FDLC; }
  const std::string& sORIGINE_IB() const { return FORIGINE_IB; }
  void set_sORIGINE_IB(const std::string& v) { FORIGINE_IB = v; }
  const std::string& sCOPY_IB() const { return FCOPY_IB; }
  void set_sCOPY_IB(const std::string& v) { FCOPY_IB = v; }
  const std::string& sScriptFile() const { return FScriptFile; }
  void set_sScriptFile(const std::string& v) { FScriptFile = v; }
  // The store list as text, one entry per line; writing refills it.
  std::string sBases() const;
  void set_sBases(const std::string& text);
  const std::vector<std::string>& ListBases() const { return FListBases; }
  const TSYMDSInfos& SYMDSInfos() const { return FSYMDSInfos; }
  void set_SYMDSInfos(const TSYMDSInfos& v) { FSYMDSInfos = v; }
  const std::string& Engine() const { return FEngine; }
  void set_Engine(const std::string& v) { FEngine = v; }
  const std::string& NOMPOURNOUS() const { return FNOMPOURNOUS; }
  void set_NOMPOURNOUS(const std::string& v) { FNOMPOURNOUS = v; }
  bool bForceRecreate() const { return FForceRecreate; }
  void set_bForceRecreate(bool v) { FForceRecreate = v; }
  bool bTriggerDiff() const { return FTriggerDiff; }
  void set_bTriggerDiff(bool v) { FTriggerDiff = v; }
  SplitMode Mode() const { return FMode; }
  void set_Mode(SplitMode v) { FMode = v; }
  DatabaseCopyMode CopyMode() const { return FCopyMode; }
  void set_CopyMode(DatabaseCopyMode v) { FCopyMode = v; }
  // When the run began, for the report's duration (default: the thread's
  // construction).
  void set_RunStart(std::chrono::steady_clock::time_point v) { FRunStart = v; }
  // Only the checks: Run stops after the preflight ("kovasplit --check").
  bool CheckOnly() const { return FCheckOnly; }
  void set_CheckOnly(bool v) { FCheckOnly = v; }
  int NbError() const { return FnbError; }
  void set_NbError(int v) { FnbError = v; }
  // One more counted error (any thread).
  void CountError() { ++FnbError; }
  const std::string& Status() const { return FStatus; }
  int Progress() const { return FProgress; }

  // The FTP settings (section "FTP" of the settings file).
  const std::string& FTP_Username() const { return FFTP_Username; }
  const std::string& FTP_Password() const { return FFTP_Password; }
  const std::string& FTP_Host() const { return FFTP_Host; }
  int FTP_Port() const { return FFTP_Port; }
  void set_FtpSettings(const std::string& user, const std::string& password, const std::string& host,
                       int port);
  // "TLS" ("none" or "explicit", see net/FtpClient.h) and "CAFile".
  const std::string& FTP_TLS() const { return FFTP_TLS; }
  const std::string& FTP_CAFile() const { return FFTP_CAFile; }
  void set_FtpTls(const std::string& tls, const std::string& caFile);

  // Reporting, used by every step: store the value, then run the callback on
  // the window's thread and wait. Status lines of the store pipeline's
  // threads are posted one at a time.
  void PostStatus(const std::string& text);
  void PostProgress(int position);

  // The disk check: three times the database size, plus in mode complet what
  // the last run's archives of these stores take (ArchiveRetention.h),
  // strictly below the free space of its file system. Any error gives false, with its status line
  // and one counted error.
  bool DiskIsOK();

  // Takes out of the store list every sender that cannot name a file or
  // pass as an argument (IsUsableStoreName), each with a status line naming
  // it; returns how many. Run counts them as errors once the steps are over,
  // so that the other stores go on.
  int SkipUnusableStores();

  // The run's private folder (mode 0700, in the temporary folder, made on
  // first use), ending with "/"; removed with the thread. Throws kova::Error
  // when it cannot be made.
  const std::string& RunTempFolder();

  // The run's own folder (RunWorkFolder.h), ending with "/": prepared on
  // first use (by the run controller, before the thread starts), removed
  // with the thread. Throws kova::Error when it cannot be prepared.
  const std::string& RunWorkFolder();

  // Steps, called by Run in order.
  // What the run trusts, before anything else: warns (status line and log)
  // when the settings file that holds passwords is readable by other accounts
  // or the archives' password is the published one; refuses, with a counted
  // error, a program or library of the run that every account may change,
  // and warns when its group may. (Etape_Securite.cpp)
  virtual void Etape_Securite();
  // Every peer and file the run needs, checked before anything is touched
  // (Preflight.h): one status line per check; each failed check is one
  // counted error, and a last line names the first. (Preflight.cpp)
  virtual void Etape_Preflight();
  virtual void Etape_Connexions();
  virtual void Etape_Creation_Noeuds_Mags();
  virtual void Etape_ShutDown_Copy();
  virtual void Etape_Script();
  virtual void Etape_SplitComplet();
  virtual void Etape_MiniSplit();

  // Brings the central database back online when the shutdown and copy step
  // shut it down and no restart has run since (a run that ended with an error
  // in between), and ends the backup lock the step could not end; posts the
  // outcome. Run calls it before it ends. Never throws. (CentralGuard.cpp)
  void EnsureCentralOnline() noexcept;
  // The time the central database has spent shut down by this run so far,
  // in seconds. (CentralGuard.cpp)
  double OfflineSeconds() const;

  // The run report (RunReport.h): made by Run at its end, and logged there.
  const std::vector<std::string>& ReportLines() const { return FReportLines; }
  const RunReport& Report() const { return FReport; }

  // Writes to the log, once per run, for each store whose node the
  // registration step handled, the state of that node at the central
  // database: SYNC_ENABLED, registration open, incoming batches left. No
  // later step changes that state, so the complete split reads it as soon as
  // every store is packed, while the last archives are still on the link;
  // Run calls it before it ends when nothing has read it yet. Never throws.
  // (Etape_Creation_Noeuds_Mags.cpp)
  void LogStoreNodesState() noexcept;
  // The central database's migration state, which the end-of-run event
  // labels the log with (TDataMod::Get_Infos_Passage_ODRIM2KOVA). A complete
  // split leaves it as it found it and reads it while the last archives are
  // on the link; empty when nothing read it (the other modes) or when it
  // could not be read: the event reads it then, and reports a failure.
  const std::optional<TInfosOdrimKOVA>& MigrationState() const { return FMigrationState; }

  // Operations used by the steps.
  // Writes "<aFile without extension>.inf"; returns its path.
  std::string Create_Fichier_INF(const std::string& aFile);
  // Identifier recovery of a store database; 0 on success, else the code,
  // whose reason is then RecupIDFailure().
  int Etape_RecupID(const std::string& aFile);
  const std::string& RecupIDFailure() const { return FRecupIDFailure; }
  // Packs the store database and its information file into
  // "<aFileName without extension>.split", beside it (in the run's folder
  // during a run). Returns the archive's path, or an empty text when packing
  // failed (the error is counted and the incomplete archive removed), in
  // which case the caller must not ship it. Packs with the run's packer
  // (archive/StorePacker.h), whichever the settings chose.
  std::string Etape_ZipFile(const std::string& aFileName, const std::string& aSplitInfoFile, int numero);
  // Whether the archive about to be packed is read back before it ships
  // (StorePacker::NeedsReadBack; a failed test is a failed packing): every
  // archive with Archive/VerifyFull=1, else each one until an archive of
  // this run has passed. (StorePacking.cpp)
  bool ArchiveNeedsReadBack() const;
  std::string MiniZipFile(const std::string& aSplitInfoFile, int numero);
  std::string Etape_MiniSplitZipFile(const std::string& aSplitInfoFile, int numero);
  // Uploads the archive into the dossier's FTP folder; on failure the error
  // count is one higher and the status holds the message. The archive is
  // sent under a part name the stores do not fetch; `beforeRename`, when
  // given, is asked once every byte is on the server, before the part file
  // takes the archive's name: false (it has reported and counted why) and
  // the part file is deleted, the archive not shipped, nothing more counted.
  void EtapeDepotFTP(const std::string& a7ZFile, const std::function<bool()>& beforeRename = {});
  // EtapeDepotFTP in its two halves, for an upload thread that sends the
  // next archives while an earlier one waits for its read-back. SendPart
  // posts "Dépot FTP [En Cours]" and sends the archive under its part name,
  // its size on the server checked: nothing when that failed (reported,
  // counted, the part deleted). PlacePart gives the part the archive's name
  // when `ship` (a failure reported and counted, the part deleted), else
  // deletes it (the caller has reported why); it connects again when the
  // part has no connection.
  std::optional<SentPart> SendPart(const std::string& a7ZFile);
  void PlacePart(SentPart& part, bool ship);

  // The run's packer in a complete split (StorePacking.cpp). Before the
  // first store: makes the packer the settings choose (their warnings in
  // the log); when it uses the working copy (the blocks), sweeps it
  // ("Balayage de la copie") and has the packer prepare from it, posting
  // "Compression de la base commune : NN %"; when that fails, the packer
  // packs each store through the library, and the log says why.
  // `afterSweep` runs once the working copy is what the stores are made
  // from (swept, or as it is when the packer does not use it), before its
  // compression: the stores may be made from then on. Throws kova::Error
  // only when the working copy's forced writes, lifted for its sweep, could
  // not be given back (its stores would not ship as the central database is).
  void PreparePacking(const std::function<void()>& afterSweep = {});
  // Lets go of what the packer prepared (the working copy's compressed
  // blocks). Never throws.
  void EndPacking() noexcept;
  // The store whose report entry the calling thread's notes go to: set by
  // the store pipeline's threads while they work on one store (an index of
  // Report().Stores()); elsewhere the last store begun. (RunReport.cpp)
  class ReportedStore {
   public:
    explicit ReportedStore(std::size_t index);
    ~ReportedStore();
    ReportedStore(const ReportedStore&) = delete;
    ReportedStore& operator=(const ReportedStore&) = delete;

   private:
    long previous_;
  };
  // The calling thread's store's report entry (RunReport.cpp): the archive made by a
  // packing begun at `start` (empty: packing failed); the upload's outcome;
  // why the store is not shipped, unless an outcome is recorded already.
  void NoteStorePacked(const std::string& archive, std::chrono::steady_clock::time_point start);
  // A failure's step is read from `why` ("<step> : [ERREUR] <message>"),
  // else it is `step`.
  void NoteStoreResult(const std::string& result, bool shipped);
  void NoteStoreFailure(const std::string& why, const std::string& step = "Traitement");
  // The run's report, with what the run controller adds before writing it
  // as JSON (the exit code, times, files left behind).
  RunReport& Report() { return FReport; }

 protected:
  void ThreadBody();
  // The 7-Zip library's test of a finished archive (archive::ReadBackArchive;
  // throws what it found), on a read-back's thread. Virtual for the tests.
  virtual void ReadBack(const std::string& archive);

  // Members fall in three groups, by who may touch them when. No lock guards
  // them: the thread's start and end and the hand-over to the window's
  // thread (RunOnUiThreadAndWait, where the writer waits) order every access.

  // --- Set before Start: by the constructor or the run controller (the
  // set_ properties); only read once the thread runs. ---
  TDateTime FCreateTime = 0;
  TDateTime FDLC = 0;
  bool FForceRecreate = false;
  SplitMode FMode = SplitMode::kComplet;
  bool FTriggerDiff = false;
  std::string FEngine;
  std::vector<std::string> FListBases;  // SkipUnusableStores takes stores out on the split thread
  std::string FNOMPOURNOUS;
  std::string FORIGINE_IB;
  std::string FCOPY_IB;
  std::string FScriptFile;
  TSYMDSInfos FSYMDSInfos;
  TStatusMessageCall FStatusProc;
  TProgressMessageCall FProgressProc;
  std::string FFTP_Username;
  std::string FFTP_Password;
  std::string FFTP_Host;
  int FFTP_Port = 0;
  std::string FFTP_TLS;
  std::string FFTP_CAFile;
  DatabaseCopyMode FCopyMode = DatabaseCopyMode::kShutdown;
  std::chrono::steady_clock::time_point FRunStart = std::chrono::steady_clock::now();
  bool FCheckOnly = false;
  // RunWorkFolder: prepared by the run controller (or on the split thread's
  // first use when the controller did not); empty until then.
  std::string FRunWorkDir;

  // --- Read by the window's thread: written by the split thread, read by
  // the window's thread while the writer waits in RunOnUiThreadAndWait
  // (FStatus, FProgress), or in the end-of-run event, once the steps are
  // over (the error count and the report). ---
  int FProgress = 0;
  std::string FStatus;
  std::atomic<int> FnbError{0};
  // Guards FReport while the store pipeline's threads run (the split thread,
  // the thread that makes stores ahead, the upload thread); taken after
  // FStatusLock when both are.
  Mutex FReportLock;
  RunReport FReport;
  // Posts one status line at a time (PostStatus).
  Mutex FStatusLock;
  std::vector<std::string> FReportLines;

  // --- Split thread only. ---
  std::string FSENDER;
  std::string FNODE;
  std::string FVERSION;
  std::string FRecupIDFailure;  // why the last Etape_RecupID failed
  // The recovery's scans shared by the stores of a complete split: set by
  // the thread that makes the stores, for the time it makes them; none
  // otherwise (each recovery then scans alone).
  std::unique_ptr<SharedScans> FSharedScans;
  // Set once gfix has shut the central database down (or it refuses
  // attachments after a failed gfix); cleared once a restart of it has run
  // (Etape_Script or EnsureCentralOnline).
  bool FCentralShutDown = false;
  // The run's packer: made by PreparePacking, or by the first packing from
  // the settings.
  std::unique_ptr<archive::StorePacker> FPacker;
  // Set once the backup lock of the central database has begun; cleared once
  // it has been ended (the step, or EnsureCentralOnline).
  bool FCentralLocked = false;
  // The central database's offline time: since when it is shut down (from
  // the start of gfix -shut), and the time spent offline before.
  std::optional<std::chrono::steady_clock::time_point> FOfflineSince;
  std::chrono::steady_clock::duration FOffline{0};
  // ProcessBytesWritten when the run began, and when the current store's
  // report began (BeginStoreReport; -1: not known, or a complete split,
  // whose stores' bytes their threads note).
  long long FBytesAtStart = -1;
  long long FBytesAtStoreStart = -1;
  std::string FRunTempDir;  // RunTempFolder, empty until made
  // Set once the node registration step has got past its load check and may
  // have changed the stores' nodes.
  bool FNodesRegistered = false;
  // Set once LogStoreNodesState has read the nodes' state (or failed to).
  bool FNodesStateLogged = false;
  std::optional<TInfosOdrimKOVA> FMigrationState;  // see MigrationState
  // Set once a backup lock of the central database has begun.
  bool FBackupLockBegun = false;
  // The last "[ERREUR]" status line posted (by any thread), and the one that stood when the
  // steps were over (what stopped the run, for the report).
  std::string FLastErrorStatus;
  std::string FStopStatus;

 private:
  void SyncStatus();
  // Keeps the last "[ERREUR]" status line. (RunReport.cpp)
  void NoteStatus(const std::string& text);
  void SyncProgress();
  // The time of a store's file names: the first second from `from` on whose
  // archive is free in `folder` (FreeArchiveTime); a time other than the
  // run's own is posted and logged. Throws kova::Error. (RunWorkFolder.cpp)
  TDateTime FreeStoreTime(const std::string& sender, const std::string& folder, TDateTime from);
  // One store's archive into its final `folder`: `pack(time)` packs the
  // store's files named with `time`'s stamp in the run's folder and returns
  // the archive ("" when packing failed, counted); the archive is moved into
  // `folder` without replacing any file (MoveFileIfFree). When another run's
  // archive has taken the name meanwhile, `time` becomes the next free
  // second and `pack` runs again. Returns the archive's final path, or ""
  // when packing failed or the archive could not be moved ("Archive <name> :
  // [ERREUR] <reason>", counted here). `hold`: the archive stays in the
  // run's folder, and its path there is returned, once its final name is
  // seen free; the caller moves it later (MoveFileIfFree). (RunWorkFolder.cpp)
  std::string PackIntoPlace(const std::string& sender, const std::string& folder, TDateTime& time,
                            const std::function<std::string(TDateTime)>& pack, bool hold = false);
  // The run's packer, made from the settings when none is yet.
  archive::StorePacker& Packer();
  // Packs store `numero`'s `files` into `archive` with the run's packer and
  // posts its status line; returns `archive`, or "" when packing failed
  // (logged and counted here). A packer that cannot start throws.
  // (StorePacking.cpp)
  std::string PackStore(const std::vector<archive::ArchiveEntry>& files, const std::string& archive,
                        int numero);
  void SweepWorkingCopy();
  // Posts "Copie de la base..." and copies the central database to the
  // working copy, making its folder when missing. Throws kova::Error.
  void CopyToWorkingCopy();
  // Etape_ShutDown_Copy in the copy mode "backuplock" (CopyUnderBackupLock.cpp).
  void CopyUnderBackupLock();
  // Ends the backup lock of the central database and posts "Déverrouillage
  // de la base : [OK]" or "[ERREUR] ..."; false when it is still locked.
  bool EndCentralBackupLock();
  // The central database's offline time begins or ends. (CentralGuard.cpp)
  void CentralWentOffline();
  void CentralBackOnline();
  // Etape_Preflight's checks of a run with stores (FTP, range file,
  // replication service, senders), and its end: the failures counted, the
  // line naming the first. (Preflight.cpp)
  void PreflightStores(bool attached, const std::vector<std::pair<std::string, std::string>>& catalogue,
                       const std::function<bool(PreflightResult)>& post);
  void CountPreflightFailures(const std::vector<PreflightResult>& results);
  // Builds, logs and keeps the run report. Never throws. (RunReport.cpp)
  void MakeRunReport() noexcept;
  // What the report says of the run besides its stores, so far; the stores
  // of the list the run has not begun. (RunReport.cpp)
  void FillRunFacts(RunFacts& facts) const;
  std::vector<std::string> StoresNotReached() const;
  // Hands a copy of the report so far to the termination thread
  // (PublishRunReport), for a run that a signal ends. Never throws.
  // (RunReport.cpp)
  void PublishReport() noexcept;
  // Begins the report of store `sender`, once the bytes written for the
  // store before it are noted (EndStoreBytes). (RunReport.cpp)
  StoreReport& BeginStoreReport(const std::string& sender);
  // Begins the report of a store of the pipeline, whose bytes its threads
  // note (NoteStoreBytes); returns its index. (RunReport.cpp)
  std::size_t BeginPipelineStore(const std::string& sender);
  // Notes and logs the bytes written for the calling thread's store.
  void NoteStoreBytes(long long bytes);
  // The complete split's store pipeline (Etape_SplitComplet.cpp): makes
  // every store's database, in list order, handing each over to `ahead`;
  // runs on its own thread. A failure of one store is reported and counted
  // here; an error that concerns every store goes to `ahead` (Fail).
  void MakeStoresAhead(StoresAhead& ahead, const std::string& workingCopy);
  // The identifier recovery's scans shared by the stores (SharedScans.h),
  // answered on the first store database (`database`, in its read-only
  // transaction), whose generators are `names`; `listQuery` reads the
  // catalogue. (Etape_RecupID.cpp)
  void ShareScans(TFDQuery& listQuery, RecupScanQuery& database, const std::vector<std::string>& names,
                  const IniFile& ini);
  // One store's database made from the working copy; false when the store
  // failed (reported, counted, its database deleted).
  bool MakeStore(PreparedStore& store, const std::string& workingCopy);
  // Packs a store taken from the pipeline; its archive, held in the run's
  // folder, or "" when it is not to be shipped. A packed archive is handed
  // to `ship` first, then the store's database and information file go.
  std::string PackPreparedStore(PreparedStore& store, int numero,
                                const std::function<void(const std::string& archive)>& ship);
  // The upload thread of a complete split (Etape_SplitComplet.cpp): ships
  // the archives of `queue` in its order. An archive is sent under its part
  // name; while it is read back by the 7-Zip library (when that is owed: the
  // run's first, every one with `verifyFull`, or the next after one that
  // failed), the next archives are sent too, and wait. Each one, once its
  // verdict is known, is forced to the disk, moved into its place and then
  // given its name on the server. An archive that fails any of it is not
  // shipped, and nothing of it stays under a name the stores fetch. The
  // queue is told while an archive is on the link (UploadQueue::Sending);
  // `uplink` gets the link's times.
  void ShipArchives(UploadQueue& queue, bool verifyFull, UplinkTimes& uplink);
  // A new connection to the FTP server of the settings (EtapeDepotFTP.cpp).
  std::unique_ptr<FtpClient> NewFtpClient() const;
  // A deposit that failed: counted, its outcome in the store's report, the
  // message posted and logged without the password (EtapeDepotFTP.cpp).
  void DepositFailed(const std::exception& e);
  // Notes in the current store's report the bytes written since it began, and
  // logs them. (RunReport.cpp)
  void EndStoreBytes();
  // The central engine's load settings: false (status posted, error counted)
  // when a store's registration would overwrite the central database or they
  // cannot be read; a warning status when every store will get a full load.
  bool LoadSettingsAllowRegistration(TFDQuery& query, const SymTables& tables);

  // Set before Start (the constructor).
  TNotifyEvent FOnTerminate;
  IUiBridge& bridge_;
  // The caller's thread only (Start, WaitFor, the destructor).
  std::thread thread_;
  bool started_ = false;
};

// The journal of the run `thread` performs (runsafety/RunJournal.h), owned by
// this process, with the identity of its central database when its header
// can be read. (CentralGuard.cpp)
RunJournal RunJournalOf(const TSplitThread& thread);

}  // namespace kova
