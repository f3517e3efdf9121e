// Process launch and wait: start an outside program (gfix, the replication
// server's administration script), wait for it in slices and report its exit
// code with a one-line message.
//
// Programs are started from an argument vector (platform/Process.h): an
// argument with blanks stays one argument and nothing in it is interpreted.
// Secrets go to the child through ExecOptions::Environment, never through
// its arguments. A hidden program gets /dev/null as its standard streams (or
// the capture pipe); a shown one keeps the caller's terminal.
//
// Threads: every function may be called from any thread; they share no state.
// Failures: nothing here throws for a program that cannot be started or that
// fails; the outcome is in the result and the message.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/Process.h"

namespace kova {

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
