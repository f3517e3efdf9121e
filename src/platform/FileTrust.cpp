#include "platform/FileTrust.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/FileUtil.h"

namespace kova {
namespace {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool OwnedByUsOrRoot(const struct stat& st) { return st.st_uid == 0 || st.st_uid == ::geteuid(); }

// Raises `check` to what `path` allows others. `isFolder`: `path` is the
// folder of a file whose owner is `fileOwnedByUs`.
void Judge(TFileTrustCheck& check, const std::string& path, bool isFolder, bool fileOwnedByUs) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  TFileTrust level = TFileTrust::kTrusted;
  if (st.st_mode & S_IWOTH) {
    const bool stickyProtects = isFolder && (st.st_mode & S_ISVTX) && fileOwnedByUs;
    level = stickyProtects ? TFileTrust::kTrusted : TFileTrust::kOthersWritable;
  }
  if (level == TFileTrust::kTrusted && (st.st_mode & S_IWGRP) && !(isFolder && (st.st_mode & S_ISVTX)))
    level = TFileTrust::kGroupWritable;
  if (level > check.level) {
    check.level = level;
    check.writable = path;
    check.mode = st.st_mode & 07777;
  }
}

// Judges one file and its folder.
void JudgeWithFolder(TFileTrustCheck& check, const std::string& file) {
  struct stat st {};
  const bool exists = ::stat(file.c_str(), &st) == 0;
  const bool ownedByUs = exists && OwnedByUsOrRoot(st);
  if (exists) Judge(check, file, false, ownedByUs);
  Judge(check, FolderOf(file), true, ownedByUs);
}

}  // namespace

std::string TFileTrustCheck::Describe() const {
  std::string text = file;
  if (level == TFileTrust::kTrusted) return text;
  text += level == TFileTrust::kOthersWritable ? " modifiable par tous les comptes"
                                               : " modifiable par son groupe";
  char octal[8];
  std::snprintf(octal, sizeof octal, "%04o", mode);
  text += " (";
  if (writable != file) text += (writable == FolderOf(file) ? "dossier " : "") + writable + ", ";
  text += std::string("mode ") + octal + ")";
  return text;
}

TFileTrustCheck CheckFileTrust(const std::string& path) {
  TFileTrustCheck check;
  check.file = path;
  if (path.empty()) return check;
  std::string absolute = path;
  if (absolute.front() != '/') {
    std::error_code ec;
    absolute = std::filesystem::absolute(path, ec).string();
    if (ec) absolute = path;
  }
  JudgeWithFolder(check, absolute);
  struct stat st {};
  if (::lstat(absolute.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* target = ::realpath(absolute.c_str(), nullptr)) {
      JudgeWithFolder(check, target);
      std::free(target);
    }
  }
  return check;
}

std::string ResolveProgram(const std::string& program) {
  if (program.empty() || program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  return FindExecutable(program, path ? path : "/usr/local/bin:/usr/bin:/bin");
}

void RefuseUntrustedFile(const std::string& path) {
  const TFileTrustCheck check = CheckFileTrust(path);
  if (check.level == TFileTrust::kOthersWritable) throw UntrustedFileError(check);
}

}  // namespace kova
