/*
 * Starts a child with posix_spawn, collects its output and reaps it. Spawn prepares descriptors,
 * signal state and environment, and returns an object holding the pid, a process descriptor and
 * the read end of the output pipe. Wait then alternates between checking for the child's end and
 * sleeping in poll until output, that end or the next slice. pid_ marks ownership: it becomes -1
 * once the child is reaped or moved to another handle, so the destructor then has nothing to kill.
 */
#include "proc/uCommun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>

#include "platform/Settings.h"

extern char** environ;

namespace kova {
namespace {

using Clock = std::chrono::steady_clock;

// Owns posix_spawn's two attribute objects for the time of one spawn.
class SpawnSetup final {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  posix_spawn_file_actions_t* Actions() { return &actions_; }
  posix_spawnattr_t* Attributes() { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

std::string VariableName(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// The pointers reach into the strings themselves, so `strings` must stay alive and unchanged until
// the spawn call returns. The null at the end closes the list, as argv and envp require.
std::vector<char*> PointerArray(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Exit status 3 gives 3; a child ended by SIGKILL (9) gives 137.
int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

bool CarriesSecret(const std::string& entry, const std::vector<std::string>& secrets) {
  const std::string name = VariableName(entry);
  if (name.rfind("KOVASPLIT_", 0) == 0 || name == "ISC_USER" || name == "ISC_PASSWORD") return true;
  const size_t eq = entry.find('=');
  if (eq == std::string::npos) return false;
  const std::string_view value(entry.data() + eq + 1, entry.size() - eq - 1);
  // The whole value must match: with the secret "abc", X=abc is reported and X=abcd is not. Empty
  // secrets are skipped, or each variable with an empty value would match.
  for (const std::string& secret : secrets)
    if (!secret.empty() && value == secret) return true;
  return false;
}

std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra) {
  const std::vector<std::string> secrets = SecretSettingValues();
  std::vector<std::string> result;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    if (CarriesSecret(entry, secrets)) continue;
    std::string name = VariableName(entry);
    bool replaced = false;
    for (const auto& x : extra) replaced = replaced || VariableName(x) == name;
    if (!replaced) result.push_back(std::move(entry));
  }
  // `extra` is added without the secret test, so an ISC_PASSWORD given by the caller reaches the
  // child although an inherited one is dropped.
  for (const auto& x : extra) result.push_back(x);
  return result;
}

ChildProcess::~ChildProcess() { KillAndReap(); }

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      startError_(other.startError_),
      groupLeader_(other.groupLeader_),
      pidFd_(std::move(other.pidFd_)),
      outputFd_(std::move(other.outputFd_)),
      output_(std::move(other.output_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child held so far must be ended before its pid is overwritten, or nothing could reap it
    // later.
    KillAndReap();
    pid_ = std::exchange(other.pid_, -1);
    startError_ = other.startError_;
    groupLeader_ = other.groupLeader_;
    pidFd_ = std::move(other.pidFd_);
    outputFd_ = std::move(other.outputFd_);
    output_ = std::move(other.output_);
  }
  return *this;
}

ChildProcess ChildProcess::Spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
  ChildProcess child;
  if (argv.empty() || argv[0].empty()) {
    child.startError_ = ENOENT;
    return child;
  }
  SpawnSetup setup;
  FileDescriptor readEnd, writeEnd;
  if (options.captureOutput) {
    int fds[2];
    // Close-on-exec keeps both ends out of programs that other threads start meanwhile; a stray
    // copy of the write end would delay the end of file on the read end.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      child.startError_ = errno;
      return child;
    }
    readEnd.Reset(fds[0]);
    writeEnd.Reset(fds[1]);
    ::fcntl(readEnd.Get(), F_SETFL, O_NONBLOCK);
  }
  // File actions run in the child in the order they are added: the pipe must be copied onto 1 and
  // 2 before the descriptors from 3 up are closed.
  auto* actions = setup.Actions();
  if (options.hidden) posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0);
  if (options.captureOutput) {
    posix_spawn_file_actions_adddup2(actions, writeEnd.Get(), 1);
    posix_spawn_file_actions_adddup2(actions, writeEnd.Get(), 2);
  } else if (options.hidden) {
    posix_spawn_file_actions_addopen(actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(actions, 1, 2);
  }
  // The child gets only its three standard streams: no database socket, log
  // file or pipe of ours leaks into it.
  posix_spawn_file_actions_addclosefrom_np(actions, 3);
  if (!options.workingFolder.empty())
    posix_spawn_file_actions_addchdir_np(actions, options.workingFolder.c_str());

  // Signals ignored or blocked by this program (SIGPIPE for the network code)
  // must not stay so in the child.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.ownProcessGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 means a new group whose id is the child's own pid, which is why Signal can address
    // it as -pid_.
    posix_spawnattr_setpgroup(setup.Attributes(), 0);
  }
  posix_spawnattr_setsigmask(setup.Attributes(), &none);
  posix_spawnattr_setsigdefault(setup.Attributes(), &all);
  posix_spawnattr_setflags(setup.Attributes(), flags);

