#include "split/RunJournal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "archive/BlockCache.h"
#include "data/DatabaseHeader.h"
#include "data/uDataMod.h"
#include "env/SymmetricDS.Commun.h"
#include "log/uLog.h"
#include "platform/AtomicFile.h"
#include "platform/DelphiDateTime.h"
#include "platform/Error.h"
#include "platform/FileLock.h"
#include "platform/FilePath.h"
#include "platform/FileUtil.h"
#include "platform/Mutex.h"
#include "platform/Settings.h"
#include "split/BackupLock.h"
#include "split/CentralGuard.h"
#include "split/Gfix.h"
#include "split/RunLocks.h"
#include "split/RunTemporaries.h"
#include "split/StoreNames.h"
#include "split/uSplit.h"

namespace kova {
namespace {

const char* const kStatus = "Reprise après une exécution inachevée : ";
constexpr size_t kMaxJournalBytes = 64 * 1024;
// A program asked to end waits at most this long for a gfix under way.
constexpr int kMaxStopWaitSeconds = 60;

// The journal this process wrote and has not removed (an empty central
// database when none).
Mutex activeMutex;
RunJournal activeJournal KOVA_GUARDED_BY(activeMutex);

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

unsigned long long ProcessStartTicks(long pid) {
  std::string stat;
  if (!ReadWholeFile("/proc/" + std::to_string(pid) + "/stat", stat)) return 0;
  // The command name (field 2) is in parentheses and may hold blanks.
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  size_t pos = close + 1;
  for (int field = 3; field < 22; ++field) {
    pos = stat.find(' ', pos + 1);
    if (pos == std::string::npos) return 0;
  }
  return std::strtoull(stat.c_str() + pos + 1, nullptr, 10);
}

namespace {

// The journal's lines, in order.
std::vector<std::pair<std::string, std::string>> Lines(const RunJournal& journal) {
  std::vector<std::pair<std::string, std::string>> lines = {{"Pid", std::to_string(journal.pid)},
                                                            {"Start", std::to_string(journal.startTicks)}};
  if (!journal.identity.empty()) lines.emplace_back("Identity", journal.identity);
  if (journal.gfixPid > 0) {
    lines.emplace_back("GfixPid", std::to_string(journal.gfixPid));
    lines.emplace_back("GfixStart", std::to_string(journal.gfixStartTicks));
  }
  if (journal.gfixEnded) lines.emplace_back("GfixEnded", "1");
  lines.emplace_back("WorkingCopy", journal.workingCopy);
  lines.emplace_back("ScriptFile", journal.scriptFile);
  lines.emplace_back("Stamp", journal.stamp);
  for (const auto& store : journal.stores) lines.emplace_back("Store", store);
  if (journal.backupLock != JournalLock::kNone)
    lines.emplace_back("BackupLock", journal.backupLock == JournalLock::kHeld ? "held" : "ended");
  return lines;
}

RunJournal Parse(const std::string& centralDatabase, const std::string& text) {
  RunJournal journal;
  journal.centralDatabase = centralDatabase;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    if (key == "Pid") journal.pid = std::strtol(value.c_str(), nullptr, 10);
    if (key == "Start") journal.startTicks = std::strtoull(value.c_str(), nullptr, 10);
    if (key == "Identity") journal.identity = value;
    if (key == "GfixPid") journal.gfixPid = std::strtol(value.c_str(), nullptr, 10);
    if (key == "GfixStart") journal.gfixStartTicks = std::strtoull(value.c_str(), nullptr, 10);
    if (key == "GfixEnded") journal.gfixEnded = value == "1";
    if (key == "WorkingCopy") journal.workingCopy = value;
    if (key == "ScriptFile") journal.scriptFile = value;
    if (key == "Stamp") journal.stamp = value;
    if (key == "Store") journal.stores.push_back(value);
    // Anything but "ended" may mean a lock: the recovery asks the database.
    if (key == "BackupLock") journal.backupLock = value == "ended" ? JournalLock::kEnded : JournalLock::kHeld;
  }
  return journal;
}

Error RefusedJournal(const std::string& path, const std::string& why) {
  return Error("Journal d'exécution " + path + " refusé : " + why);
}

// The journal is read as outside input: never through a symbolic link, never
// from anything but a regular file of a journal's size.
bool ReadJournal(const std::string& centralDatabase, RunJournal& journal) {
  const std::string path = RunJournalPath(centralDatabase);
  // O_NONBLOCK: a FIFO in its place must not hang the run.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Valid()) {
    if (errno == ENOENT) return false;
    if (errno == ELOOP) throw RefusedJournal(path, "lien symbolique");
    throw SystemError("Cannot read", path, errno);
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) throw SystemError("Cannot read", path, errno);
  if (!S_ISREG(st.st_mode)) throw RefusedJournal(path, "pas un fichier ordinaire");
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw SystemError("Cannot read", path, errno);
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > kMaxJournalBytes)
      throw RefusedJournal(path, "plus de " + std::to_string(kMaxJournalBytes / 1024) + " Kio");
  }
  journal = Parse(centralDatabase, text);
  return true;
}

