// Helpers shared by the tests: temporary folders that clean themselves up and
// small file helpers. Real peers (Firebird, FTP, HTTP, the monitoring
// receiver) have their own helpers beside this file.
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <string>
#include <vector>

namespace kova::test {

// A fresh folder under $TMPDIR (or /tmp), removed with its content on
// destruction. Path() ends without "/".
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "kovatest");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  // Path() + "/" + name.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Lets another user (the Firebird server's) read and write the folder.
  void OpenToAll() const;

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& contents);
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);
// The names of the entries of `folder`, sorted.
std::vector<std::string> FolderNames(const std::string& folder);

// Runs a program (argument vector, no shell), returns its exit code (or -1)
// and its standard output and error merged into `output`.
int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr,
               const std::vector<std::string>& extraEnvironment = {});

// While it lives, no file of this process can grow past `bytes`, as on a
// full disk: writes past the limit fail with EFBIG (SIGXFSZ is ignored
// meanwhile). The limit holds for every thread of the test program.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct rlimit saved_ {};
  sighandler_t previous_;
};

// A loopback port on which nothing listens (bound, then released).
int UnusedLoopbackPort();

// Whether `text` ends with `end`.
bool EndsWith(const std::string& text, const std::string& end);

// Path of the built kovasplit executable.
std::string KovasplitExe();
std::string SourceDir();
std::string FixturesDir();

}  // namespace kova::test
