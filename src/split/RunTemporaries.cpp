/*
 * Keeps one process-wide list of paths to delete, filled by callers and by the folder maker here,
 * and emptied path by path or all at once. The mutex covers only the list: deletion runs after it
 * is released, and a failure is logged, not thrown.
 */
#include "split/RunTemporaries.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <vector>

#include "env/SymmetricDS.Commun.h"
#include "log/uLog.h"
#include "platform/Error.h"

namespace kova {
namespace {

std::mutex temporariesMutex;
std::vector<std::string> temporaries;  // guarded by temporariesMutex

void Remove(const std::string& path) noexcept {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec)
    GLog.Log("Splittage", "Temporaires", "Cannot remove " + path + ": " + ec.message(), logWarning, true, 0,
             ltLocal);
}

}  // namespace

void AddRunTemporary(const std::string& path) {
  std::lock_guard<std::mutex> lock(temporariesMutex);
  temporaries.push_back(path);
}

void RemoveRunTemporary(const std::string& path) noexcept {
  {
    std::lock_guard<std::mutex> lock(temporariesMutex);
    temporaries.erase(std::remove(temporaries.begin(), temporaries.end(), path), temporaries.end());
  }
  Remove(path);
}

void RemoveAllRunTemporaries() noexcept {
  std::vector<std::string> paths;
  {
    std::lock_guard<std::mutex> lock(temporariesMutex);
    // The swap leaves the list empty, so a path that cannot be removed is not tried again by a
    // later call.
    paths.swap(temporaries);
  }
  for (const auto& path : paths) Remove(path);
}

std::string MakePrivateTempFolder() {
  const std::string parent = GetTempDir();
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);  // a failure shows in mkdtemp
  // mkdtemp overwrites the six X in place and makes the folder with mode 0700.
  std::string pattern = parent + "kovasplit-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw SystemError("Cannot create a folder in", parent, errno);
  // Listed without the final slash the caller gets: RemoveRunTemporary compares exact text.
  AddRunTemporary(pattern);
  return pattern + "/";
}

}  // namespace kova
