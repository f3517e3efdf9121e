/*
 * Turns a run's record into "Key=Value" text beside the central database and back, and keeps in
 * memory a copy of the journal last written. WriteRunJournal saves the file first and the copy
 * second. The Note functions start from that copy and go back through WriteRunJournal, so they do
 * nothing until a journal has been written. ReadRunJournal checks the file before Parse sees its
 * text, and RemoveRunJournal uses it to decide from the file, not from the copy, whether the
 * journal may go.
 */
#include "runsafety/RunJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <utility>

#include "data/DatabaseHeader.h"
#include "data/uDataMod.h"
#include "log/uLog.h"
#include "platform/AtomicFile.h"
#include "platform/Error.h"
#include "platform/FileUtil.h"
#include "platform/Mutex.h"
#include "runsafety/DatabaseOnline.h"
#include "runsafety/ProcessStat.h"

namespace kova {
namespace {

// Checked after each block of at most 4096 bytes, so the text in memory stays within 65536 + 4096
// = 69632 bytes. A file of exactly 65536 bytes is still accepted.
constexpr size_t kMaxJournalBytes = 64 * 1024;

// The journal this process wrote and has not removed (an empty central
// database when none).
Mutex activeMutex;
RunJournal activeJournal KOVA_GUARDED_BY(activeMutex);

// The journal's lines, in order.
std::vector<std::pair<std::string, std::string>> Lines(const RunJournal& journal) {
  std::vector<std::pair<std::string, std::string>> lines = {{"Pid", std::to_string(journal.pid)},
                                                            {"Start", std::to_string(journal.startTicks)}};
  if (!journal.identity.empty()) lines.emplace_back("Identity", journal.identity);
  // Without a gfix both lines are left out; Parse then keeps the zeros, and the recovery has no
  // gfix to wait for.
  if (journal.gfixPid > 0) {
    lines.emplace_back("GfixPid", std::to_string(journal.gfixPid));
    lines.emplace_back("GfixStart", std::to_string(journal.gfixStartTicks));
  }
  if (journal.gfixEnded) lines.emplace_back("GfixEnded", "1");
  lines.emplace_back("WorkingCopy", journal.workingCopy);
  lines.emplace_back("ScriptFile", journal.scriptFile);
  lines.emplace_back("Stamp", journal.stamp);
  for (const auto& store : journal.stores) lines.emplace_back("Store", store);
  // kNone writes no line, and Parse gives kNone back when the key is absent, so the value survives
  // a round trip.
  if (journal.backupLock != JournalLock::kNone)
    lines.emplace_back("BackupLock", journal.backupLock == JournalLock::kHeld ? "held" : "ended");
  return lines;
}

// Starts from the defaults, so a missing key keeps its default and an unknown key is ignored. A
// repeated key takes its last value, except Store, which adds one entry a line. The database's
// path comes from the caller, not from the text.
RunJournal Parse(const std::string& centralDatabase, const std::string& text) {
  RunJournal journal;
  journal.centralDatabase = centralDatabase;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a line break still counts: start then becomes size + 1, which ends the
    // loop.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    // The first '=' splits the line, so a value may hold more of them: "ScriptFile=/a=b" gives the
    // value "/a=b".
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    // Text that is no number reads as 0, which the recovery takes as having no live owner.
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
}  // namespace

bool ReadRunJournal(const std::string& centralDatabase, RunJournal& journal) {
  const std::string path = RunJournalPath(centralDatabase);
  // O_NONBLOCK: a FIFO in its place must not hang the run.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Valid()) {
    if (errno == ENOENT) return false;
    // O_NOFOLLOW makes open fail with ELOOP when the last part of the path is a symbolic link.
    if (errno == ELOOP) throw RefusedJournal(path, "lien symbolique");
    throw SystemError("Cannot read", path, errno);
  }
  struct stat st {};
  // Asks the open descriptor, not the path, so the file checked is the one read below.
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
  // Assigned once the whole text is in: a false return or a throw leaves the caller's journal as
  // it was.
  journal = Parse(centralDatabase, text);
  return true;
}

std::string RunJournalPath(const std::string& centralDatabase) { return centralDatabase + ".kovasplit-run"; }

std::string DatabaseIdentity(const std::string& database) {
  const DatabaseHeader header = ReadDatabaseHeader(database);
  return std::to_string(static_cast<unsigned long long>(header.device)) + ":" +
         std::to_string(static_cast<unsigned long long>(header.inode)) + ":" + header.creation;
}

RunJournal ActiveRunJournal() {
  MutexLock lock(activeMutex);
  return activeJournal;
}

// Every value is checked before the file is touched, so a refused name leaves the previous file
// and the copy in memory unchanged.
void WriteRunJournal(const RunJournal& journal) {
  std::string text;
  for (const auto& [key, value] : Lines(journal)) {
    // One value a line: a name holding a line break cannot be recorded.
    if (value.find_first_of("\r\n") != std::string::npos)
      throw Error("Journal d'exécution : nom de fichier invalide");
    text += key + "=" + value + "\n";
  }
  WriteFileAtomically(RunJournalPath(journal.centralDatabase), text);
  // Reached when the file write did not throw, so the copy never holds a change whose write
  // failed.
  MutexLock lock(activeMutex);
  activeJournal = journal;
}

namespace {

// Rewrites the journal this process holds with `change` applied.
void UpdateActiveJournal(const std::function<void(RunJournal&)>& change) noexcept {
  try {
    RunJournal journal;
    {
      // The lock ends with this block because WriteRunJournal takes the same mutex again on this
      // thread.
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
    // Needs the gfix to be still present in /proc: otherwise this is 0, and the recovery does not
    // wait for it.
    journal.gfixStartTicks = ProcessStartTicks(gfixPid);
  });
}

void NoteJournalGfixEnded() noexcept {
  UpdateActiveJournal([](RunJournal& journal) { journal.gfixEnded = true; });
}

void RemoveRunJournal(const std::string& centralDatabase) noexcept {
  try {
    RunJournal journal;
    if (!ReadRunJournal(centralDatabase, journal)) return;
    // A journal written by another process stays in place.
    if (journal.pid != static_cast<long>(::getpid())) return;
    std::string state;
    if (HeaderShowsShutdown(centralDatabase, state)) return;
    if (journal.backupLock == JournalLock::kHeld && DataMod().BackupState(centralDatabase) != 0) return;
    if (::unlink(RunJournalPath(centralDatabase).c_str()) != 0) return;
    // Clearing the copy after the unlink keeps a later Note call from writing the removed journal
    // again.
    MutexLock lock(activeMutex);
    activeJournal = RunJournal();
  } catch (...) {
    // The next run finds the journal, sees its owner gone, and cleans up.
  }
}

}  // namespace kova
