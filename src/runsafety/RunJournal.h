// The run journal: the trace a complete split leaves beside the central
// database while it may have that database shut down, so that a run killed in
// between (SIGTERM, SIGKILL, a crash, a power cut) does not leave the dossier
// offline and its folder full of working files until someone notices.
//
// The journal is "<central database>.kovasplit-run", a few "Key=Value" lines
// (UTF-8): the process that wrote it (pid and start time, so that a reused
// pid is not taken for the owner), the central database's identity (device,
// inode, creation time stamp of its header), the shutdown gfix once it runs
// (pid and start time), the working copy, the script file, the run's time
// stamp and its stores, from which the names of the run's working files
// follow.
//
//   - The shutdown and copy step writes it (WriteRunJournal) before gfix shuts
//     the central database down, or, in the copy mode "backuplock", before it
//     begins the backup lock (BackupLock.h) with "BackupLock=held", and again
//     with "BackupLock=ended" once the lock is ended; a journal that cannot be
//     written stops the step before the shutdown or the lock.
//   - The run removes it at its end (RemoveRunJournal) once the central
//     database is online again; a journal whose central database could not be
//     brought back stays for the next run, and so does one the run could not
//     remove (a folder turned read-only), with the files it could not delete.
//   - The next run, under its run locks (RunLocks.h) and before it first
//     opens the central database, calls RecoverInterruptedRun: a journal
//     whose owner is gone means the central database may still be shut
//     down or under the backup lock. The journal acts only on the database
//     it names: when the file's identity differs (the file was replaced
//     since), the database is left as it is. A lock the journal says may be
//     held is ended (EndBackupLock); in the mode "shutdown", unless the
//     journal says the shutdown gfix has ended, the killed run's gfix is
//     waited for (it may outlive its program), then the forced shutdown's
//     delay, and the database is brought online and checked once more a
//     delay later (RestartDataBaseSettled); otherwise it is brought
//     online (RestartDataBase); then the working
//     copy and its compressed blocks, the store databases and information
//     files of that run, every half-written temporary sibling of them and its
//     script file are deleted. Finished archives (".split") are kept: they
//     hold no half data and may not have been uploaded yet. A central
//     database shut down or locked without a journal (by an operator) is
//     never touched.
//
// The journal is outside input (anyone who can write the folder can put a
// file there): it is read only from a regular file of at most 64 KiB, never
// through a symbolic link, and it can make the recovery delete only what it
// recognises as a run's own: the working copy "<name>.ib.sav.tmp" in the
// central database's folder (and only while no other run holds that working
// copy's lock) with its blocks "<name>.ib.sav.tmp.blocks", store files
// "<usable store name>_<real time stamp>.ib" / ".inf" in that folder, and the
// script file as a "{GUID}.tmp" of this program's temporary folder.
//
// This file holds the journal's format and the journal this process holds;
// the recovery is RunRecovery.h, the last action on a signal EndOnSignal.h,
// and the journal of a split thread's run RunJournalOf (split/uSplit.h).
//
// Threads: the split thread (WriteRunJournal, RemoveRunJournal, the Note
// functions), the window's thread (the recovery) and the termination thread
// (EndRunOnSignal); the journal this process holds is kept under a lock of
// this file. One run at a time per central database.
// Failures: WriteRunJournal and ReadRunJournal throw kova::Error;
// RemoveRunJournal and the Note functions never throw.
#pragma once

#include <string>
#include <vector>

namespace kova {

// The backup lock of a run in the copy mode "backuplock": none for a run in
// the mode "shutdown"; held from before the lock begins to its end; ended.
enum class JournalLock { kNone, kHeld, kEnded };

struct RunJournal {
  std::string centralDatabase;
  long pid = 0;
  unsigned long long startTicks = 0;  // the owner's start time, field 22 of /proc/<pid>/stat
  // The central database the journal is about: the file's device and inode
  // and the creation time stamp of its header. Empty in a journal of an
  // earlier version, which is then trusted by its path alone.
  std::string identity;
  // The shutdown gfix of the run, once it runs: a gfix outlives a killed
  // program, and its forced shutdown may land after it.
  long gfixPid = 0;
  unsigned long long gfixStartTicks = 0;
  // The shutdown gfix has ended and any forced shutdown it asked for has
  // landed (RunGfix waits that out): no shutdown of the run is pending any
  // more, and the recovery need not wait for one.
  bool gfixEnded = false;
  std::string workingCopy;
  std::string scriptFile;
  std::string stamp;  // "yyyymmdd_hhnnss", the time stamp of the store files
  std::vector<std::string> stores;
  JournalLock backupLock = JournalLock::kNone;
};

std::string RunJournalPath(const std::string& centralDatabase);

// Reads the journal of `centralDatabase` as outside input: never through a
// symbolic link, only from a regular file of at most 64 KiB. False when there
// is none; throws kova::Error when it is refused or cannot be read.
bool ReadRunJournal(const std::string& centralDatabase, RunJournal& journal);
// The journal this process wrote and has not removed (an empty central
// database when none).
RunJournal ActiveRunJournal();
// The identity of a database file: "<device>:<inode>:<creation time stamp>".
// Throws kova::Error when its header cannot be read.
std::string DatabaseIdentity(const std::string& database);
// Records the shutdown gfix's pid (and its start time) in the journal this
// process holds. Never throws: a journal that cannot be rewritten only costs
// the next run its wait for that gfix.
void NoteJournalGfix(long gfixPid) noexcept;
// Records in the journal this process holds that the shutdown gfix has ended
// (gfixEnded). Never throws.
void NoteJournalGfixEnded() noexcept;
void WriteRunJournal(const RunJournal& journal);
// Removes the journal of the central database when this process wrote it,
// the central database's header shows no shutdown, and, when the journal
// says a backup lock may be held, the database shows none.
void RemoveRunJournal(const std::string& centralDatabase) noexcept;

}  // namespace kova
