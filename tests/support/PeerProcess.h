// Programs that tests start: the peers (FTP, HTTP and monitoring servers run
// by /usr/bin/python3) and the runs of a program under test.
//
// A started child never outlives the test program: it runs in a process
// group of its own and gets a death signal when the thread that started it
// ends (PR_SET_PDEATHSIG), also when the test program crashes or is killed.
// Its standard output and error never go to the test's own output (ctest
// waits for that pipe to close), but to a log file or a pipe of the caller.
//
// Start peers on the test's main thread: the death signal follows the thread
// that started the child, not the whole process.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace kova::test {

struct GuardedSpawn {
  std::vector<std::string> argv;  // argv[0] is looked up in PATH when it holds no "/"
  // The whole environment of the child ("NAME=value"); empty: the caller's.
  std::vector<std::string> environment;
  int outputFd = -1;    // standard output and error of the child; -1: /dev/null
  int deathSignal = 9;  // sent to the child when the starting thread ends
  int errorFd = -1;     // standard error alone, when given
};

// Forks and executes; returns the child's pid (it leads its own process
// group), or throws std::runtime_error when the program cannot be started.
pid_t SpawnGuarded(const GuardedSpawn& spawn);

// A peer server for the tests. Its output is appended to `logPath`. Stopped
// (SIGTERM to its group, SIGKILL after 5 s) and reaped by Stop or the
// destructor.
class PeerProcess {
 public:
  PeerProcess(const std::vector<std::string>& argv, std::string logPath);
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  pid_t Pid() const { return pid_; }
  const std::string& LogPath() const { return logPath_; }
  // Waits until `path` exists and is not empty, then returns its content;
  // throws std::runtime_error, with the peer's log, when the peer ends first
  // or the time runs out.
  std::string WaitForFile(const std::string& path, std::chrono::seconds limit);
  void Stop();

 private:
  std::string logPath_;
  pid_t pid_ = -1;
};

}  // namespace kova::test
