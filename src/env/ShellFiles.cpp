// ShellDeleteFiles and ShellCopyFiles: the shell's file operations, with
// std::filesystem. A wildcard is honoured in the last path element only (the
// folder part is taken literally) and, as on the original platform, it also
// matches names that begin with a dot.
#include "env/ShellFiles.h"

#include <glob.h>

#include <filesystem>
#include <system_error>

#include "env/EnvErrorLog.h"
#include "env/SymmetricDS.Commun.h"
#include "platform/FilePath.h"

namespace kova {
namespace {

namespace fs = std::filesystem;

bool HasWildcard(const std::string& text) { return text.find_first_of("*?[") != std::string::npos; }

std::string EscapeGlob(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// Owns a glob_t.
class GlobResult final {
 public:
  GlobResult() = default;
  ~GlobResult() { globfree(&glob_); }
  GlobResult(const GlobResult&) = delete;
  GlobResult& operator=(const GlobResult&) = delete;
  glob_t* Get() { return &glob_; }

 private:
  glob_t glob_{};
};

// The entries a path names: itself, or the matches of the wildcard of its
// last element ("." and ".." never). `wildcard` tells which case it was.
std::vector<std::string> NamedEntries(const std::string& path, bool& wildcard) {
  const std::string folder = FolderOf(path);
  const std::string last = FileNameOf(path);
  wildcard = HasWildcard(last);
  if (!wildcard) return {path};
  GlobResult result;
  std::vector<std::string> entries;
  if (::glob((EscapeGlob(folder) + last).c_str(), GLOB_PERIOD, nullptr, result.Get()) != 0) return entries;
  for (size_t i = 0; i < result.Get()->gl_pathc; ++i) {
    std::string entry = result.Get()->gl_pathv[i];
    std::string name = fs::path(entry).filename().string();
    if (name != "." && name != "..") entries.push_back(entry);
  }
  return entries;
}

void Report(const std::string& operation, const std::string& path, const std::error_code& ec) {
  LogEnvError("Fichiers", operation + " " + path + " : " + ec.message());
}

}  // namespace

bool ShellDeleteFiles(const std::string& path) {
  if (path.empty()) {
    LogEnvError("Fichiers", "Suppression impossible : chemin vide");
    return false;
  }
  bool wildcard = false;
  bool ok = true;
  for (const auto& entry : NamedEntries(path, wildcard)) {
    std::error_code ec;
    if (!wildcard && !fs::exists(fs::symlink_status(entry, ec))) {
      Report("Suppression impossible de", entry, std::make_error_code(std::errc::no_such_file_or_directory));
      ok = false;
      continue;
    }
    fs::remove_all(entry, ec);
    if (ec) {
      Report("Suppression impossible de", entry, ec);
      ok = false;
    }
  }
  return ok;
}

bool ShellCopyFiles(const std::string& source, const std::string& destination) {
  if (source.empty() || destination.empty()) {
    LogEnvError("Fichiers", "Copie impossible : chemin vide");
    return false;
  }
  bool wildcard = false;
  auto entries = NamedEntries(source, wildcard);
  std::error_code ec;
  if (!wildcard && !fs::exists(source, ec)) {
    Report("Copie impossible de", source, std::make_error_code(std::errc::no_such_file_or_directory));
    return false;
  }
  // Several entries, or one into an existing folder, go inside the destination.
  bool intoFolder = wildcard || fs::is_directory(destination, ec);
  if (intoFolder) {
    fs::create_directories(destination, ec);
    if (ec) {
      Report("Création impossible de", destination, ec);
      return false;
    }
  } else if (fs::path parent = fs::path(destination).parent_path(); !parent.empty()) {
    fs::create_directories(parent, ec);
  }
  bool ok = true;
  for (const auto& entry : entries) {
    fs::path target = intoFolder ? fs::path(destination) / fs::path(entry).filename() : fs::path(destination);
    ec.clear();
    fs::copy(entry, target, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    if (ec) {
      Report("Copie impossible de", entry + " vers " + target.string(), ec);
      ok = false;
    }
  }
  return ok;
}

}  // namespace kova
