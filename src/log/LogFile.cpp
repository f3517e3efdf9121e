// TLog: the local log file and the clean-up of old log files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include "log/LogState.h"
#include "platform/Error.h"
#include "platform/FileUtil.h"

namespace kova {
namespace {

constexpr std::size_t kWriteChunk = 64 * 1024;
// "????-??-??" (written so that no trigraph appears).
constexpr const char* kDateWildcard = "?\?\?\?-?\?-?\?";

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
    text.replace(pos, from.size(), to);
}

// The full path of the pattern with its placeholders replaced.
std::string ExpandLogFileName(std::string pattern, const std::string& date, const std::string& app,
                              const std::string& inst) {
  ReplaceAll(pattern, "{%DATE}", date);
  ReplaceAll(pattern, "{%APP}", app);
  ReplaceAll(pattern, "{%INST}", inst);
  return std::filesystem::absolute(pattern).lexically_normal().string();
}

// A name against a pattern in which "?" matches any one character.
bool MatchesPattern(std::string_view name, std::string_view pattern) {
  if (name.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (pattern[i] != '?' && pattern[i] != name[i]) return false;
  return true;
}

}  // namespace

void TLog::LogToFile() {
  State& s = *f;
  {
    MutexLock lock(s.lckLog);
    if (s.logItems.empty()) return;
  }
  try {
    auto props = s.props.load();
    const std::string path =
        ExpandLogFileName(LogFileName(), FormatDateTime("yyyy-mm-dd", Now()), props->app, props->inst);
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) throw Error("Cannot create the folder", folder.string(), ec.message());
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!fd.Valid()) throw SystemError("Cannot open", path, errno);
    const TLogElements format = s.fileFormat.load();

    MutexLock lock(s.lckLog);
    std::string chunk;
    std::size_t lines = 0;
    // An item leaves the queue only once its line is on disk.
    auto flush = [&]() KOVA_REQUIRES(s.lckLog) {
      WriteAll(fd.Get(), chunk.data(), chunk.size(), path);
      for (; lines > 0; --lines) {
        s.logItems.front()->rec.store = 0;
        s.logItems.pop_front();
      }
      chunk.clear();
    };
    while (lines < s.logItems.size()) {
      const Entry& e = *s.logItems[lines];
      chunk += FormatLogItemAnsi(e.rec, format, e.data);
      chunk += "\r\n";
      ++lines;
      if (chunk.size() >= kWriteChunk) flush();
    }
    if (!chunk.empty()) flush();
  } catch (const std::exception& e) {
    internalError(std::string("LogToFile : ") + e.what());
  }
}

void TLog::cleanupLogFiles() {
  State& s = *f;
  const int days = s.keepDays.load();
  if (days <= 0) return;
  // Beyond some 270 years no file is old enough, and the limit below would
  // overflow the clock (and could then fall in the future: every log deleted).
  constexpr int kMaxKeepDays = 100000;
  if (days > kMaxKeepDays) return;
  try {
    auto props = s.props.load();
    const std::filesystem::path pattern(
        ExpandLogFileName(LogFileName(), kDateWildcard, props->app, props->inst));
    const std::string namePattern = pattern.filename().string();
    const auto limit = std::chrono::system_clock::now() - std::chrono::hours(24) * days;
    std::error_code ec;
    std::filesystem::directory_iterator it(pattern.parent_path(), ec);
    if (ec) return;  // no log folder yet: nothing to clean
    for (const auto& entry : it) {
      const std::string name = entry.path().filename().string();
      if (!MatchesPattern(name, namePattern)) continue;
      struct stat st {};
      if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      auto written = std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(
              std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
      if (written < limit && ::unlink(entry.path().c_str()) != 0)
        throw SystemError("Cannot delete", entry.path().string(), errno);
    }
  } catch (const std::exception& e) {
    internalError(std::string("cleanupLogFiles : ") + e.what());
  }
}

}  // namespace kova
