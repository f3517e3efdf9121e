/*
 * Starts child programs tied to the thread that starts them, and manages the tests' servers on top
 * of that. SpawnGuarded forks and executes, and learns through a pipe whether the program could be
 * started; PeerProcess adds a log file, a wait for a file the server writes, and a stop of the
 * whole process group. Control hangs on pid_: it is above zero while the child is still to be
 * reaped, and goes back to -1 once WaitForFile or Stop has reaped it.
 */
#include "support/PeerProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "support/TestSupport.h"

extern char** environ;

namespace kova::test {

pid_t SpawnGuarded(const GuardedSpawn& spawn) {
  if (spawn.argv.empty()) throw std::runtime_error("SpawnGuarded: no program");
  // Everything the child needs is built before the fork: after it, only
  // async-signal-safe calls.
  std::vector<char*> args;
  for (const auto& a : spawn.argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  if (spawn.environment.empty()) {
    for (char** e = environ; *e; ++e) env.push_back(*e);
  } else {
    for (const auto& e : spawn.environment) env.push_back(const_cast<char*>(e.c_str()));
  }
  env.push_back(nullptr);
  int errorPipe[2];
  // Close-on-exec makes a successful exec close the write end by itself, so the parent's read then
  // returns 0; a failed exec sends its errno instead.
  if (::pipe2(errorPipe, O_CLOEXEC) != 0) throw std::runtime_error("SpawnGuarded: pipe failed");
  // Taken before the fork, so the child can tell whether it already has another parent by the time
  // its death signal is set.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(errorPipe[0]);
    ::close(errorPipe[1]);
    throw std::runtime_error("SpawnGuarded: fork failed");
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, spawn.deathSignal);
    if (::getppid() != parent) ::_exit(127);  // the parent died before the line above
    int in = ::open("/dev/null", O_RDONLY);
    int out = spawn.outputFd >= 0 ? spawn.outputFd : ::open("/dev/null", O_WRONLY);
    // With outputFd 5 and errorFd -1, both descriptors 1 and 2 become copies of 5.
    const int err = spawn.errorFd >= 0 ? spawn.errorFd : out;
    if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
      int e = errno;
      (void)!::write(errorPipe[1], &e, sizeof e);
      ::_exit(127);
    }
    ::execvpe(args[0], args.data(), env.data());
    int e = errno;
    (void)!::write(errorPipe[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(errorPipe[1]);
  int childErrno = 0;
  ssize_t n;
  // Blocks until the child has executed or exited, so its process group exists before a caller can
  // signal it.
  do n = ::read(errorPipe[0], &childErrno, sizeof childErrno);
  while (n < 0 && errno == EINTR);
  ::close(errorPipe[0]);
  // The child reported an errno and is exiting, so it is reaped here to leave no zombie.
  if (n > 0) {
    ::waitpid(pid, nullptr, 0);
    throw std::runtime_error("cannot start " + spawn.argv[0] + ": " + std::strerror(childErrno));
  }
  return pid;
}

PeerProcess::PeerProcess(const std::vector<std::string>& argv, std::string logPath)
    : logPath_(std::move(logPath)) {
  int log = ::open(logPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log < 0) throw std::runtime_error("cannot open the peer log " + logPath_);
  try {
    pid_ = SpawnGuarded({argv, {}, log, SIGKILL});
  } catch (...) {
    ::close(log);
    throw;
  }
  ::close(log);
}

PeerProcess::~PeerProcess() { Stop(); }

std::string PeerProcess::WaitForFile(const std::string& path, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && st.st_size > 0) return ReadFile(path);
    if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      // Already reaped: a later Stop must not signal a pid the system may have given to another
      // process.
      pid_ = -1;
      throw std::runtime_error("the peer ended before it wrote " + path + ": " + ReadFile(logPath_));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Stop();
  throw std::runtime_error("the peer did not write " + path + " in time: " + ReadFile(logPath_));
}

void PeerProcess::Stop() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  // Waits without reaping, so that the group's id stays ours until the
  // SIGKILL below has reached whatever the peer started in its group.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  siginfo_t info{};
  while (std::chrono::steady_clock::now() < deadline) {
    // With WNOHANG, waitid also returns 0 when nothing has ended, so only a nonzero si_pid tells
    // that the child has.
    info.si_pid = 0;
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(-pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace kova::test
