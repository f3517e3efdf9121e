/*
 * Turns systemd unit files into ServiceUnit records and asks systemctl for the live state.
 * ReadServiceUnit takes the folders from UnitSearchPath, stops at the first one holding the unit,
 * and passes the main file and then the drop-ins through ApplyUnitText, which keeps adding to the
 * same record and command list. Only after that are the first command and the enablement settled.
 * ListServiceUnitNames supplies names that ReadServiceUnit accepts, while QueryServiceState is
 * independent of the files and relies on a running systemd.
 */
#include "env/ServiceUnits.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <set>

#include "platform/FileUtil.h"
#include "platform/Settings.h"
#include "platform/TextTrim.h"
#include "proc/uCommun.h"

namespace kova {
namespace {

namespace fs = std::filesystem;

// sizeof counts the terminating zero, so the suffix length is written sizeof kSuffix - 1, which is
// 8.
const char kSuffix[] = ".service";

// Blanks of a unit file's line.
std::string Trim(std::string_view text) { return kova::Trim(text, kLineBlanks); }

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  size_t pos = 0;
  // After the last word pos is npos; the search from there finds nothing and ends the loop.
  while ((pos = text.find_first_not_of(" \t\r\n", pos)) != std::string::npos) {
    size_t end = text.find_first_of(" \t\r\n", pos);
    words.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return words;
}

// stat follows links, so a link to a folder counts as a folder.
bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Applies the assignments of one unit file (systemd's syntax: sections,
// comments, blanks around "=", backslash continuation lines) to the unit.
// Lists (ExecStart, Requires) grow with each assignment; an empty one resets.
void ApplyUnitText(const std::string& text, ServiceUnit& unit, std::vector<std::string>& execStarts) {
  // Empty until the first header, so assignments before it match no section and are ignored.
  std::string section;
  std::string pending;
  size_t pos = 0;
  // The "<=" admits a last line without a newline; such a line sets pos to size + 1, which ends
  // the loop.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    std::string line = Trim(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    pos = end == std::string::npos ? text.size() + 1 : end + 1;
    // Within a continuation an empty line is not skipped, because it has to complete the pending
    // text.
    if (pending.empty() && (line.empty() || line[0] == '#' || line[0] == ';')) continue;
    if (!line.empty() && line.back() == '\\') {
      line.pop_back();
      pending += line + " ";
      continue;
    }
    line = pending + line;
    pending.clear();
    if (line.empty()) continue;
    if (line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
      continue;
    }
    // Only the first "=" separates, so "ExecStart=/bin/a --p=1" keeps "/bin/a --p=1" as its value.
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = Trim(line.substr(0, eq));
    std::string value = Trim(line.substr(eq + 1));
    // Description, User and Type are overwritten by each assignment, so the last one read wins,
    // drop-ins included.
    if (section == "Unit" && key == "Description") unit.description = value;
    if (section == "Unit" && key == "Requires")
      unit.requires_ = value.empty() ? "" : Trim(unit.requires_ + " " + value);
    if (section == "Service" && key == "ExecStart") {
      if (value.empty())
        execStarts.clear();
      else
        execStarts.push_back(value);
    }
    if (section == "Service" && key == "User") unit.user = value;
    if (section == "Service" && key == "Type") unit.type = value;
  }
}

// Drop-in files "<unit>.d/*.conf" of every folder, in file-name order; a
// name found in an earlier folder hides the same name in later ones.
std::vector<std::string> DropIns(const std::vector<std::string>& folders, const std::string& unitFile) {
  // emplace keeps an entry that already exists, which lets the earlier folder win, and the map's
  // key order gives the file-name order.
  std::map<std::string, std::string> byName;
  for (const auto& folder : folders) {
    std::string dropInFolder = folder + "/" + unitFile + ".d";
    for (const auto& name : FolderEntryNames(dropInFolder))
      if (name.ends_with(".conf")) byName.emplace(name, dropInFolder + "/" + name);
  }
  std::vector<std::string> files;
  for (auto& [name, file] : byName) files.push_back(file);
  return files;
}

// lstat looks at the entry itself, so a link whose target is missing still counts as enabling the
// unit.
bool IsEnabled(const std::string& firstFolder, const std::string& unitFile) {
  for (const auto& name : FolderEntryNames(firstFolder)) {
    if (!name.ends_with(".wants")) continue;
    struct stat st {};
    if (::lstat((firstFolder + "/" + name + "/" + unitFile).c_str(), &st) == 0) return true;
  }
  return false;
}

}  // namespace

// Empty elements are dropped and final slashes removed: "/a/::/b" gives "/a" and "/b". A lone "/"
// is kept.
std::vector<std::string> UnitSearchPath() {
  std::vector<std::string> folders;
  std::string path = UnitPath();
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find(':', pos);
    std::string folder = path.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (!folder.empty()) folders.push_back(folder);
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return folders;
}

UnitReadResult ReadServiceUnit(const std::string& name) {
  UnitReadResult result;
  result.unit.name = name;
  const auto folders = UnitSearchPath();
  // none_of is also true for an empty list, so past this test folders.front() is valid.
  if (std::none_of(folders.begin(), folders.end(), IsFolder)) {
    result.outcome = UnitLookup::NoUnitFolder;
    return result;
  }
  const std::string unitFile = name + kSuffix;
  // A slash would make the name reach outside the search folder.
  if (name.empty() || name.find('/') != std::string::npos) return result;  // NotFound
  for (const auto& folder : folders) {
    std::string candidate = folder + "/" + unitFile;
    struct stat st {};
    // lstat also finds a link whose target is missing, so such a link still hides the unit of a
    // later folder.
    if (::lstat(candidate.c_str(), &st) != 0) continue;
    ServiceUnit& unit = result.unit;
    unit.file = candidate;
    std::error_code ec;
    // canonical follows a whole chain of links. When it fails it returns an empty path, so the
    // unit is not taken as masked and goes on to the read.
    if (S_ISLNK(st.st_mode) && fs::canonical(candidate, ec) == "/dev/null") {
      unit.masked = true;
      result.outcome = UnitLookup::Found;
      return result;
    }
    std::string text;
    if (!ReadWholeFile(candidate, text)) {
      result.outcome = UnitLookup::ReadError;
      // EIO replaces a zero errno, so a ReadError carries a non-zero number.
      result.errorNumber = IsFolder(candidate) ? EISDIR : (errno ? errno : EIO);
      return result;
    }
    std::vector<std::string> execStarts;
    ApplyUnitText(text, unit, execStarts);
    // Applied after the main file so that they can override it: an empty ExecStart= followed by
    // ExecStart=/bin/b leaves /bin/b as the first command. A drop-in that cannot be read is
    // skipped.
    for (const auto& dropIn : DropIns(folders, unitFile)) {
      std::string more;
      if (ReadWholeFile(dropIn, more)) ApplyUnitText(more, unit, execStarts);
    }
    if (!execStarts.empty()) unit.execStart = execStarts.front();
    unit.enabled = IsEnabled(folders.front(), unitFile);
    result.outcome = UnitLookup::Found;
    return result;
  }
  return result;
}

std::vector<std::string> ListServiceUnitNames() {
  std::set<std::string> names;
  for (const auto& folder : UnitSearchPath()) {
    for (const auto& entry : FolderEntryNames(folder)) {
      // An entry that is just ".service" is refused, which keeps name non-empty for the back()
      // call below.
      if (!entry.ends_with(kSuffix) || entry.size() == sizeof kSuffix - 1) continue;
      std::string name = entry.substr(0, entry.size() - (sizeof kSuffix - 1));
      if (name.back() == '@') continue;
      names.insert(name);
    }
  }
  return {names.begin(), names.end()};
}

void QueryServiceState(const std::string& name, std::string& state, std::string& status) {
  // Set first, so that each early return leaves "Unknown" and "OK".
  state = "Unknown";
  status = "OK";
  if (!IsFolder("/run/systemd/system")) return;
  SpawnOptions options;
  options.captureOutput = true;
  options.environment = {"LC_ALL=C", "SYSTEMD_PAGER="};
  // The "--" keeps a unit name that begins with a dash from being read as an option.
  auto child = ChildProcess::Spawn(
      {"systemctl", "show", "--property=ActiveState", "--no-pager", "--", name + kSuffix}, options);
  if (!child.Valid()) return;
  auto result = child.Wait(100, std::chrono::seconds(10));
  if (result.exitCode != 0) return;
  std::string active;
  // "ActiveState=" is 12 characters long, so "ActiveState=failed" yields "failed", reported below
  // as "Stopped" with status "Error".
  for (const auto& word : Words(child.Output()))
    if (word.rfind("ActiveState=", 0) == 0) active = word.substr(12);
  if (active == "active" || active == "reloading") state = "Running";
  if (active == "inactive" || active == "failed") state = "Stopped";
  if (active == "activating") state = "Start Pending";
  if (active == "deactivating") state = "Stop Pending";
  if (active == "failed") status = "Error";
}

}  // namespace kova
