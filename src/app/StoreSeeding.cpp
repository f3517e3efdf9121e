/*
 * Works out the latest seeding of each requested store from two sources: the JSON reports of
 * complete runs and the archives lying beside the central database. The reports are read first
 * because they also yield the set of archives their run did not ship, which the folder scan then
 * leaves out. Candidates from both sources go through Keep, which holds on to the highest stamp
 * and, between equals, adds a report's word on shipping. Stores are keyed by the caller's
 * spelling, so both sources meet on the same entry.
 */
#include "app/StoreSeeding.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <set>

#include "platform/FilePath.h"
#include "platform/FileUtil.h"
#include "platform/TextCase.h"
#include "split/ArchiveRetention.h"

namespace kova {
namespace {

// A report is a few kilobytes per store; anything far bigger is no report.
constexpr size_t kMaxReportBytes = size_t{16} << 20;

bool IsRegularFile(const std::string& path) {
  // lstat does not follow links, so a symbolic link is refused even when it points to a regular
  // file.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The sender of `senders` that `name` names, letter case aside; "" when none.
std::string MatchSender(const std::vector<std::string>& senders, const std::string& name) {
  for (const std::string& sender : senders)
    if (SameTextAscii(sender, name)) return sender;
  return "";
}

// Keeps `candidate` for `sender` when it is more recent than what is kept.
void Keep(std::map<std::string, StoreSeeding>& seedings, const std::string& sender, StoreSeeding candidate) {
  auto it = seedings.find(sender);
  // Stamps have a fixed width with the year first, so comparing them as text puts them in time
  // order: 20240131_235959 comes before 20240201_000000.
  if (it == seedings.end() || it->second.stamp < candidate.stamp) {
    seedings[sender] = std::move(candidate);
  } else if (it->second.stamp == candidate.stamp && candidate.shipped && !it->second.shipped) {
    // Same stamp, so the same run seen twice: what a report knows is added to an entry that had no
    // report.
    it->second.shipped = candidate.shipped;
    it->second.report = candidate.report;
  }
}

// One report's stores (see ReadReports); throws nlohmann::json::exception
// for a report of another shape.
void ReadReport(const nlohmann::json& report, const std::string& database,
                const std::vector<std::string>& senders, const std::string& path,
                std::map<std::string, StoreSeeding>& seedings, std::set<std::string>& notShipped) {
  // value() throws on anything but an object, so the shape is tested before each use. A missing
  // key gives a JSON null, which fails the tests that follow.
  if (!report.is_object()) return;
  const nlohmann::json run = report.value("run", nlohmann::json());
  const nlohmann::json stores = report.value("stores", nlohmann::json());
  if (!run.is_object() || !stores.is_array()) return;
  // The path is compared exactly, letter case included, unlike the senders further down.
  if (run.value("database", nlohmann::json()) != database || run.value("mode", nlohmann::json()) != "complet")
    return;
  for (const nlohmann::json& store : stores) {
    if (!store.is_object()) continue;
    const nlohmann::json archive = store.value("archive", nlohmann::json());
    const nlohmann::json sender = store.value("sender", nlohmann::json());
    if (!archive.is_string() || !sender.is_string()) continue;
    std::string archiveSender, stamp;
    if (!ParseArchiveName(archive.get<std::string>(), archiveSender, stamp)) continue;
    const std::string known = MatchSender(senders, sender.get<std::string>());
    if (known.empty()) continue;
    // A missing "shipped" counts as not shipped. A value that is no boolean throws, which ends
    // this report in ReadReports; stores already read from it stay.
    if (store.value("shipped", false) != true) {
      // The stamp limits the exclusion to this one run, so other archives of the same store remain
      // candidates.
      notShipped.insert(known + "\t" + stamp);
      continue;
    }
    StoreSeeding seeding;
    if (!StampToDateTime(stamp, seeding.time)) continue;
    seeding.stamp = stamp;
    seeding.archive = archive.get<std::string>();
    seeding.shipped = true;
    seeding.report = path;
    Keep(seedings, known, std::move(seeding));
  }
}

// The complete runs' reports on `database`: shipped archives become
// seedings; archives their run did not ship go to `notShipped`
// ("<sender>\t<stamp>", the sender as `senders` spells it).
void ReadReports(const std::string& database, const std::vector<std::string>& senders,
                 const std::string& reportFolder, std::map<std::string, StoreSeeding>& seedings,
                 std::set<std::string>& notShipped) {
  const std::string prefix = "kovasplit-" + FileNameOf(database) + "-";
  for (const std::string& name : FolderEntryNames(reportFolder)) {
    // The exact length keeps out names that merely share the prefix. For DOSSIER.IB the prefix has
    // 21 characters, so a name must have 21 + 15 + 5 = 41, as in
    // kovasplit-DOSSIER.IB-20240131_235959.json.
    if (name.rfind(prefix, 0) != 0 || name.size() != prefix.size() + 15 + 5 ||
        name.compare(name.size() - 5, 5, ".json") != 0)
      continue;
    const std::string path = reportFolder + name;
    std::string text;
    if (!IsRegularFile(path) || !ReadWholeFile(path, text, kMaxReportBytes)) continue;
    try {
      ReadReport(nlohmann::json::parse(text), database, senders, path, seedings, notShipped);
    } catch (const nlohmann::json::exception&) {
      // Not a report of ours, or one cut short: it tells nothing.
    }
  }
}

}  // namespace

bool StampToDateTime(const std::string& stamp, TDateTime& time) {
  if (stamp.size() != 15 || stamp[8] != '_') return false;
  // With digits everywhere but at position 8, none of the stoi calls below can throw.
  for (size_t i = 0; i < stamp.size(); ++i)
    if (i != 8 && (stamp[i] < '0' || stamp[i] > '9')) return false;
  DateTimeParts parts;
  parts.year = std::stoi(stamp.substr(0, 4));
  parts.month = std::stoi(stamp.substr(4, 2));
  parts.day = std::stoi(stamp.substr(6, 2));
  parts.hour = std::stoi(stamp.substr(9, 2));
  parts.minute = std::stoi(stamp.substr(11, 2));
  parts.second = std::stoi(stamp.substr(13, 2));
  if (parts.month < 1 || parts.month > 12 || parts.day < 1 || parts.day > 31 || parts.hour > 23 ||
      parts.minute > 59 || parts.second > 59)
    return false;
  time = EncodeDateTime(parts);
  return true;
}

std::map<std::string, StoreSeeding> LastSeedings(const std::string& database,
                                                 const std::vector<std::string>& senders,
                                                 const std::string& reportFolder) {
  std::map<std::string, StoreSeeding> seedings;
  std::set<std::string> notShipped;
  ReadReports(database, senders, reportFolder, seedings, notShipped);
  const std::string folder = FolderOf(database);
  for (const std::string& name : FolderEntryNames(folder)) {
    std::string sender, stamp;
    if (!ParseArchiveName(name, sender, stamp)) continue;
    const std::string known = MatchSender(senders, sender);
    // The key must be built as in ReadReport, with the caller's spelling and a tab; any other form
    // would let an archive that was not shipped count as a seeding.
    if (known.empty() || notShipped.count(known + "\t" + stamp) || !IsRegularFile(folder + name)) continue;
    StoreSeeding seeding;
    if (!StampToDateTime(stamp, seeding.time)) continue;
    seeding.stamp = stamp;
    seeding.archive = name;
    // `shipped` and `report` stay empty because the file alone does not tell whether it reached
    // the store. If a report already gave an entry with this stamp, Keep leaves that entry as it
    // is.
    Keep(seedings, known, std::move(seeding));
  }
  return seedings;
}

}  // namespace kova
