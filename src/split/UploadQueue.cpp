/*
 * Passes archives between threads through two first-in, first-out queues, each with one mutex and
 * one condition variable whose waiters recheck their own condition on waking. FlushQueue owns its
 * worker and answers through futures; UploadQueue only holds jobs and flags, which its callers'
 * threads wait on.
 */
#include "split/UploadQueue.h"

#include <exception>

#include "platform/AtomicFile.h"

namespace kova {

std::optional<std::string> FailureOf(const std::function<void()>& work) noexcept {
  try {
    work();
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (...) {
    return std::string("erreur inconnue");
  }
}

FlushQueue::FlushQueue() : thread_([this] { Run(); }) {}

FlushQueue::~FlushQueue() {
  {
    MutexLock lock(mutex_);
    closing_ = true;
    changed_.notify_all();
  }
  thread_.join();
}

std::shared_future<std::optional<std::string>> FlushQueue::Flush(std::string archive) {
  MutexLock lock(mutex_);
  pending_.push_back({std::move(archive), {}});
  // Taken under the lock: once it is released, Run may move this entry out of the deque.
  std::shared_future<std::optional<std::string>> done = pending_.back().done.get_future().share();
  changed_.notify_all();
  return done;
}

void FlushQueue::Run() {
  for (;;) {
    Pending next;
    {
      MutexLock lock(mutex_);
      while (pending_.empty() && !closing_) lock.Wait(changed_);
      // Closing alone does not end the loop; entries still pending are flushed first.
      if (pending_.empty()) return;
      next = std::move(pending_.front());
      pending_.pop_front();
    }
    // Runs unlocked, so Flush never waits for the disk; FailureOf turns exceptions into text, so
    // the future gets a value.
    next.done.set_value(FailureOf([&next] { FlushFile(next.archive); }));
  }
}

void UploadQueue::Push(UploadJob job) {
  MutexLock lock(mutex_);
  jobs_.push_back(std::move(job));
  changed_.notify_all();
}

// With one archive sending and none queued this returns at once; after the next Push it blocks
// until Take or Sending(false).
void UploadQueue::WaitForTurn() {
  MutexLock lock(mutex_);
  while (!jobs_.empty() && sending_) lock.Wait(changed_);
}

void UploadQueue::Sending(bool sending) {
  MutexLock lock(mutex_);
  sending_ = sending;
  changed_.notify_all();
}

bool UploadQueue::Drained() {
  MutexLock lock(mutex_);
  return closed_ && jobs_.empty();
}

void UploadQueue::VerdictReady() {
  MutexLock lock(mutex_);
  verdict_ = true;
  changed_.notify_all();
}

void UploadQueue::Close() {
  MutexLock lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

std::optional<UploadJob> UploadQueue::Take(bool orVerdict) {
  MutexLock lock(mutex_);
  while (jobs_.empty() && !closed_ && !(orVerdict && verdict_)) lock.Wait(changed_);
  if (jobs_.empty()) {
    // Cleared only on an empty return: a verdict arriving while jobs wait stays set for a later
    // call.
    if (orVerdict) verdict_ = false;
    return std::nullopt;
  }
  UploadJob job = std::move(jobs_.front());
  jobs_.pop_front();
  changed_.notify_all();
  return job;
}

}  // namespace kova
