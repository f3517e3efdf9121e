// The run's own folder: where a split run writes its working files, so that
// no other run reads, ships or removes them.
//
// "<central database>.kovasplit-work/", beside the central database, one per
// dossier. Only the run that holds the dossier's lock (RunLocks.h) uses it:
// two dossiers of one folder running at the same time never share an
// extract, an information file, a store database or an archive under way,
// whatever their senders and time stamps. It is on the central database's
// file system, which the disk check measures, so that the kernel copies of
// the store databases and the moves of the archives stay cheap.
//
// What may be in it:
//   - "K.csv", "GENPARAM.csv": a mini run's extracts;
//   - "<store>_<yyyymmdd_hhnnss>.inf": the information files;
//   - "<store>_<yyyymmdd_hhnnss>.ib": a complete run's store databases;
//   - "<store>_<yyyymmdd_hhnnss>.split": archives just packed;
//   - the temporary siblings of each (AtomicFile.h, FileCopy.h).
// The packers keep these names as the archive's entry names. A finished
// archive leaves the folder for its final place (a mini run's "splits/"
// folder, a complete run's central database folder) with MoveFileIfFree: it
// never replaces a file there. When another run's archive has the store's
// name (two dossiers of one folder, the same store, the same second), the
// store takes the next free second's stamp, for its entries too, and the
// log says so.
//
// Mode 0711, made by this program's account: only it lists the folder or
// writes in it; the database server, which runs under its own account, opens
// the store databases in it by their names, as it opens the working copy
// beside the central database.
//
// Lifetime: the run controller prepares the folder under the run's locks,
// before the split thread starts (TSplitThread::RunWorkFolder): whatever an
// earlier run left under that name (a run killed outright) goes first. The
// split thread removes it when it is destroyed, still under the locks; a
// program asked to end leaves it for the next run.
//
// Failures: PrepareRunWorkFolder and FreeArchiveTime throw kova::Error;
// RemoveRunWorkFolder never throws.
#pragma once

#include <string>

#include "platform/DelphiDateTime.h"

namespace kova {

// "<central database>.kovasplit-work/".
std::string RunWorkFolderOf(const std::string& centralDatabase);

// Removes whatever has the folder's name (an earlier run's folder with its
// content, a file or a link put there), makes the folder anew with mode 0711
// and returns it. "Cannot prepare the run folder <folder>: <reason>".
std::string PrepareRunWorkFolder(const std::string& centralDatabase);

// Removes the folder and its content; what cannot be removed stays and is
// logged.
void RemoveRunWorkFolder(const std::string& folder) noexcept;

// "<sender>_<yyyymmdd_hhnnss>": a store's file names without extension. A
// sender holding a dot keeps its stamp (MAG.01 and MAG.02 stay two files).
std::string StoreFileStem(const std::string& sender, TDateTime time);

// The first time from `time` on, by whole seconds, whose archive
// "<folder><StoreFileStem>.split" has no file (nor link) under its name.
// Throws kova::Error when none of the next 3600 seconds is free.
TDateTime FreeArchiveTime(const std::string& folder, const std::string& sender, TDateTime time);

// `time` one second later.
TDateTime NextSecond(TDateTime time);

}  // namespace kova
