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
//
// The stores' work overlaps, in three threads:
//   - a thread makes the stores' databases in list order (copy, marking,
//     identifier recovery, check: they need only the swept working copy),
//     from the end of the sweep on, while the working copy is compressed, as
//     far ahead as the disk budget allows (StoresAhead.h);
//   - the split thread packs each store from its database and the blocks, in
//     list order, one store ahead of an upload on the link, further while
//     the link waits for the first archive's read-back; each archive is
//     forced to the disk from the moment it is packed (FlushQueue);
//   - an upload thread ships the archives, one upload at a time, in list
//     order, while the next stores are packed (UploadQueue.h,
//     ShipArchives). An archive waits in the run's folder until it is read
//     back by the 7-Zip library, when that is owed (the run's first, or each
//     one with Archive/VerifyFull=1), and forced to the disk; only then does
//     it take its place beside the central database and its name on the FTP
//     server. Its read-back runs while it is sent under its part name, which
//     the stores do not fetch, and while the next archives are sent under
//     theirs: the link never waits for the test, and on a fast link the
//     others only have to be renamed once it has passed. An archive that
//     fails it is deleted, its part file too, and the next archive is read
//     back in turn before it takes its name.
// A store's status lines keep their order; lines of two stores interleave
// only where their work overlaps. The report keeps the list's order: each
// store's entry is begun when its database is made.
#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "archive/StorePacker.h"
#include "data/ReplicationSeeding.h"
#include "data/uDataMod.h"
#include "env/SymmetricDS.Commun.h"
#include "log/uLog.h"
#include "net/FtpClient.h"
#include "platform/AtomicFile.h"
#include "platform/DelphiDateTime.h"
#include "platform/DiskSpace.h"
#include "platform/FileCopy.h"
#include "platform/FileExtents.h"
#include "platform/FilePath.h"
#include "platform/ProcessIo.h"
#include "split/RunWorkFolder.h"
#include "split/SharedScans.h"
#include "split/StoresAhead.h"
#include "split/UploadQueue.h"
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

using Clock = std::chrono::steady_clock;

long long MillisecondsSince(Clock::time_point start, Clock::time_point end = Clock::now()) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count();
}

// What the calling thread has written since it had written `before`
// (ThreadBytesWritten); -1 when either is not known.
long long ThreadBytesSince(long long before) {
  const long long now = ThreadBytesWritten();
  return before >= 0 && now >= before ? now - before : -1;
}

void LogDurations(const std::string& text) {
  GLog.Log("Splittage", "Durées", text, logInfo, true, 0, ltLocal);
}

// What a store database takes on disk of its own: after a copy by
// reference, the blocks it no longer shares with the working copy; else
// (or when the file system does not tell) its whole size.
std::uint64_t OwnBytes(const std::string& database, CopyMethod method) {
  const int64_t size = GetFileSize64(database);
  const std::uint64_t whole = size > 0 ? static_cast<std::uint64_t>(size) : 0;
  if (method != CopyMethod::kReference) return whole;
  try {
    std::uint64_t own = 0;
    for (const FileExtent& extent : ReadFileExtents(database))
      if (!extent.shared) own += extent.length;
    return own;
  } catch (const std::exception&) {
    return whole;
  }
}

}  // namespace

void TSplitThread::MakeStoresAhead(StoresAhead& ahead, const std::string& workingCopy) {
  try {
    // A plain copy's size, until a store shows what it takes of its own.
    const int64_t size = GetFileSize64(workingCopy);
    std::uint64_t estimate = size > 0 ? static_cast<std::uint64_t>(size) : 0;
    bool measured = false;
    FSharedScans = std::make_unique<SharedScans>();
    for (std::size_t k = 0; k < FListBases.size(); ++k) {
      if (!ahead.WaitForRoom(estimate)) break;
      PreparedStore store;
      store.index = k;
      store.sender = FListBases[k];
      if (!MakeStore(store, workingCopy)) continue;
      estimate = measured ? std::max(estimate, store.ownBytes) : store.ownBytes;
      measured = true;
      ahead.Put(std::move(store));
    }
    FSharedScans.reset();
    ahead.Finish();
  } catch (...) {
    FSharedScans.reset();
    ahead.Fail(std::current_exception());
  }
}

