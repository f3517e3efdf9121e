// Runs numbered pieces of work on worker threads and hands their results to
// the calling thread in order: the block packer compresses (or hashes) the
// blocks of a file on every core while one thread writes them out in file
// order.
//
// `work(index, worker)` runs on a worker thread (`worker` numbers the thread,
// from 0, so that it can use state of its own); `consume(index, result)` runs
// on the calling thread for index 0, 1, 2... At most `window` results are
// ahead of the one consumed, which bounds the memory the results take.
//
// Failures: the first exception thrown by `work` or `consume` stops the
// workers (they finish the piece in hand) and is rethrown by Run once every
// worker has ended. Threads: Run is called by one thread; `work` must be
// safe to run on several workers at once for different indexes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace kova::archive {

template <typename Result>
void RunOrdered(std::size_t count, unsigned workers, std::size_t window,
                const std::function<Result(std::size_t index, unsigned worker)>& work,
                const std::function<void(std::size_t index, Result&& result)>& consume) {
  if (workers == 0) workers = 1;
  if (window < workers) window = workers;
  std::mutex mutex;
  std::condition_variable changed;
  // Guarded by mutex:
  std::size_t next = 0;      // the next index a worker takes
  std::size_t consumed = 0;  // results handed to consume
  std::map<std::size_t, Result> ready;
  std::exception_ptr failure;
  bool stop = false;

  const auto fail = [&](std::exception_ptr e) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!failure) failure = e;
    stop = true;
    changed.notify_all();
  };

  std::vector<std::thread> threads;
  threads.reserve(workers);
  const auto joinAll = [&] {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stop = true;
      changed.notify_all();
    }
    for (auto& t : threads) t.join();
  };
  try {
    for (unsigned w = 0; w < workers; ++w)
      threads.emplace_back([&, w] {
        for (;;) {
          std::size_t index;
          {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return stop || next >= count || next < consumed + window; });
            if (stop || next >= count) return;
            index = next++;
          }
          try {
            Result result = work(index, w);
            std::lock_guard<std::mutex> lock(mutex);
            ready.emplace(index, std::move(result));
            changed.notify_all();
          } catch (...) {
            fail(std::current_exception());
            return;
          }
        }
      });
  } catch (...) {
    joinAll();  // a thread that cannot be started: the started ones end first
    throw;
  }

  while (true) {
    Result result;
    {
      std::unique_lock<std::mutex> lock(mutex);
      if (consumed >= count) break;
      changed.wait(lock, [&] { return stop || ready.count(consumed) != 0; });
      if (stop) break;
      auto it = ready.find(consumed);
      result = std::move(it->second);
      ready.erase(it);
    }
    try {
      consume(consumed, std::move(result));
    } catch (...) {
      fail(std::current_exception());
      break;
    }
    std::lock_guard<std::mutex> lock(mutex);
    ++consumed;
    changed.notify_all();
  }
  joinAll();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace kova::archive
