#include "split/RunWorkFolder.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "log/uLog.h"
#include "platform/AtomicFile.h"
#include "platform/Error.h"
#include "platform/FilePath.h"
#include "split/uSplit.h"

namespace kova {
namespace {

constexpr mode_t kWorkFolderMode = 0711;
constexpr int kFreeSecondsSearched = 3600;

// Whether a file (a link included) has the name `path`. Throws kova::Error
// when that cannot be told.
bool PathTaken(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  throw SystemError("Cannot examine", path, errno);
}

}  // namespace

std::string RunWorkFolderOf(const std::string& centralDatabase) {
  return centralDatabase + ".kovasplit-work/";
}

std::string PrepareRunWorkFolder(const std::string& centralDatabase) {
  const std::string folder = RunWorkFolderOf(centralDatabase);
  const std::string path = folder.substr(0, folder.size() - 1);
  // remove_all removes a link, never what it points to.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) throw Error("Cannot prepare the run folder", folder, ec.message());
  // A name someone makes in between is not taken over: mkdir fails on it.
  if (::mkdir(path.c_str(), kWorkFolderMode) != 0 || ::chmod(path.c_str(), kWorkFolderMode) != 0)
    throw SystemError("Cannot prepare the run folder", folder, errno);
  return folder;
}

void RemoveRunWorkFolder(const std::string& folder) noexcept {
  std::error_code ec;
  std::filesystem::remove_all(folder.substr(0, folder.size() - 1), ec);
  if (ec)
    GLog.Log("Splittage", "Temporaires", "Cannot remove " + folder + ": " + ec.message(), logWarning, true, 0,
             ltLocal);
}

std::string StoreFileStem(const std::string& sender, TDateTime time) {
  return sender + "_" + FormatDateTime("yyyymmdd_hhnnss", time);
}

TDateTime NextSecond(TDateTime time) {
  // From the middle of the second: no rounding of the fraction crosses into
  // the second after the next.
  DateTimeParts parts = DecodeDateTime(time);
  parts.millisecond = 500;
  return EncodeDateTime(parts) + 1.0 / 86400;
}

TDateTime FreeArchiveTime(const std::string& folder, const std::string& sender, TDateTime time) {
  for (int tries = 0; tries < kFreeSecondsSearched; ++tries, time = NextSecond(time)) {
    if (!PathTaken(folder + StoreFileStem(sender, time) + ".split")) return time;
  }
  throw Error("Cannot name the archive of " + sender, folder,
              "no free time stamp in the next " + std::to_string(kFreeSecondsSearched) + " seconds");
}

}  // namespace kova

// The split thread's side (uSplit.h).
namespace kova {

const std::string& TSplitThread::RunWorkFolder() {
  if (FRunWorkDir.empty()) FRunWorkDir = PrepareRunWorkFolder(FORIGINE_IB);
  return FRunWorkDir;
}

TDateTime TSplitThread::FreeStoreTime(const std::string& sender, const std::string& folder, TDateTime from) {
  const TDateTime time = FreeArchiveTime(folder, sender, from);
  const std::string own = StoreFileStem(sender, FCreateTime) + ".split";
  const std::string chosen = StoreFileStem(sender, time) + ".split";
  if (chosen == own) return time;
  const std::string text = "Archive " + own + " déjà présente : " + sender + " expédié sous le nom " + chosen;
  GLog.Log("Splittage", "Archive", text + " (" + folder + ")", logWarning, true, 0, ltLocal);
  PostStatus(text);
  return time;
}

std::string TSplitThread::PackIntoPlace(const std::string& sender, const std::string& folder, TDateTime& time,
                                        const std::function<std::string(TDateTime)>& pack, bool hold) {
  for (;;) {
    const std::string packed = pack(time);
    if (packed.empty()) return {};  // counted by the packer
    const std::string archive = folder + FileNameOf(packed);
    try {
      if (hold ? !PathTaken(archive) : MoveFileIfFree(packed, archive)) return hold ? packed : archive;
    } catch (const std::exception& e) {
      std::error_code ignored;
      std::filesystem::remove(packed, ignored);
      // The archive is whole but cannot take its place: not shipped.
      const std::string status = "Archive " + FileNameOf(archive) + " : [ERREUR] " + e.what();
      GLog.Log("Splittage", "Archive", status, logError, true, 0, ltLocal);
      ++FnbError;
      PostStatus(status);
      return {};
    }
    // Another run's archive has taken the name since it was chosen: the
    // store's files take the next free stamp and are packed again.
    std::error_code ignored;
    std::filesystem::remove(packed, ignored);
    time = FreeStoreTime(sender, folder, NextSecond(time));
  }
}

}  // namespace kova
