// The room left on a file system.
//
// Threads: any. Failures: throws kova::SystemError naming the folder.
#pragma once

#include <string>

namespace kova {

// The bytes an unprivileged account may still write in the file system of
// `folder` (statvfs: available blocks times their size).
long long FreeDiskBytes(const std::string& folder);

}  // namespace kova
