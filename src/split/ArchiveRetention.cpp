/*
 * Groups a folder's archives by the run stamp in their names and deletes the groups of the oldest
 * runs. DeleteOlderRunsArchives works on the list DossierArchives returns, which is built from
 * names that ParseArchiveName accepts and relies on its newest-first order. Stamps are counted,
 * not files, so a run with ten archives weighs as much as a run with one.
 */
#include "split/ArchiveRetention.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "log/uLog.h"
#include "platform/FileUtil.h"
#include "platform/Settings.h"

namespace kova {
namespace {

// "yyyymmdd_hhnnss".
bool IsStamp(const std::string& text) {
  if (text.size() != 15 || text[8] != '_') return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (i != 8 && (text[i] < '0' || text[i] > '9')) return false;
  return true;
}

}  // namespace

bool ParseArchiveName(const std::string& name, std::string& sender, std::string& stamp) {
  // The stamp is the 15 characters before the extension, the sender all that
  // comes before its "_".
  const std::string suffix = ".split";
  // The 17 is one sender character, the "_" and the 15 of the stamp. This check comes first
  // because the unsigned subtractions below would wrap on a shorter name.
  if (name.size() < suffix.size() + 17 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  const std::string candidate = name.substr(name.size() - suffix.size() - 15, 15);
  // Counting from the end lets a sender contain "_" itself. For "A_B_20240131_235959.split", 25
  // characters, this is 25 - 6 - 16 = 3, so the sender is "A_B".
  const size_t senderEnd = name.size() - suffix.size() - 16;
  if (!IsStamp(candidate) || name[senderEnd] != '_') return false;
  sender = name.substr(0, senderEnd);
  stamp = candidate;
  return true;
}

int KeepRunsSetting() {
  const std::string text = ReadSetting("Archive", "KeepRuns", "0");
  // Six digits at most keep std::stoi from overflowing, and digits only rule out a sign.
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
  return std::stoi(text);
}

std::vector<RunArchives> DossierArchives(const std::string& folder, const std::vector<std::string>& senders) {
  // Stamps have a fixed width with the year first, so descending text order is also newest first.
  std::map<std::string, RunArchives, std::greater<>> runs;
  for (const std::string& name : FolderEntryNames(folder)) {
    std::string sender, stamp;
    if (!ParseArchiveName(name, sender, stamp)) continue;
    if (std::find(senders.begin(), senders.end(), sender) == senders.end()) continue;
    const std::string path = folder + name;
    struct stat st {};
    // lstat does not follow links, so a symbolic link named like an archive is passed over, as is
    // a file that vanished since the listing.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    RunArchives& run = runs[stamp];
    run.stamp = stamp;
    run.files.push_back(path);
    run.bytes += static_cast<long long>(st.st_size);
  }
  std::vector<RunArchives> result;
  for (auto& [stamp, run] : runs) {
    std::sort(run.files.begin(), run.files.end());
    result.push_back(std::move(run));
  }
  return result;
}

std::vector<std::string> DeleteOlderRunsArchives(const std::string& folder,
                                                 const std::vector<std::string>& senders, int keep) {
  std::vector<std::string> deleted;
  if (keep <= 0) return deleted;
  try {
    const std::vector<RunArchives> runs = DossierArchives(folder, senders);
    // Index `keep` is the first run past those kept: with keep = 2 and five stamps, runs 2, 3 and
    // 4 go. With no more than `keep` runs the loop does nothing.
    for (size_t i = static_cast<size_t>(keep); i < runs.size(); ++i) {
      for (const std::string& path : runs[i].files) {
        if (::unlink(path.c_str()) == 0) {
          deleted.push_back(path);
          GLog.Log("Splittage", "Archives",
                   "Archive supprimée (Archive/KeepRuns=" + std::to_string(keep) + ") : " + path, logInfo,
                   true, 0, ltLocal);
        } else {
          GLog.Log("Splittage", "Archives", "Archive non supprimée : " + path + " : " + std::strerror(errno),
                   logWarning, true, 0, ltLocal);
        }
      }
    }
  } catch (const std::exception& e) {
    GLog.Log("Splittage", "Archives", std::string("Archives des exécutions précédentes : ") + e.what(),
             logWarning, true, 0, ltLocal);
  }
  return deleted;
}

}  // namespace kova
