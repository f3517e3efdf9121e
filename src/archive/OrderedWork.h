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
#include <thread>
#include <vector>

#include "platform/Mutex.h"

namespace kova::archive {

namespace detail {

// What the workers and the calling thread of one RunOrdered share.
template <typename Result>
struct OrderedState {
  Mutex mutex;
  std::condition_variable changed;                  // any field below changed
  std::size_t next KOVA_GUARDED_BY(mutex) = 0;      // the next index a worker takes
  std::size_t consumed KOVA_GUARDED_BY(mutex) = 0;  // results handed to consume
  std::map<std::size_t, Result> ready KOVA_GUARDED_BY(mutex);
  std::exception_ptr failure KOVA_GUARDED_BY(mutex);
  bool stop KOVA_GUARDED_BY(mutex) = false;

  // Keeps the first failure and stops everyone.
  void Fail(std::exception_ptr e) KOVA_EXCLUDES(mutex) {
    MutexLock lock(mutex);
    if (!failure) failure = e;
    stop = true;
    changed.notify_all();
  }
  void Stop() KOVA_EXCLUDES(mutex) {
    MutexLock lock(mutex);
    stop = true;
    changed.notify_all();
  }
};

}  // namespace detail

template <typename Result>
void RunOrdered(std::size_t count, unsigned workers, std::size_t window,
                const std::function<Result(std::size_t index, unsigned worker)>& work,
                const std::function<void(std::size_t index, Result&& result)>& consume) {
  if (workers == 0) workers = 1;
  if (window < workers) window = workers;
  detail::OrderedState<Result> state;

  std::vector<std::thread> threads;
  threads.reserve(workers);
  const auto joinAll = [&] {
    state.Stop();
    for (auto& t : threads) t.join();
  };
  try {
    for (unsigned w = 0; w < workers; ++w)
      threads.emplace_back([&, w] {
        for (;;) {
          std::size_t index;
          {
            MutexLock lock(state.mutex);
            while (!(state.stop || state.next >= count || state.next < state.consumed + window))
              lock.Wait(state.changed);
            if (state.stop || state.next >= count) return;
            index = state.next++;
          }
          try {
            Result result = work(index, w);
            MutexLock lock(state.mutex);
            state.ready.emplace(index, std::move(result));
            state.changed.notify_all();
          } catch (...) {
            state.Fail(std::current_exception());
            return;
          }
        }
      });
  } catch (...) {
    joinAll();  // a thread that cannot be started: the started ones end first
    throw;
  }

  std::size_t index = 0;  // the calling thread's copy of state.consumed
  while (true) {
    Result result;
    {
      MutexLock lock(state.mutex);
      if (state.consumed >= count) break;
      while (!(state.stop || state.ready.count(state.consumed) != 0)) lock.Wait(state.changed);
      if (state.stop) break;
      auto it = state.ready.find(state.consumed);
      result = std::move(it->second);
      state.ready.erase(it);
      index = state.consumed;
    }
    try {
      consume(index, std::move(result));
    } catch (...) {
      state.Fail(std::current_exception());
      break;
    }
    MutexLock lock(state.mutex);
    ++state.consumed;
    state.changed.notify_all();
  }
  joinAll();
  std::exception_ptr failure;
  {
    MutexLock lock(state.mutex);
    failure = state.failure;
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace kova::archive
