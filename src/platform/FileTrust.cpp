/*
 * Works out from ownership and permission bits how widely a file can be changed. CheckFileTrust
 * makes the path absolute and passes the file and its folder to Judge, then does the same for the
 * target of a symbolic link. These steps share one FileTrustCheck, whose level can only rise.
 * RefuseUntrustedFile throws on the highest level alone, so a group-writable file passes it.
 */
#include "platform/FileTrust.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/FilePath.h"
#include "platform/FileUtil.h"

namespace kova {
namespace {

// The folder of `path` without its final "/"; "." for a bare name.
std::string FolderToJudge(const std::string& path) {
  const std::string folder = FileDirOf(path);
  return folder.empty() ? "." : folder;
}

bool OwnedByUsOrRoot(const struct stat& st) { return st.st_uid == 0 || st.st_uid == ::geteuid(); }

// Raises `check` to what `path` allows others. `isFolder`: `path` is the
// folder of a file whose owner is `fileOwnedByUs`.
void Judge(FileTrustCheck& check, const std::string& path, bool isFolder, bool fileOwnedByUs) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  FileTrust level = FileTrust::kTrusted;
  // A folder of mode 01777 stays at kTrusted for a file owned by root or this account. For another
  // account's file, or a missing one, it counts as kOthersWritable.
  if (st.st_mode & S_IWOTH) {
    const bool stickyProtects = isFolder && (st.st_mode & S_ISVTX) && fileOwnedByUs;
    level = stickyProtects ? FileTrust::kTrusted : FileTrust::kOthersWritable;
  }
  if (level == FileTrust::kTrusted && (st.st_mode & S_IWGRP) && !(isFolder && (st.st_mode & S_ISVTX)))
    level = FileTrust::kGroupWritable;
  // Relies on the enumerators running from mildest to worst. On a tie the path judged first stays
  // named, so the file comes before its folder.
  if (level > check.level) {
    check.level = level;
    check.writable = path;
    check.mode = st.st_mode & 07777;
  }
}

// Judges one file and its folder.
void JudgeWithFolder(FileTrustCheck& check, const std::string& file) {
  struct stat st {};
  const bool exists = ::stat(file.c_str(), &st) == 0;
  const bool ownedByUs = exists && OwnedByUsOrRoot(st);
  if (exists) Judge(check, file, false, ownedByUs);
  Judge(check, FolderToJudge(file), true, ownedByUs);
}

}  // namespace

std::string FileTrustCheck::Describe() const {
  std::string text = file;
  if (level == FileTrust::kTrusted) return text;
  text +=
      level == FileTrust::kOthersWritable ? " modifiable par tous les comptes" : " modifiable par son groupe";
  // Judge masks the mode with 07777, so at most four octal digits and the final zero are written.
  char octal[8];
  std::snprintf(octal, sizeof octal, "%04o", mode);
  text += " (";
  if (writable != file) text += (writable == FolderToJudge(file) ? "dossier " : "") + writable + ", ";
  text += std::string("mode ") + octal + ")";
  return text;
}

FileTrustCheck CheckFileTrust(const std::string& path) {
  FileTrustCheck check;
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
  // The first call already followed the link for the file's mode, but judged the folder holding
  // the link. This pass adds the target's folder.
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
  const FileTrustCheck check = CheckFileTrust(path);
  if (check.level == FileTrust::kOthersWritable) throw UntrustedFileError(check);
}

}  // namespace kova
