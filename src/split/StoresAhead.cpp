/*
 * Both threads share one queue, one byte count and one condition variable, so whatever can end a
 * wait notifies all and each waiter rechecks its own condition.
 */
#include "split/StoresAhead.h"

namespace kova {

bool StoresAhead::WaitForRoom(std::uint64_t estimate) {
  MutexLock lock(mutex_);
  // With nothing held, even an estimate above the budget passes, or the wait could never end.
  // Budget 20, held 12, estimate 10: 22 > 20 waits until Release(12).
  while (!abandoned_ && held_ > 0 && (held_ + estimate > budget_ || (diskAllows_ && !diskAllows_(estimate))))
    lock.Wait(changed_);
  return !abandoned_;
}

void StoresAhead::Put(PreparedStore store) {
  MutexLock lock(mutex_);
  held_ += store.ownBytes;
  ready_.push_back(std::move(store));
  changed_.notify_all();
}

void StoresAhead::Finish() {
  MutexLock lock(mutex_);
  finished_ = true;
  changed_.notify_all();
}

void StoresAhead::Fail(std::exception_ptr error) {
  MutexLock lock(mutex_);
  error_ = std::move(error);
  finished_ = true;
  changed_.notify_all();
}

std::optional<PreparedStore> StoresAhead::Take() {
  MutexLock lock(mutex_);
  while (!abandoned_ && ready_.empty() && !finished_) lock.Wait(changed_);
  if (abandoned_) return std::nullopt;
  if (!ready_.empty()) {
    PreparedStore store = std::move(ready_.front());
    ready_.pop_front();
    return store;
  }
  // Reached only with the queue empty, so stores queued before Fail come out first.
  if (error_) std::rethrow_exception(error_);
  return std::nullopt;
}

void StoresAhead::Release(std::uint64_t bytes) {
  MutexLock lock(mutex_);
  // Stops at 0: an unsigned wrap would leave a huge count and block WaitForRoom.
  held_ = bytes > held_ ? 0 : held_ - bytes;
  changed_.notify_all();
}

void StoresAhead::Abandon() {
  MutexLock lock(mutex_);
  abandoned_ = true;
  changed_.notify_all();
}

std::vector<PreparedStore> StoresAhead::Drain() {
  MutexLock lock(mutex_);
  std::vector<PreparedStore> left(std::make_move_iterator(ready_.begin()),
                                  std::make_move_iterator(ready_.end()));
  ready_.clear();
  return left;
}

}  // namespace kova
