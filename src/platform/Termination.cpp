/*
 * Waits on a thread of its own for a signal that asks the program to stop, runs the last action
 * there and ends the process by that signal. The shared flag `ending`, set before the action
 * starts, holds back threads that call StopHereIfEnding; EndProcessNow makes the same check, so a
 * normal end does not cut the action short.
 */
#include "platform/Termination.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#define KOVA_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KOVA_LEAK_CHECK 1
#endif
#endif
#ifdef KOVA_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

#include "platform/Error.h"

namespace kova {
namespace {

std::atomic<bool> ending{false};

sigset_t TerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

// The calling thread has the signal blocked, so without the unblocking raise would only leave it
// pending. SIGTERM (15) is seen by a shell as status 143.
[[noreturn]] void EndBy(int signalNumber) {
  ::signal(signalNumber, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signalNumber);
  ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(signalNumber);
  ::_exit(128 + signalNumber);  // not reached: the default action ends the process
}

}  // namespace

void StopHereIfEnding() {
  while (ending) std::this_thread::sleep_for(std::chrono::seconds(1));
}

void EndProcessNow(int code) noexcept {
  try {
    StopHereIfEnding();
  } catch (...) {
    // Not waiting is all that is lost.
  }
  std::fflush(nullptr);
#ifdef KOVA_LEAK_CHECK
  // _exit skips the exit handlers, where this check would otherwise run.
  __lsan_do_leak_check();
#endif
  ::_exit(code);
}

void InstallTerminationHandling(std::function<void(int signalNumber)> lastAction) {
  const sigset_t set = TerminationSignals();
  int rc = ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  if (rc != 0) throw SystemError("pthread_sigmask", "", rc);
  std::thread([set, action = std::move(lastAction)] {
    int signalNumber = 0;
    while (::sigwait(&set, &signalNumber) != 0) {
    }
    ending = true;
    try {
      if (action) action(signalNumber);
    } catch (...) {
      // The process ends all the same.
    }
    EndBy(signalNumber);
  }).detach();
}

}  // namespace kova
