// The store databases made ahead of their packing in a complete split.
//
// A preparing thread makes each store's database (copy, identifier recovery,
// check) while the split thread compresses the working copy and packs the
// stores before it; it hands the stores over in list order and the split
// thread takes them in that order. What the stores made ahead may take on
// disk is bounded: the databases handed over and not yet deleted, with the
// next one, stay within a budget (twice the working copy: the store being
// packed, as when stores were made one after the other, plus one ahead). A
// store's share is what it takes of its own: its whole size after a plain
// copy, only the blocks it rewrote after a copy by reference. So on a file
// system that copies by reference many stores are made ahead, elsewhere one.
// And a store is made ahead only while the file system keeps room for it
// and for one database more (`diskAllows`), so that a run the disk check
// lets through never runs out of room for being ahead.
//
// Threads: one preparing thread (WaitForRoom, Put, Finish, Fail) and the
// split thread (Take, Release, Abandon, Drain); every member locks.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/DelphiDateTime.h"
#include "platform/Mutex.h"

namespace kova {

// A store database made and checked, ready to be packed.
struct PreparedStore {
  std::size_t index = 0;        // in the run's store list, from 0
  std::size_t reportIndex = 0;  // its entry in the run's report
  std::string sender;
  TDateTime time = 0;  // its file names' stamp
  std::string database;
  bool hasVersion = false;  // GENVERSION had a row: `version` is the store's
  std::string version;
  std::uint64_t ownBytes = 0;   // what it takes on disk of its own (the budget's share)
  long long bytesWritten = -1;  // what the preparing thread wrote for it; -1 not known
};

class StoresAhead {
 public:
  // `diskAllows(estimate)`: whether the file system has room for a store
  // of `estimate` bytes made ahead; called under the object's lock.
  StoresAhead(std::uint64_t budget, std::function<bool(std::uint64_t estimate)> diskAllows)
      : budget_(budget), diskAllows_(std::move(diskAllows)) {}

  // Preparing thread: waits until a store of `estimate` bytes fits in the
  // budget and on disk (always when none is held). False once the split thread has
  // abandoned the run: nothing more is to be made.
  bool WaitForRoom(std::uint64_t estimate);
  // Preparing thread: hands a store over; its bytes are held until Release.
  void Put(PreparedStore store);
  // Preparing thread: every store has been handed over (or failed alone).
  void Finish();
  // Preparing thread: an error ends the making of stores (a full disk...):
  // the split thread packs those handed over, then Take rethrows it.
  void Fail(std::exception_ptr error);

  // Split thread: the next store, in list order; nothing once the preparing
  // thread has finished and every store was taken. Rethrows the preparing
  // thread's error once the stores before it are taken.
  std::optional<PreparedStore> Take();
  // Split thread: a taken store's database is gone; its bytes are free.
  void Release(std::uint64_t bytes);
  // Split thread: no more stores are wanted; the preparing thread stops at
  // its next WaitForRoom.
  void Abandon();
  // The stores handed over and not taken (after Abandon and once the
  // preparing thread has ended), for their files to be deleted.
  std::vector<PreparedStore> Drain();

 private:
  Mutex mutex_;
  std::condition_variable changed_;
  const std::uint64_t budget_;
  const std::function<bool(std::uint64_t)> diskAllows_;
  std::uint64_t held_ KOVA_GUARDED_BY(mutex_) = 0;
  std::deque<PreparedStore> ready_ KOVA_GUARDED_BY(mutex_);
  bool finished_ KOVA_GUARDED_BY(mutex_) = false;
  bool abandoned_ KOVA_GUARDED_BY(mutex_) = false;
  std::exception_ptr error_ KOVA_GUARDED_BY(mutex_);
};

}  // namespace kova
