// A mutex whose rules the compiler checks: clang's thread-safety analysis
// (-Wthread-safety) proves that every member marked KOVA_GUARDED_BY(m) is
// touched with m held, that functions marked KOVA_REQUIRES(m) are called with
// it, and that locks marked KOVA_ACQUIRED_BEFORE are taken in that order. The
// annotations cost nothing at run time and vanish with other compilers.
//
//   Mutex mutex_;
//   int count_ KOVA_GUARDED_BY(mutex_) = 0;
//   void Add() { MutexLock lock(mutex_); ++count_; }
//
// A condition variable waits through the MutexLock: write the wait as a loop
// in the function that holds the lock (`while (!ready_) lock.Wait(cv_);`), so
// that the condition is read where the analysis knows the lock is held.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define KOVA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KOVA_THREAD_ANNOTATION(x)
#endif

#define KOVA_CAPABILITY(name) KOVA_THREAD_ANNOTATION(capability(name))
#define KOVA_SCOPED_CAPABILITY KOVA_THREAD_ANNOTATION(scoped_lockable)
#define KOVA_GUARDED_BY(m) KOVA_THREAD_ANNOTATION(guarded_by(m))
#define KOVA_PT_GUARDED_BY(m) KOVA_THREAD_ANNOTATION(pt_guarded_by(m))
#define KOVA_ACQUIRED_BEFORE(...) KOVA_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define KOVA_ACQUIRED_AFTER(...) KOVA_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define KOVA_REQUIRES(...) KOVA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define KOVA_EXCLUDES(...) KOVA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define KOVA_ACQUIRE(...) KOVA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define KOVA_TRY_ACQUIRE(...) KOVA_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define KOVA_RELEASE(...) KOVA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define KOVA_RETURN_CAPABILITY(m) KOVA_THREAD_ANNOTATION(lock_returned(m))
#define KOVA_ASSERT_CAPABILITY(m) KOVA_THREAD_ANNOTATION(assert_capability(m))
#define KOVA_NO_THREAD_SAFETY_ANALYSIS KOVA_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace kova {

class KOVA_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() KOVA_ACQUIRE() { mutex_.lock(); }
  void Unlock() KOVA_RELEASE() { mutex_.unlock(); }
  // Tells the analysis that the caller holds the mutex, where a declaration
  // cannot name it (checks nothing at run time).
  void AssertHeld() const KOVA_ASSERT_CAPABILITY(this) {}

 private:
  friend class MutexLock;
  std::mutex mutex_;
};

// Holds a Mutex for its scope.
class KOVA_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) KOVA_ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~MutexLock() KOVA_RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Releases the mutex until `cv` is notified (or wakes spuriously); held
  // again on return.
  void Wait(std::condition_variable& cv) { cv.wait(lock_); }
  // As Wait, for at most `timeout`; false when it ran out.
  template <class Rep, class Period>
  bool WaitFor(std::condition_variable& cv, std::chrono::duration<Rep, Period> timeout) {
    return cv.wait_for(lock_, timeout) == std::cv_status::no_timeout;
  }
  // As Wait, until `deadline`; false when it has passed.
  template <class Clock, class Duration>
  bool WaitUntil(std::condition_variable& cv, std::chrono::time_point<Clock, Duration> deadline) {
    return cv.wait_until(lock_, deadline) == std::cv_status::no_timeout;
  }
  // Lets go of the mutex for a moment (work that must not hold it) and takes
  // it again.
  void Unlock() KOVA_RELEASE() { lock_.unlock(); }
  void Lock() KOVA_ACQUIRE() { lock_.lock(); }

 private:
  std::unique_lock<std::mutex> lock_;
};

// A Mutex whose taking may be given up after a while (TryLockFor), for a
// last action that must not wait for ever on work under way.
//
//   TimedMutex mutex_;
//   if (!mutex_.TryLockFor(wait)) return;  // not held
//   ... ; mutex_.Unlock();
class KOVA_CAPABILITY("mutex") TimedMutex {
 public:
  TimedMutex() = default;
  TimedMutex(const TimedMutex&) = delete;
  TimedMutex& operator=(const TimedMutex&) = delete;

  void Lock() KOVA_ACQUIRE() { mutex_.lock(); }
  void Unlock() KOVA_RELEASE() { mutex_.unlock(); }
  // Takes the mutex when it comes free within `timeout`; false (not held)
  // otherwise.
  template <class Rep, class Period>
  bool TryLockFor(std::chrono::duration<Rep, Period> timeout) KOVA_TRY_ACQUIRE(true) {
    return mutex_.try_lock_for(timeout);
  }

 private:
  std::timed_mutex mutex_;
};

// Holds a TimedMutex for its scope.
class KOVA_SCOPED_CAPABILITY TimedMutexLock {
 public:
  explicit TimedMutexLock(TimedMutex& mutex) KOVA_ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~TimedMutexLock() KOVA_RELEASE() { mutex_.Unlock(); }
  TimedMutexLock(const TimedMutexLock&) = delete;
  TimedMutexLock& operator=(const TimedMutexLock&) = delete;

 private:
  TimedMutex& mutex_;
};

}  // namespace kova
