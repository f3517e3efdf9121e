#include "runsafety/Gfix.h"

#include <signal.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "data/FDConnection.h"
#include "platform/FileTrust.h"
#include "platform/Mutex.h"
#include "platform/Settings.h"
#include "platform/TextTrim.h"
#include "proc/uCommun.h"

namespace kova {
namespace {

// The gfix under way and the stop of the program.
Mutex gfixMutex;
std::condition_variable gfixEnded;             // notified when `running` goes back to 0
pid_t running KOVA_GUARDED_BY(gfixMutex) = 0;  // the process group of the gfix under way
bool stopping KOVA_GUARDED_BY(gfixMutex) = false;
std::thread::id stopper KOVA_GUARDED_BY(gfixMutex);  // the thread that may still start gfix

// The forced shutdown's delay: attachments still open after it are ended.
constexpr int kForceSeconds = 5;
// The server goes on with a forced shutdown whose gfix did not end with 0:
// the outcome can be judged only once it surely has landed.
constexpr auto kShutdownSettle = std::chrono::seconds(kForceSeconds + 3);
// After StopGfixForEnd's kill: the reaping and the settle above.
constexpr auto kReapAfterKill = kShutdownSettle + std::chrono::seconds(5);

}  // namespace

const std::vector<std::string>& GfixShutdownOptions() {
  static const std::vector<std::string> options = {"-shut", "full", "-force", std::to_string(kForceSeconds)};
  return options;
}

const std::vector<std::string>& GfixOnlineOptions() {
  static const std::vector<std::string> options = {"-online"};
  return options;
}

const std::vector<std::string>& GfixSweepOptions() {
  static const std::vector<std::string> options = {"-sweep"};
  return options;
}

std::string ServerQualifiedDatabase(const std::string& databasePath) {
  TFDConnectionParams params;
  params.Database = databasePath;
  return params.ConnectionString();
}

std::string GfixResult::Describe() const {
  std::string text = tool;
  for (const auto& option : options) text += " " + option;
  text += " : " + message;
  if (!output.empty()) {
    std::string words = output;
    for (char& c : words)
      if (c == '\r' || c == '\n') c = ' ';
    text += " - " + words;
  }
  return text;
}

std::vector<std::string> FirebirdToolEnvironment() {
  return {"ISC_USER=SYSDBA", "ISC_PASSWORD=" + SysdbaPassword(), "LC_ALL=C.UTF-8"};
}

bool FirebirdToolTrusted(const std::string& program, GfixResult& result) {
  // The tool runs with the administrator's password: never one that every
  // account may change.
  const FileTrustCheck trust = CheckFileTrust(ResolveProgram(program));
  if (trust.level != FileTrust::kOthersWritable) return true;
  result.message = trust.Describe() + " : refusé";
  return false;
}

GfixResult RunGfix(const std::vector<std::string>& options, const std::string& databasePath) {
  return RunGfix(options, databasePath, std::chrono::seconds(GfixTimeoutSeconds()));
}

std::chrono::seconds ShutdownSettle() { return kShutdownSettle; }

GfixResult RunGfix(const std::vector<std::string>& options, const std::string& databasePath,
                   std::chrono::seconds limit) {
  return RunGfix(options, databasePath, limit, {});
}

GfixResult RunGfix(const std::vector<std::string>& options, const std::string& databasePath,
                   std::chrono::seconds limit, const std::function<void(long)>& started) {
  GfixResult result;
  result.options = options;
  std::vector<std::string> arguments = options;
  arguments.push_back(ServerQualifiedDatabase(databasePath));
  const std::string program = GfixPath();
  if (!FirebirdToolTrusted(program, result)) return result;
  ExecOptions exec;
  // gfix alone gets the database account; no other child does.
  exec.Environment = FirebirdToolEnvironment();
  exec.CaptureOutput = true;
  exec.Timeout = limit;

  // The check and the start under one lock: a stop that has begun sees
  // either no gfix or this one.
  ProcessHandle handle;
  bool watched = false;  // a gfix of the stopping thread itself is not waited for
  {
    MutexLock lock(gfixMutex);
    watched = std::this_thread::get_id() != stopper;
    if (stopping && watched) {
      result.message = "Arrêt du programme demandé : gfix non lancé";
      return result;
    }
    handle = ShellLaunch(program, arguments, false, "", exec);
    if (!handle.Valid()) {
      result.message = ProcessStartErrorMessage(handle.Child.StartError());
      return result;
    }
    if (watched) running = handle.Child.Pid();
  }
  if (started) started(static_cast<long>(handle.Child.Pid()));
  result.exitCode = WaitForProcess(handle, true, 100);
  // A shutdown whose gfix did not end with 0 (it failed, was stopped, or
  // died of a signal) may still land on the server: neither the caller nor a
  // program that ends judges the database before.
  if (result.exitCode != 0 && options == GfixShutdownOptions()) std::this_thread::sleep_for(kShutdownSettle);
  if (watched) {
    MutexLock lock(gfixMutex);
    running = 0;
    gfixEnded.notify_all();
  }
  result.message =
      handle.TimedOut ? ProcessTimeoutMessage(exec.Timeout) : ProcessReturnMessage(result.exitCode);
  result.output = Trim(handle.Child.Output(), kControlsAndSpace);
  return result;
}

void StopGfixForEnd(std::chrono::milliseconds wait) noexcept {
  try {
    MutexLock lock(gfixMutex);
    stopping = true;
    stopper = std::this_thread::get_id();
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (running != 0 && lock.WaitUntil(gfixEnded, deadline)) {
    }
    if (running == 0) return;
    // gfix leads its own process group (a hidden child): the kill reaches
    // what it started too. Its caller reaps it.
    ::kill(-running, SIGKILL);
    deadline = std::chrono::steady_clock::now() + kReapAfterKill;
    while (running != 0 && lock.WaitUntil(gfixEnded, deadline)) {
    }
  } catch (...) {
    // The program ends all the same.
  }
}

}  // namespace kova