bool TSplitThread::MakeStore(PreparedStore& store, const std::string& workingCopy) {
  const std::string& sender = store.sender;
  store.reportIndex = BeginPipelineStore(sender);
  const ReportedStore reported(store.reportIndex);
  const long long bytesBefore = ThreadBytesWritten();
  const auto started = Clock::now();
  store.time = FreeStoreTime(sender, FolderOf(FCOPY_IB), FCreateTime);
  store.database = RunWorkFolder() + StoreFileStem(sender, store.time) + ".ib";
  const std::string& database = store.database;
  const std::string ref = SysdbaRef(database);
  try {
    PostStatus("Splittage Base : [Copie en Cours]");
    CopyMethod copyMethod = CopyMethod::kBytes;
    KernelCopyFile(workingCopy, database, &copyMethod);
    GLog.Log("Splittage", "Copie",
             "Base " + sender + " copiée " + std::string(CopyMethodText(copyMethod)) + " : " + database,
             logInfo, true, 0, ltLocal);
    const auto copied = Clock::now();

    PostStatus("Splittage Base : [Parametrage Base " + sender + "]");
    StoreIdentity identity = MarkStoreDatabase(database, sender);
    store.hasVersion = identity.hasVersion;
    store.version = identity.version;
    const auto marked = Clock::now();

    // The store alone fails: its error posted, reported and counted, its
    // database gone.
    const auto dropStore = [&](const std::string& status) {
      PostStatus(status);
      NoteStoreFailure(status);
      NoteStoreBytes(ThreadBytesSince(bytesBefore));
      ++FnbError;
      ShellDeleteFiles(database);
      return false;
    };
    int recup = Etape_RecupID(database);
    const auto recovered = Clock::now();
    if (recup != 0) {
      DataMod().FreeInfFDManager(ref);
      // Generators still at the central values: shipping this database
      // would make the store hand out identifiers that others use.
      return dropStore("Récupération des ID : [ERREUR] " + std::to_string(recup) + " : " + RecupIDFailure());
    }
    const std::string fault = StoreDatabaseFault(database, identity.ident);
    DataMod().FreeInfFDManager(ref);
    if (!fault.empty()) {
      const std::string status = "Contrôle de la base " + sender + " : [ERREUR] " + fault;
      GLog.Log("Splittage", "Contrôle", database + " : " + status, logError, true, 0, ltLocal);
      return dropStore(status);
    }
    PostStatus("Contrôle de la base " + sender + " : [OK]");
    store.ownBytes = OwnBytes(database, copyMethod);
    store.bytesWritten = ThreadBytesSince(bytesBefore);
    const auto checked = Clock::now();
    LogDurations("Magasin " + sender + " : préparé en " +
                 std::to_string(MillisecondsSince(started, checked)) + " ms (copie " +
                 std::to_string(MillisecondsSince(started, copied)) + " ms, paramétrage " +
                 std::to_string(MillisecondsSince(copied, marked)) + " ms, récupération des ID " +
                 std::to_string(MillisecondsSince(marked, recovered)) + " ms, contrôle " +
                 std::to_string(MillisecondsSince(recovered, checked)) + " ms)");
    return true;
  } catch (const std::exception& e) {
    // An error that is not the store's alone (a full disk, the database
    // server gone): the store's files go, and the error ends the making of
    // stores.
    DataMod().FreeInfFDManager(ref);
    ShellDeleteFiles(database);
    NoteStoreFailure(e.what(), "Splittage Base");
    NoteStoreBytes(ThreadBytesSince(bytesBefore));
    throw;
  }
}

