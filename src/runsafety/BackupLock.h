// The backup lock of the central database, under which the shutdown and copy
// step copies it in the copy mode "backuplock" (setting Database/CopyMode),
// and the fix-up of the copy made so.
//
// "ALTER DATABASE BEGIN BACKUP" (through the data module) freezes the
// database file: the server writes every change to the delta file beside it,
// attachments go on working and none is refused. The file is copied, then
// "ALTER DATABASE END BACKUP" merges the delta back. The copy still carries
// the lock in its header: "nbackup -F" (setting NbackupPath) makes it a
// normal database, holding what was committed when the lock began.
//
// A lock left on would grow the delta file without end: it is ended on every
// path. The step ends it after the copy, also when the copy failed; the end
// of the run ends a lock the step could not end (EnsureCentralOnline); the
// last action of a program asked to end ends it (EndBackupLockForEnd, called
// by EndRunOnSignal); and the run journal records a lock that may be held, so
// that the next run ends the lock of a killed run (RecoverInterruptedRun).
//
// Threads: any. Beginning and ending are serialised process-wide (a mutex in
// BackupLock.cpp), so that the last action of a program asked to end waits
// for a BEGIN or an END under way, and no lock begins after it has started.
// Failures: BeginBackupLock throws kova::Error; the others never throw and
// give their outcome in the result.
#pragma once

#include <chrono>
#include <string>

#include "runsafety/Gfix.h"

namespace kova {

// Begins the backup lock of `database` and records it as held by this
// process. Throws kova::Error with the server's refusal (a lock held
// already, by an operator's nbackup say, or a delta file that cannot be
// made), or when the program is ending (then nothing is begun). When BEGIN
// fails on a database that had no lock and shows one afterwards (or whose
// state can no longer be read), the lock is recorded as held all the same
// (BackupLockHeld), so that it is ended like one that began.
void BeginBackupLock(const std::string& database);

struct UnlockResult {
  bool unlocked = false;  // the database shows no backup lock any more
  bool ended = false;     // a lock was found and ended by this call
  std::string message;    // why it is still locked (empty when unlocked)
};

// Ends the backup lock of `database` when the database shows one, then
// checks that it shows none any more. Used for the lock of this process and,
// by the recovery, for the lock of a killed run.
UnlockResult EndBackupLock(const std::string& database);

// Whether this process holds a backup lock it began.
bool BackupLockHeld();

// The last action of a program asked to end: from now on no lock begins; a
// BEGIN or END under way is waited for (up to `wait`); then the lock this
// process holds is ended. Returns "" when no lock was held, otherwise a text
// for the closing line: "verrou de sauvegarde de la base <db> levé", or
// "[ERREUR] verrou de sauvegarde de la base <db> toujours posé : <why>".
std::string EndBackupLockForEnd(std::chrono::milliseconds wait) noexcept;

// "nbackup -F <copy>": the copy made under the lock becomes a normal
// database. The path is the local file (nbackup works on the file itself);
// the environment of FirebirdToolEnvironment (credentials, a UTF-8 locale);
// the time limit of gfix (Database/GfixTimeout). An nbackup that every
// account may change is not started: the result is a failure (-1) whose
// message says so.
GfixResult FixUpCopy(const std::string& copy);

}  // namespace kova
