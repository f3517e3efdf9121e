/*
 * Keeps a process-wide list of paths and deletes them from disk, one on request or all together.
 * Both removals take entries off the list under the mutex and do the disk work after releasing it,
 * so a slow deletion does not hold up a thread that registers a path. A deletion that fails is
 * logged and its path is not put back on the list.
 */
#include "runsafety/RunTemporaries.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <vector>

#include "env/SymmetricDS.Commun.h"
#include "log/uLog.h"
#include "platform/Error.h"
#include "platform/Mutex.h"

namespace kova {
namespace {

Mutex temporariesMutex;
std::vector<std::string> temporaries KOVA_GUARDED_BY(temporariesMutex);

void Remove(const std::string& path) noexcept {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec)
    GLog.Log("Splittage", "Temporaires", "Cannot remove " + path + ": " + ec.message(), logWarning, true, 0,
             ltLocal);
}

}  // namespace

void AddRunTemporary(const std::string& path) {
  MutexLock lock(temporariesMutex);
  temporaries.push_back(path);
}

void RemoveRunTemporary(const std::string& path) noexcept {
  {
    MutexLock lock(temporariesMutex);
    temporaries.erase(std::remove(temporaries.begin(), temporaries.end(), path), temporaries.end());
  }
  Remove(path);
}

void RemoveAllRunTemporaries() noexcept {
  std::vector<std::string> paths;
  {
    MutexLock lock(temporariesMutex);
    // Swapping empties the shared list in one step, so a second or concurrent call does not delete
    // the same entries again.
    paths.swap(temporaries);
  }
  for (const auto& path : paths) Remove(path);
}

std::string MakePrivateTempFolder() {
  const std::string parent = GetTempDir();
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);  // a failure shows in mkdtemp
  std::string pattern = parent + "kovasplit-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw SystemError("Cannot create a folder in", parent, errno);
  AddRunTemporary(pattern);
  return pattern + "/";
}

}  // namespace kova
