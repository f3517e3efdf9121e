#include "split/UploadQueue.h"

namespace kova {

void UploadQueue::Push(UploadJob job) {
  MutexLock lock(mutex_);
  jobs_.push_back(std::move(job));
  changed_.notify_all();
}

void UploadQueue::WaitForTurn() {
  MutexLock lock(mutex_);
  while (!jobs_.empty()) lock.Wait(changed_);
}

void UploadQueue::Close() {
  MutexLock lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

std::optional<UploadJob> UploadQueue::Take() {
  MutexLock lock(mutex_);
  while (jobs_.empty() && !closed_) lock.Wait(changed_);
  if (jobs_.empty()) return std::nullopt;
  UploadJob job = std::move(jobs_.front());
  jobs_.pop_front();
  changed_.notify_all();
  return job;
}

}  // namespace kova
