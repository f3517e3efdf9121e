#include "split/UploadQueue.h"

#include <exception>

#include "platform/AtomicFile.h"

namespace kova {

std::shared_future<std::optional<std::string>> FlushInTurn(const std::string& archive) {
  return std::async(std::launch::async,
                    [archive]() -> std::optional<std::string> {
                      try {
                        FlushFile(archive);
                        return std::nullopt;
                      } catch (const std::exception& e) {
                        return std::string(e.what());
                      } catch (...) {
                        return std::string("erreur inconnue");
                      }
                    })
      .share();
}

void UploadQueue::Push(UploadJob job) {
  MutexLock lock(mutex_);
  jobs_.push_back(std::move(job));
  changed_.notify_all();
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
