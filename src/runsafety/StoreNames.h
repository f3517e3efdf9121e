// Store sender names as the run uses them: as part of file names (the store
// database, information file and archive) and as an argument of the
// replication server's administration tool (the node identifier). They
// bound what a run journal can make the recovery delete (RunRecovery.h).
//
// Threads: any. Pure functions.
#pragma once

#include <string>

namespace kova {

// False for a name that cannot be used so: empty, "." or "..", holding "/",
// a control character or one of "*", "?", "[" (wildcards of the file
// removals), or beginning with "-" (it would pass for an option).
bool IsUsableStoreName(const std::string& sender);

// The name for a status line or the log: in double quotes, control
// characters shown as "?".
std::string QuotedStoreName(const std::string& sender);

// Whether `stamp` is a run's time stamp "yyyymmdd_hhnnss" naming a real
// date and time.
bool IsRunStamp(const std::string& stamp);

}  // namespace kova