std::string TSplitThread::PackPreparedStore(PreparedStore& store, int numero,
                                            const std::function<void(const std::string&)>& ship) {
  const std::string work = RunWorkFolder();
  std::string& database = store.database;
  std::string info;
  std::string archive;
  // The store's files go on every path, after a packed archive is handed
  // over: the link waits for nothing more.
  const auto deleteFiles = [&] {
    ShellDeleteFiles(database);
    if (!info.empty()) ShellDeleteFiles(info);
  };
  try {
    archive = PackIntoPlace(
        store.sender, FolderOf(FCOPY_IB), store.time,
        [&](TDateTime named) {
          // A new stamp renames the store database: its name is the entry's.
          const std::string renamed = work + StoreFileStem(store.sender, named) + ".ib";
          if (renamed != database) {
            std::filesystem::rename(database, renamed);
            database = renamed;
          }
          if (!info.empty()) ShellDeleteFiles(info);
          info = Create_Fichier_INF(database);
          return Etape_ZipFile(database, info, numero);
        },
        /*hold=*/true);  // until it is read back and on the disk (ShipArchives)
    if (!archive.empty()) ship(archive);
  } catch (...) {
    // Packing could not even start (the 7-Zip library cannot be loaded), or
    // the archive could not be handed over: the error ends the step.
    deleteFiles();
    throw;
  }
  deleteFiles();
  return archive;
}

void TSplitThread::ReadBack(const std::string& archive) { archive::ReadBackArchive(archive); }

