// Deleting and copying files or folder trees, a wildcard in the last element
// selecting several entries.
//
// Threads: any. Failures: nothing is thrown; errors go to the log.
#pragma once

#include <string>

namespace kova {

// Deletes the file or folder tree named by `path`; a wildcard in its last
// element selects several entries (a pattern that matches nothing deletes
// nothing and succeeds). True when everything named is gone; errors go to the
// log, and the entries that could be deleted are.
bool ShellDeleteFiles(const std::string& path);
// Copies a file or folder tree (a wildcard in the last element of `source`
// selects several) to `destination`, replacing existing files and creating
// missing folders. A single file copied onto a folder goes into it. True when
// everything was copied; errors go to the log.
bool ShellCopyFiles(const std::string& source, const std::string& destination);

}  // namespace kova