bool IsOwnedByLiveProcess(const RunJournal& journal) {
  return journal.pid > 0 && journal.startTicks != 0 && ProcessStartTicks(journal.pid) == journal.startTicks;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.tmp", upper-case hexadecimal: the
// name GetUniqueFileName gives the script file.
bool IsScriptFileName(const std::string& name) {
  static const std::string kShape = "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}.tmp";
  if (name.size() != kShape.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (kShape[i] != 'x' ? c != kShape[i] : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// The working copy the journal names, when it is one: "<name>.ib.sav.tmp" in
// the central database's folder. Empty otherwise.
std::string JournalWorkingCopy(const RunJournal& journal) {
  const std::string folder = FolderOf(journal.centralDatabase);
  const std::string name = FileNameOf(journal.workingCopy);
  if (FolderOf(journal.workingCopy) != folder || !EndsWith(name, ".ib.sav.tmp")) return {};
  if (name == FileNameOf(journal.centralDatabase)) return {};
  return journal.workingCopy;
}

// The files the journal's run may have left, limited to names that run
// makes: a journal never makes the recovery delete anything else. The
// working copy is left out when `withWorkingCopy` is false.
std::vector<std::string> LeftoverFiles(const RunJournal& journal, bool withWorkingCopy) {
  const std::string folder = FolderOf(journal.centralDatabase);
  std::vector<std::string> bases;  // names in `folder`
  const std::string workingCopy = JournalWorkingCopy(journal);
  // The working copy's compressed blocks go with it.
  if (withWorkingCopy && !workingCopy.empty()) {
    bases.push_back(FileNameOf(workingCopy));
    bases.push_back(FileNameOf(archive::BlockCachePath(workingCopy)));
  }
  // Store files carry the run's time stamp, which must be a real one: a
  // journal cannot make "MAG01_*" or another store's name match.
  if (IsRunStamp(journal.stamp)) {
    for (const auto& store : journal.stores) {
      if (!IsUsableStoreName(store)) continue;
      bases.push_back(store + "_" + journal.stamp + ".ib");
      bases.push_back(store + "_" + journal.stamp + ".inf");
      bases.push_back(store + "_" + journal.stamp + ".split");
    }
  }
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder.empty() ? "." : folder, ec)) {
    const std::string name = entry.path().filename().string();
    for (const auto& base : bases) {
      // A finished archive is kept; its half-written form is not.
      const bool whole = name == base && !EndsWith(base, ".split");
      if (whole || IsTemporarySiblingOf(name, base)) files.push_back(folder + name);
    }
  }
  // The script file: a "{GUID}.tmp" of this program's temporary folder.
  if (FolderOf(journal.scriptFile) == GetTempDir() && IsScriptFileName(FileNameOf(journal.scriptFile)))
    files.push_back(journal.scriptFile);
  return files;
}

bool IsZombie(long pid) {
  std::string stat;
  if (!ReadWholeFile("/proc/" + std::to_string(pid) + "/stat", stat)) return false;
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// Waits until the shutdown gfix the journal names is gone; one that still
// runs after the gfix time limit and the forced shutdown's delay is killed
// with what it started (it leads its own process group). Returns a line for
// the log when there was one to wait for.
std::string WaitForJournalGfix(const RunJournal& journal) {
  if (journal.gfixPid <= 0 || journal.gfixStartTicks == 0) return {};
  // A zombie (an orphan its new parent has not reaped yet) has ended.
  const auto alive = [&] {
    return ProcessStartTicks(journal.gfixPid) == journal.gfixStartTicks && !IsZombie(journal.gfixPid);
  };
  if (!alive()) return {};
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(GfixTimeoutSeconds()) + ShutdownSettle();
  while (alive() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (!alive()) return "gfix de l'exécution inachevée (pid " + std::to_string(journal.gfixPid) + ") attendu";
  ::kill(-static_cast<pid_t>(journal.gfixPid), SIGKILL);
  ::kill(static_cast<pid_t>(journal.gfixPid), SIGKILL);
  return "gfix de l'exécution inachevée (pid " + std::to_string(journal.gfixPid) + ") arrêté après " +
         std::to_string(GfixTimeoutSeconds()) + " s";
}

}  // namespace

std::string RunJournalPath(const std::string& centralDatabase) { return centralDatabase + ".kovasplit-run"; }

std::string DatabaseIdentity(const std::string& database) {
  const DatabaseHeader header = ReadDatabaseHeader(database);
  return std::to_string(static_cast<unsigned long long>(header.device)) + ":" +
         std::to_string(static_cast<unsigned long long>(header.inode)) + ":" + header.creation;
}

RunJournal RunJournalOf(const TSplitThread& thread) {
  RunJournal journal;
  journal.centralDatabase = thread.sORIGINE_IB();
  journal.pid = static_cast<long>(::getpid());
  journal.startTicks = ProcessStartTicks(journal.pid);
  try {
    journal.identity = DatabaseIdentity(journal.centralDatabase);
  } catch (const std::exception&) {
    // Without it the journal is trusted by its path, as an earlier one.
  }
  journal.workingCopy = thread.sCOPY_IB();
  journal.scriptFile = thread.sScriptFile();
  journal.stamp = FormatDateTime("yyyymmdd_hhnnss", thread.CreateTime());
  journal.stores = thread.ListBases();
  return journal;
}

void WriteRunJournal(const RunJournal& journal) {
  std::string text;
  for (const auto& [key, value] : Lines(journal)) {
    // One value a line: a name holding a line break cannot be recorded.
    if (value.find_first_of("\r\n") != std::string::npos)
      throw Error("Journal d'exécution : nom de fichier invalide");
    text += key + "=" + value + "\n";
  }
  WriteFileAtomically(RunJournalPath(journal.centralDatabase), text);
  MutexLock lock(activeMutex);
  activeJournal = journal;
}

namespace {

// Rewrites the journal this process holds with `change` applied.
void UpdateActiveJournal(const std::function<void(RunJournal&)>& change) noexcept {
  try {
    RunJournal journal;
    {
      MutexLock lock(activeMutex);
      journal = activeJournal;
    }
    if (journal.centralDatabase.empty()) return;
    change(journal);
    WriteRunJournal(journal);
  } catch (const std::exception& e) {
    GLog.Log("Splittage", "Journal", std::string("gfix non inscrit au journal : ") + e.what(), logWarning,
             true, 0, ltLocal);
  } catch (...) {
  }
}

}  // namespace

void NoteJournalGfix(long gfixPid) noexcept {
  UpdateActiveJournal([gfixPid](RunJournal& journal) {
    journal.gfixPid = gfixPid;
    journal.gfixStartTicks = ProcessStartTicks(gfixPid);
  });
}

void NoteJournalGfixEnded() noexcept {
  UpdateActiveJournal([](RunJournal& journal) { journal.gfixEnded = true; });
}

void RemoveRunJournal(const std::string& centralDatabase) noexcept {
  try {
    RunJournal journal;
    if (!ReadJournal(centralDatabase, journal)) return;
    if (journal.pid != static_cast<long>(::getpid())) return;
    std::string state;
    if (HeaderShowsShutdown(centralDatabase, state)) return;
    if (journal.backupLock == JournalLock::kHeld && DataMod().BackupState(centralDatabase) != 0) return;
    if (::unlink(RunJournalPath(centralDatabase).c_str()) != 0) return;
    MutexLock lock(activeMutex);
    activeJournal = RunJournal();
  } catch (...) {
    // The next run finds the journal, sees its owner gone, and cleans up.
  }
}

bool EndRunOnSignal(int signalNumber) noexcept {
  bool stillOffline = false;
  try {
    // A gfix under way may be shutting the central database down: it is
    // let finish (or stopped) before the restart, which it would otherwise
    // undo; and no other gfix starts from here on.
    StopGfixForEnd(std::chrono::seconds(std::min(GfixTimeoutSeconds() + 5, kMaxStopWaitSeconds)));
    // A backup lock this process holds is ended, after a BEGIN or an END
    // under way (an END merging a large delta may take a while).
    const std::string unlock = EndBackupLockForEnd(std::chrono::seconds(kMaxStopWaitSeconds));
    RunJournal journal;
    {
      MutexLock lock(activeMutex);
      journal = activeJournal;
    }
    const std::string central = journal.centralDatabase;
    std::string line = "Arrêt demandé (signal " + std::to_string(signalNumber) + ")";
    if (!unlock.empty()) line += " : " + unlock;
    if (!central.empty() && journal.backupLock == JournalLock::kHeld && unlock.rfind("[ERREUR]", 0) != 0) {
      // The journal stays for the working files; it no longer claims a lock
      // that the next run would end (by then it may be an operator's).
      journal.backupLock = JournalLock::kEnded;
      WriteRunJournal(journal);
    }
    // Only a run in the mode "shutdown" may have shut the central database down.
    if (!central.empty() && journal.backupLock == JournalLock::kNone) {
      // Online only once the header shows no shutdown; StopGfixForEnd has
      // let a forced shutdown of this run land first.
      const RestartResult restart = BringDatabaseOnline(central);
      stillOffline = !restart.online;
      line += restart.online ? " : base centrale " + central + " en ligne"
                             : " : " + StillShutDownMessage(central, restart);
    }
    RemoveAllRunTemporaries();
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    GLog.Log("Splittage", "Arret", line, central.empty() && unlock.empty() ? logWarning : logCritical, true,
             0, ltBoth);
  } catch (...) {
    // The process ends all the same; the next run finds the journal.
  }
  return stillOffline;
}

void RecoverInterruptedRun(const std::string& centralDatabase, const std::string& ownWorkingCopy,
                           const std::function<void(const std::string&)>& status) {
  RunJournal journal;
  if (!ReadJournal(centralDatabase, journal)) return;
  if (IsOwnedByLiveProcess(journal))
    throw Error("Une autre exécution (pid " + std::to_string(journal.pid) + ") travaille sur la base " +
                centralDatabase);

  status(std::string(kStatus) + "[En Cours]");
  const auto fail = [&](const std::string& message) {
    GLog.Log("Splittage", "Reprise", std::string(kStatus) + "[ERREUR] " + message, logCritical, true, 0,
             ltBoth);
    return Error(message);
  };
  // The journal acts only on the database it was written for: a file put in
  // its place since (a restored dossier) keeps whatever state it has.
  std::string other;
  if (!journal.identity.empty()) {
    std::string identity;
    try {
      identity = DatabaseIdentity(centralDatabase);
    } catch (const std::exception& e) {
      identity = e.what();
    }
    if (identity != journal.identity)
      other =
          " ; le journal est celui d'une autre base (fichier remplacé depuis) : base centrale laissée telle "
          "quelle";
  }
  std::string unlocked;
  if (other.empty() && journal.backupLock == JournalLock::kHeld) {
    // The killed run may have left its backup lock on.
    const UnlockResult unlock = EndBackupLock(centralDatabase);
    if (!unlock.unlocked)
      throw fail("La base centrale " + centralDatabase +
                 " est toujours verrouillée pour sauvegarde : " + unlock.message);
    if (unlock.ended) unlocked = ", verrou de sauvegarde levé";
  }
  // Only a run in the mode "shutdown" shuts the central database down. Its
  // gfix may outlive it, and the forced shutdown may land after the gfix is
  // gone: the database is judged only after both.
  if (other.empty() && journal.backupLock == JournalLock::kNone) {
    RestartResult restart;
    if (journal.gfixEnded) {
      restart = BringDatabaseOnline(centralDatabase);
    } else {
      const std::string waited = WaitForJournalGfix(journal);
      if (!waited.empty())
        GLog.Log("Splittage", "Reprise", std::string(kStatus) + waited, logWarning, true, 0, ltLocal);
      // A header that shows the shutdown has it landed already.
      std::string state;
      if (!HeaderShowsShutdown(centralDatabase, state)) std::this_thread::sleep_for(ShutdownSettle());
      restart = BringDatabaseOnlineSettled(centralDatabase);
    }
    if (!restart.online) throw fail(StillShutDownMessage(centralDatabase, restart));
  }

  // The killed run's working copy may have become another run's since (a
  // dossier of the same folder run with the same sender): it goes only
  // under that working copy's lock.
  std::optional<FileLock> workingCopyLock;
  std::string kept;
  const std::string workingCopy = JournalWorkingCopy(journal);
  bool withWorkingCopy = workingCopy == ownWorkingCopy;
  if (!workingCopy.empty() && !withWorkingCopy) {
    try {
      workingCopyLock = FileLock::TryLock(RunLockPath(workingCopy));
    } catch (const Error& e) {
      kept = " ; copie de travail " + workingCopy + " conservée : " + e.what();
    }
    withWorkingCopy = workingCopyLock.has_value();
    if (!withWorkingCopy && kept.empty())
      kept = " ; copie de travail " + workingCopy + " conservée : une autre exécution l'utilise";
  }

  std::string removed;
  std::string failed;
  int count = 0;
  for (const auto& file : LeftoverFiles(journal, withWorkingCopy)) {
    std::error_code ec;
    if (std::filesystem::remove(file, ec)) {
      removed += (removed.empty() ? "" : ", ") + file;
      ++count;
    } else if (ec) {
      failed += (failed.empty() ? "" : ", ") + file + " (" + ec.message() + ")";
    }
  }
  ::unlink(RunJournalPath(centralDatabase).c_str());

  const std::string central = other.empty() ? "base centrale en ligne" : "base centrale laissée telle quelle";
  std::string line = "Exécution inachevée (pid " + std::to_string(journal.pid) + ") sur " + centralDatabase +
                     " : " + central + unlocked +
                     " ; fichiers supprimés : " + (removed.empty() ? "aucun" : removed);
  if (!failed.empty()) line += " ; non supprimés : " + failed;
  line += kept + other;
  GLog.Log("Splittage", "Reprise", line, failed.empty() && other.empty() ? logWarning : logError, true, 0,
           ltBoth);
  status(std::string(kStatus) + "[OK] " + central + unlocked + ", " + std::to_string(count) +
         " fichier(s) de travail supprimé(s)");
}

}  // namespace kova