void TSplitThread::ShipArchives(UploadQueue& queue, bool verifyFull, UplinkTimes& uplink) {
  // One archive from the sending of its part to its placing.
  struct Shipment {
    UploadJob job;
    Clock::time_point started;
    std::optional<SentPart> part;  // on the server under its part name; nothing when sending failed
    std::future<std::optional<std::string>> verdict;
    // The read-back's thread, when the archive is read back (joined when the
    // shipment goes).
    std::future<void> reader;
    bool ReadBack() const { return reader.valid(); }
  };
  bool passed = false;           // an archive of the run passed its read-back
  std::deque<Shipment> waiting;  // sent, not placed yet, in list order
  const auto owed = [&] { return verifyFull || !passed; };
  const auto startReadBack = [this, &queue](Shipment& s) {
    std::promise<std::optional<std::string>> verdict;
    s.verdict = verdict.get_future();
    // The verdict is ready before the upload thread is woken for it.
    s.reader = std::async(std::launch::async,
                          [this, &queue, archive = s.job.archive, verdict = std::move(verdict)]() mutable {
                            verdict.set_value(FailureOf([this, &archive] { ReadBack(archive); }));
                            queue.VerdictReady();
                          });
  };
  // The archive not shipped: deleted here, its part on the server too.
  const auto drop = [this](Shipment& s) {
    std::error_code ignored;
    std::filesystem::remove(s.job.archive, ignored);
    if (s.part) PlacePart(*s.part, false);
  };
  // Once its verdict is known (when it is read back): the archive forced to
  // the disk, moved into its place beside the central database, and only
  // then given its name on the server.
  const auto place = [&](Shipment& s) {
    const ReportedStore reported(s.job.reportIndex);
    const std::string name = FileNameOf(s.job.archive);
    if (s.ReadBack()) {
      if (const std::optional<std::string> failure = s.verdict.get()) {
        const std::string status = "Relecture de l'archive " + name + " : [ERREUR]";
        GLog.Log("Etape_ZipFile", "Compression", status + " " + *failure, logError, false, 0, ltLocal);
        PostStatus(status);
        NoteStoreFailure(*failure, "Relecture de l'archive");
        CountError();
        drop(s);
        return;
      }
      passed = true;
      GLog.Log("Etape_ZipFile", "Compression", name + " : relue par 7-Zip (test complet) [OK]", logNotice,
               false, 0, ltLocal);
      LogDurations("Magasin " + s.job.sender + " : relu en " + std::to_string(MillisecondsSince(s.started)) +
                   " ms");
    }
    const std::string target = FolderOf(FCOPY_IB) + name;  // beside the working copy, as PackIntoPlace
    try {
      if (const std::optional<std::string> failure = s.job.flushed.get()) throw Error(*failure);
      if (!MoveFileIfFree(s.job.archive, target))
        throw Error("Cannot move " + s.job.archive + " to", target, "another file has taken that name");
    } catch (const std::exception& e) {
      const std::string status = "Archive " + name + " : [ERREUR] " + e.what();
      GLog.Log("Splittage", "Archive", status, logError, true, 0, ltLocal);
      PostStatus(status);
      NoteStoreFailure(status, "Archive");
      CountError();
      drop(s);
      return;
    }
    if (s.part) {
      const auto renaming = Clock::now();
      PlacePart(*s.part, true);
      uplink.busy += Clock::now() - renaming;
    }
    const auto ended = Clock::now();
    uplink.lastEnd = ended;
    LogDurations("Magasin " + s.job.sender + " : déposé en " +
                 std::to_string(MillisecondsSince(s.started, ended)) + " ms");
  };
  // Places the archives at the front whose fate is known; with `wait`,
  // every one, waiting for each read-back. Only the front archive is ever
  // read back.
  const auto settle = [&](bool wait) {
    while (!waiting.empty()) {
      Shipment& s = waiting.front();
      if (!s.ReadBack() && owed()) startReadBack(s);
      if (s.ReadBack() && !wait && s.verdict.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return;
      place(s);
      waiting.pop_front();
    }
  };
  for (;;) {
    settle(false);
    // While the front archive is read back, the next ones are sent.
    std::optional<UploadJob> job = queue.Take(/*orVerdict=*/!waiting.empty());
    if (!job) {
      if (!queue.Drained()) continue;  // a verdict came
      settle(true);
      return;
    }
    Shipment s{std::move(*job), Clock::now(), std::nullopt, {}, {}};
    const ReportedStore reported(s.job.reportIndex);
    if (waiting.empty() && owed()) startReadBack(s);  // beside its own upload
    queue.Sending(true);
    try {
      s.part = SendPart(s.job.archive);  // reports and counts its failures
    } catch (...) {
      NoteStoreFailure("erreur inconnue", "Dépot FTP");
      CountError();
    }
    queue.Sending(false);
    ++uplink.count;
    uplink.busy += Clock::now() - s.started;
    // A part waiting behind another archive's read-back holds no connection.
    if (s.part && !waiting.empty()) s.part->client.reset();
    waiting.push_back(std::move(s));
  }
}

void TSplitThread::Etape_SplitComplet() {
  const std::string workingCopy = FCOPY_IB;
  const int64_t size = GetFileSize64(workingCopy);
  const std::uint64_t databaseBytes = size > 0 ? static_cast<std::uint64_t>(size) : 0;
  std::string workFolder;  // set before the stores are made
  // The store being packed, plus one ahead, and a database's room left.
  StoresAhead ahead(2 * databaseBytes, [&workFolder, databaseBytes](std::uint64_t estimate) {
    try {
      return static_cast<std::uint64_t>(FreeDiskBytes(workFolder)) > estimate + databaseBytes;
    } catch (const std::exception&) {
      return false;  // not ahead when the room cannot be told
    }
  });
  std::thread maker;
  FlushQueue flushes;  // outlives the upload thread, which waits on it
  UploadQueue uploads;
  std::thread uploader;
  UplinkTimes uplink;
  bool verifyFull = false;  // every archive read back, not only the run's first
  // The upload thread (ShipArchives).
  const auto uploadStores = [this, &uploads, &uplink, &verifyFull] {
    ShipArchives(uploads, verifyFull, uplink);
  };
  // The archives packed before an error are shipped all the same.
  const auto stopPipeline = [&]() noexcept {
    ahead.Abandon();
    uploads.Close();
    if (maker.joinable()) maker.join();
    if (uploader.joinable()) uploader.join();
    for (const PreparedStore& left : ahead.Drain()) ShellDeleteFiles(left.database);
  };
  try {
    PostStatus("Splittage Base : ...");
    workFolder = RunWorkFolder();
    const auto startMaking = [&] {
      if (!maker.joinable())
        maker = std::thread([this, &ahead, &workingCopy] { MakeStoresAhead(ahead, workingCopy); });
    };
    std::optional<Clock::time_point> commonEnd;
    if (!FListBases.empty()) {
      PreparePacking(startMaking);
      Packer().LeaveReadBackAndFlushToOwner();
      verifyFull = Packer().VerifyFull();
      startMaking();
      commonEnd = Clock::now();
    } else {
      ahead.Finish();  // no store to make
    }
    while (std::optional<PreparedStore> store = ahead.Take()) {
      uploads.WaitForTurn();
      const ReportedStore reported(store->reportIndex);
      FSENDER = store->sender;
      FNODE = SenderToNodeId(store->sender);
      if (store->hasVersion) FVERSION = store->version;
      const long long bytesBefore = ThreadBytesWritten();
      const auto packStart = Clock::now();
      std::string archive;
      // The packed archive, to the upload thread (started with the first).
      const auto ship = [&](const std::string& packed) {
        NoteStorePacked(packed, packStart);  // before the upload can move it
        if (!uploader.joinable()) uploader = std::thread(uploadStores);
        uploads.Push({store->reportIndex, store->sender, packed, flushes.Flush(packed)});
      };
      try {
        archive = PackPreparedStore(*store, static_cast<int>(store->index + 1), ship);
      } catch (const std::exception& e) {
        ahead.Release(store->ownBytes);
        NoteStoreFailure(e.what(), "Splittage Base");
        throw;
      }
      ahead.Release(store->ownBytes);
      // An empty name: packing failed, Etape_ZipFile has counted and reported
      // it, and nothing was shipped (nor noted by `ship`).
      if (archive.empty()) NoteStorePacked(archive, packStart);
      LogDurations("Magasin " + store->sender + " : compressé en " +
                   std::to_string(MillisecondsSince(packStart)) + " ms");
      const long long packBytes = ThreadBytesSince(bytesBefore);
      if (store->bytesWritten >= 0 && packBytes >= 0) NoteStoreBytes(store->bytesWritten + packBytes);
    }
    uploads.Close();
    // Every store is packed: the blocks and the working copy go while the
    // last archives are shipped.
    if (maker.joinable()) maker.join();
    EndPacking();
    std::error_code ignored;
    std::filesystem::remove(FCOPY_IB, ignored);
    // The uploads change neither the nodes' state nor the migration state
    // at the central database: both are read while the last archives are on
    // the link, not after them.
    LogStoreNodesState();
    try {
      FMigrationState = DataMod().Get_Infos_Passage_ODRIM2KOVA(FORIGINE_IB);
    } catch (...) {
      // Read again by the end-of-run event, which reports the failure.
    }
    if (uploader.joinable()) uploader.join();
    if (uplink.count > 0 && commonEnd) {
      const long long window = MillisecondsSince(*commonEnd, *uplink.lastEnd);
      const long long busy = std::chrono::duration_cast<std::chrono::milliseconds>(uplink.busy).count();
      LogDurations("Liaison FTP : " + std::to_string(uplink.count) + " dépôt(s) en " + std::to_string(busy) +
                   " ms, inoccupée " + std::to_string(std::max(0LL, window - busy)) +
                   " ms après la compression commune");
    }
    PostStatus("Suppresion fichier temporaire : [OK]");
  } catch (const std::exception& e) {
    stopPipeline();
    EndPacking();
    NoteStoreFailure(e.what(), "Splittage Base");
    PostStatus(std::string("Splittage Base : [ERREUR] ") + e.what());
    ++FnbError;
  }
}

}  // namespace kova
