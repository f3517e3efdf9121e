// The temporary files and folders of a run (the cleaning script file, the
// run's private folder for the range file), removed when the run ends on
// every path: at its normal end, when its preparation fails, and by the last
// action of a program asked to end (EndRunOnSignal). Only a run killed
// outright (SIGKILL, a crash) leaves them; the run journal then names the
// script file for the next run.
//
// Threads: any; the list of paths is process-wide, guarded by a mutex.
// Failures: MakePrivateTempFolder throws kova::Error; the removals never
// throw (what cannot be removed stays, and is logged).
#pragma once

#include <string>

namespace kova {

// Registers `path` (a file or a folder) for removal.
void AddRunTemporary(const std::string& path);
// Removes `path` (with its content) now and forgets it.
void RemoveRunTemporary(const std::string& path) noexcept;
// Removes every registered path.
void RemoveAllRunTemporaries() noexcept;

// A new folder "kovasplit-XXXXXX" in GetTempDir() (created when missing),
// made with mkdtemp (mode 0700, a name no other account can have taken
// before us) and registered. Returns its path, ending with "/".
std::string MakePrivateTempFolder();

}  // namespace kova
