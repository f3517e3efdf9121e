// Process launch and wait, the program's one process layer: start an outside
// program (gfix, nbackup, the replication server's administration script,
// systemctl), wait for it in slices and report its exit code with a one-line
// message; and what every child gets in its environment.
//
// The child process (ChildProcess, below; ChildProcess.cpp) is started from
// an argument vector with posix_spawn: nothing in an argument is interpreted
// by a shell, and a script runs through its shebang line. A ChildProcess owns
// its child until the child has been reaped. Destroying a handle whose child
// still runs kills it (SIGKILL, the whole process group when the child leads
// one) and reaps it, so that no zombie and no forgotten child outlives the
// handle. Move-only. One handle is used by one thread at a time; different
// handles may be used from different threads. Spawn never throws for a
// program that cannot be started; the handle is then not Valid() and
// StartError() holds the errno (ENOENT for a missing program or working
// folder, EACCES for a file that may not be run).
//
// Programs are started from an argument vector: an
// argument with blanks stays one argument and nothing in it is interpreted.
// Secrets go to the child through ExecOptions::Environment, never through
// its arguments. A hidden program gets /dev/null as its standard streams (or
// the capture pipe); a shown one keeps the caller's terminal.
//
// Threads: every function may be called from any thread; they share no state.
// Failures: nothing here throws for a program that cannot be started or that
// fails; the outcome is in the result and the message.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/FileUtil.h"

namespace kova {

struct SpawnOptions {
  // Working folder of the child; empty keeps the caller's.
  std::string workingFolder;
  // "NAME=value" entries added to the caller's environment (without what
  // carries a secret, see MergedEnvironment); an entry replaces a variable of
  // the same name. This is how a secret reaches the one child that needs it:
  // never through its arguments.
  std::vector<std::string> environment;
  // Hidden: the child's standard streams are /dev/null (or the capture pipe).
  // Shown: the child keeps the caller's terminal.
  bool hidden = true;
  // The child's standard output and error go into one pipe that Wait reads.
  bool captureOutput = false;
  // The child leads a process group of its own, so that stopping it on a
  // time-out also stops the programs it started.
  bool ownProcessGroup = false;
};

class ChildProcess final {
 public:
  // At most this many bytes of output are kept (the rest is read and dropped).
  static constexpr size_t kMaxCapturedOutput = 1 << 20;

  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts argv[0] (looked up in PATH when it holds no "/") with argv.
  static ChildProcess Spawn(const std::vector<std::string>& argv, const SpawnOptions& options);

  bool Valid() const { return pid_ > 0; }
  int StartError() const { return startError_; }
  pid_t Pid() const { return pid_; }

  struct WaitResult {
    // The exit status; 128 + the signal number for a child ended by a
    // signal; -1 when the wait itself failed or the time ran out.
    int exitCode = -1;
    bool timedOut = false;
  };
  // Waits in slices of `sliceMs` milliseconds, running `onSlice` (when set)
  // after every slice that ends without the child having ended. A `timeout`
  // of zero waits without limit; otherwise, when it runs out, the child (its
  // group) gets SIGTERM, then SIGKILL two seconds later, and is reaped.
  // Captured output is collected meanwhile. Called once.
  WaitResult Wait(unsigned sliceMs, std::chrono::milliseconds timeout,
                  const std::function<void()>& onSlice = {});

  // The captured standard output and error (empty without capture).
  const std::string& Output() const { return output_; }

 private:
  void ReadAvailableOutput();
  void Signal(int signalNumber) const;
  void KillAndReap() noexcept;
  bool Reap(bool block, int& status);

  pid_t pid_ = -1;
  int startError_ = 0;
  bool groupLeader_ = false;
  FileDescriptor pidFd_;
  FileDescriptor outputFd_;
  std::string output_;
};

// Whether an environment entry "NAME=value" carries a secret of this program:
// a setting override (KOVASPLIT_*, the passwords among them), the Firebird
// tools' account (ISC_USER, ISC_PASSWORD), or any variable whose value is one
// of `secrets`.
bool CarriesSecret(const std::string& entry, const std::vector<std::string>& secrets);

// The environment every child gets: the calling process's "NAME=value"
// entries without those that carry a secret (SecretSettingValues), then
// `extra`, which replaces variables of the same name.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra);

// ---- Launch and wait by program path (ShellLaunch, WaitForProcess,
// ExecAndWait; uCommun.cpp).

// What a caller may add to a launch.
struct ExecOptions {
  // "NAME=value" entries added to the child's environment (replacing a
  // variable of the same name): ISC_USER / ISC_PASSWORD for gfix.
  std::vector<std::string> Environment;
  // Collect the child's standard output and error (see ExecAndWait's aOutput).
  bool CaptureOutput = false;
  // Zero waits until the program ends. Otherwise the program (and what it
  // started) is stopped when the time runs out, and the result is -1.
  std::chrono::milliseconds Timeout{0};
  // The window's message pump, run after each wait slice unless aNoMessages.
  std::function<void()> ProcessMessages;
};

// A started program: the child and the options it was started with. Move-only.
struct ProcessHandle {
  ChildProcess Child;
  ExecOptions Options;
  bool TimedOut = false;

  bool Valid() const { return Child.Valid(); }
};

// The folder part of a program path, up to and including its last "/"; a
// path that begins with a double quote loses its first and last characters
// first. "" when the path holds no "/".
std::string ProgramFolder(const std::string& aFile);

// Starts `aFile` (surrounding double quotes removed; looked up in PATH when it
// holds no "/") with the arguments `aParams`, in `aFolder`, or when that is
// empty or blank in ProgramFolder(aFile) (the caller's folder when that is
// empty too). A handle that is not Valid() means the program could not be
// started; its Child.StartError() holds the errno.
ProcessHandle ShellLaunch(const std::string& aFile, const std::vector<std::string>& aParams, bool aShow,
                          const std::string& aFolder, const ExecOptions& aOptions = {});

// Waits for the program in slices of `aSliceMs` ms and returns its exit code
// (128 + signal for a program ended by a signal; -1 when the wait failed or
// the time-out stopped it). The handle is spent afterwards.
int WaitForProcess(ProcessHandle& aProcess, bool aNoMessages, unsigned aSliceMs);

// ShellLaunch then WaitForProcess. Returns the exit code, or -1 when the
// program could not be started. `aMessage` is:
//   Retour du process : "<code>"                            after a wait,
//   Code : "<errno>" - Libelle : "<strerror>"               when not started,
//   Délai dépassé : process arrêté après <n> ms             after a time-out.
// When `aOutput` is given, the program's standard output and error (at most
// ChildProcess::kMaxCapturedOutput bytes) are stored there.
int ExecAndWait(const std::string& aFile, const std::vector<std::string>& aParams, bool aShow,
                const std::string& aFolder, bool aNoMessages, unsigned aSliceMs, std::string& aMessage,
                const ExecOptions& aOptions = {}, std::string* aOutput = nullptr);

// The three message texts.
std::string ProcessReturnMessage(int exitCode);
std::string ProcessStartErrorMessage(int errorNumber);
std::string ProcessTimeoutMessage(std::chrono::milliseconds timeout);

}  // namespace kova
