/*
 * Launches a program by its path and turns the outcome into an exit code and a one-line message.
 * ShellLaunch translates the caller's options and starts the child, WaitForProcess waits on the
 * handle and records a time-out in it, and ExecAndWait chains the two. A failed start, a time-out
 * and a failed wait all give -1, so callers tell them apart by the handle or the message.
 */
#include "proc/uCommun.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/FilePath.h"
#include "platform/TextTrim.h"

namespace kova {
namespace {

std::string Unquoted(const std::string& path) {
  // A lone quote gives an empty text; "/opt/a b/run" in quotes becomes /opt/a b/run.
  if (!path.empty() && path.front() == '"') return path.size() >= 2 ? path.substr(1, path.size() - 2) : "";
  return path;
}

}  // namespace

std::string ProgramFolder(const std::string& aFile) { return FolderOf(Unquoted(aFile)); }

ProcessHandle ShellLaunch(const std::string& aFile, const std::vector<std::string>& aParams, bool aShow,
                          const std::string& aFolder, const ExecOptions& aOptions) {
  ProcessHandle handle;
  handle.Options = aOptions;
  // A blank name becomes an empty argv[0], which Spawn reports as ENOENT.
  std::string program = IsBlank(aFile, kSpaces) ? std::string() : Unquoted(aFile);
  std::string folder = IsBlank(aFolder, kSpaces) ? ProgramFolder(aFile) : aFolder;
  // The child changes folder before the program is looked up, so a relative
  // path must name the program as seen from here.
  if (program.find('/') != std::string::npos && program.front() != '/') {
    // Called from /srv, tools/run becomes /srv/tools/run; left relative, it would be looked up
    // from inside tools. If the conversion fails, the path stays as given.
    std::error_code ec;
    auto absolute = std::filesystem::absolute(program, ec);
    if (!ec) program = absolute.string();
  }
  std::vector<std::string> argv;
  argv.reserve(aParams.size() + 1);
  argv.push_back(program);
  argv.insert(argv.end(), aParams.begin(), aParams.end());

  SpawnOptions spawn;
  spawn.workingFolder = folder;
  spawn.environment = aOptions.Environment;
  spawn.hidden = !aShow;
  spawn.captureOutput = aOptions.CaptureOutput;
  // A hidden program has no terminal to share, so it may lead its own group,
  // which lets a time-out stop everything it started.
  spawn.ownProcessGroup = !aShow;
  handle.Child = ChildProcess::Spawn(argv, spawn);
  return handle;
}

int WaitForProcess(ProcessHandle& aProcess, bool aNoMessages, unsigned aSliceMs) {
  std::function<void()> pump;
  // Left empty, the function is skipped by Wait, which still sleeps in slices.
  if (!aNoMessages) pump = aProcess.Options.ProcessMessages;
  auto result = aProcess.Child.Wait(aSliceMs, aProcess.Options.Timeout, pump);
  aProcess.TimedOut = result.timedOut;
  return result.exitCode;
}

std::string ProcessReturnMessage(int exitCode) {
  return "Retour du process : \"" + std::to_string(exitCode) + "\"";
}

std::string ProcessStartErrorMessage(int errorNumber) {
  char buffer[256];
  // This form of strerror_r returns the text, which need not be in `buffer`, so the returned
  // pointer must be used.
  const char* text = strerror_r(errorNumber, buffer, sizeof buffer);
  return "Code : \"" + std::to_string(errorNumber) + "\" - Libelle : \"" + text + "\"";
}

std::string ProcessTimeoutMessage(std::chrono::milliseconds timeout) {
  return "Délai dépassé : process arrêté après " + std::to_string(timeout.count()) + " ms";
}

int ExecAndWait(const std::string& aFile, const std::vector<std::string>& aParams, bool aShow,
                const std::string& aFolder, bool aNoMessages, unsigned aSliceMs, std::string& aMessage,
                const ExecOptions& aOptions, std::string* aOutput) {
  aMessage.clear();
  ExecOptions options = aOptions;
  // Asking for the output is enough to turn capture on.
  options.CaptureOutput = options.CaptureOutput || aOutput != nullptr;
  ProcessHandle handle = ShellLaunch(aFile, aParams, aShow, aFolder, options);
  if (!handle.Valid()) {
    aMessage = ProcessStartErrorMessage(handle.Child.StartError());
    // Cleared so that text from an earlier call is not taken for this program's output.
    if (aOutput) aOutput->clear();
    return -1;
  }
  int code = WaitForProcess(handle, aNoMessages, aSliceMs);
  if (aOutput) *aOutput = handle.Child.Output();
  if (handle.TimedOut)
    aMessage = ProcessTimeoutMessage(options.Timeout);
  else
    aMessage = ProcessReturnMessage(code);
  return code;
}

}  // namespace kova