  std::vector<std::string> args = argv;
  std::vector<std::string> env = MergedEnvironment(options.environment);
  auto argPointers = PointerArray(args);
  auto envPointers = PointerArray(env);
  pid_t pid = -1;
  bool searchPath = argv[0].find('/') == std::string::npos;
  int rc = searchPath ? posix_spawnp(&pid, args[0].c_str(), actions, setup.Attributes(), argPointers.data(),
                                     envPointers.data())
                      : posix_spawn(&pid, args[0].c_str(), actions, setup.Attributes(), argPointers.data(),
                                    envPointers.data());
  // posix_spawn returns the error number instead of setting errno.
  if (rc != 0) {
    child.startError_ = rc;
    return child;
  }
  child.pid_ = pid;
  child.groupLeader_ = options.ownProcessGroup;
  child.pidFd_.Reset(
      static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));  // may fail on old kernels: Wait then polls
  // Only the read end is kept: while this process held a write end, read could not report the end
  // of file.
  child.outputFd_ = std::move(readEnd);
  return child;
}

bool ChildProcess::Reap(bool block, int& status) {
  for (;;) {
    // With WNOHANG, waitpid returns 0 for a child still running, which ends in the false below.
    pid_t r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    if (r == pid_) return true;
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {  // not our child any more (ECHILD): nothing left to reap
      status = -1;
      return true;
    }
    return false;
  }
}

void ChildProcess::ReadAvailableOutput() {
  if (!outputFd_.Valid()) return;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(outputFd_.Get(), buffer, sizeof buffer);
    if (n > 0) {
      // With 1048000 bytes held, room is 576, so 576 bytes of a full 16384-byte read are kept.
      // Reading goes on past the limit, because a full pipe would block the child.
      size_t room = kMaxCapturedOutput > output_.size() ? kMaxCapturedOutput - output_.size() : 0;
      output_.append(buffer, std::min(room, static_cast<size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Closing it also takes it out of Wait's poll set, where a hung-up pipe would wake poll at
    // once each time.
    if (n == 0) outputFd_.Reset();  // every writer has closed it
    return;
  }
}

void ChildProcess::Signal(int signalNumber) const {
  // kill with pid -1 would address every process the caller may signal.
  if (pid_ <= 0) return;
  ::kill(groupLeader_ ? -pid_ : pid_, signalNumber);
}

void ChildProcess::KillAndReap() noexcept {
  if (pid_ <= 0) return;
  // SIGKILL cannot be caught or ignored, so it must come before the blocking wait.
  Signal(SIGKILL);
  int status = 0;
  Reap(true, status);
  pid_ = -1;
}

ChildProcess::WaitResult ChildProcess::Wait(unsigned sliceMs, std::chrono::milliseconds timeout,
                                            const std::function<void()>& onSlice) {
  WaitResult result;
  if (pid_ <= 0) return result;
  // A slice of zero would be over at each pass, so the loop would never reach poll and would spin.
  if (sliceMs == 0) sliceMs = 1;
  const auto start = Clock::now();
  auto sliceStart = start;
  for (;;) {
    int status = 0;
    if (Reap(false, status)) {
      // Takes what the child left in the pipe. The read end does not block, so a grandchild still
      // holding the pipe cannot delay the return.
      ReadAvailableOutput();
      pid_ = -1;
      result.exitCode = status == -1 ? -1 : ExitCodeOf(status);
      return result;
    }
    auto now = Clock::now();
    // Tested after Reap, so a child that has just ended counts as ended, not as timed out.
    if (timeout.count() > 0 && now - start >= timeout) break;
    if (now - sliceStart >= std::chrono::milliseconds(sliceMs)) {
      if (onSlice) onSlice();
      // Restarted after the callback, so the time it took is not charged to the next slice.
      sliceStart = Clock::now();
      continue;
    }
    auto untilSlice = std::chrono::milliseconds(sliceMs) -
                      std::chrono::duration_cast<std::chrono::milliseconds>(now - sliceStart);
    long waitMs = untilSlice.count();
    // 30 ms into a 100 ms slice, 70 ms remain; with 50 ms left before the time-out the wait
    // becomes 51. The extra millisecond makes up for the cast rounding down, which would wake poll
    // just before the deadline.
    if (timeout.count() > 0)
      waitMs = std::min<long>(
          waitMs, std::chrono::duration_cast<std::chrono::milliseconds>(start + timeout - now).count() + 1);
    // Without a process descriptor the end of the child cannot be polled for:
    // look again every few milliseconds.
    if (!pidFd_.Valid()) waitMs = std::min<long>(waitMs, 5);
    pollfd fds[2];
    nfds_t count = 0;
    if (pidFd_.Valid()) fds[count++] = {pidFd_.Get(), POLLIN, 0};
    if (outputFd_.Valid()) fds[count++] = {outputFd_.Get(), POLLIN, 0};
    int ready = ::poll(fds, count, static_cast<int>(std::max<long>(waitMs, 1)));
    if (ready > 0) ReadAvailableOutput();
  }

  // Time is up: ask the child to stop, then force it; what it started and
  // left in its group is forced too.
  result.timedOut = true;
  // Saved now because pid_ is reset on reaping, while the group can outlive its leader.
  const pid_t group = groupLeader_ ? pid_ : -1;
  Signal(SIGTERM);
  const auto grace = Clock::now() + std::chrono::seconds(2);
  int status = 0;
  bool reaped = false;
  while (!reaped && Clock::now() < grace) {
    reaped = Reap(false, status);
    // The pipe is still drained during the grace period, so a child writing its last output is not
    // stuck on a full pipe.
    ReadAvailableOutput();
    if (!reaped) ::poll(nullptr, 0, 10);
  }
  // The status is not used even when the child obeyed SIGTERM: exitCode stays -1 after a time-out.
  if (reaped)
    pid_ = -1;
  else
    KillAndReap();
  if (group > 0) ::kill(-group, SIGKILL);
  ReadAvailableOutput();
  return result;
}

}  // namespace kova
