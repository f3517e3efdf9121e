// The archives of a complete split waiting for their upload.
//
// The split thread packs the stores one after the other and hands each
// archive over as soon as it is packed, still in the run's folder; one upload
// thread reads each back when it is owed, forces it to the disk, moves it
// into its place and ships it, in the order handed over. So packing goes on
// while an archive is read back or on the wire, and the uploads stay one at a
// time, in list order. An archive waiting takes the room it will take in its
// place, no more.
//
// The split thread packs the stores without waiting for the uploads: while
// the run's first archive is read back, which every upload after it waits
// for, the cores pack the next stores, and each archive is forced to the
// disk from the moment it is packed (FlushInTurn), so that once the first
// archive has passed, the others only have to be sent. The archives waiting
// take the room they take at the end of the run, beside the central
// database, no more.
//
// Threads: the split thread (Push, Close) and the upload thread (Take);
// every member locks.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <future>
#include <optional>
#include <string>

#include "platform/Mutex.h"

namespace kova {

// An archive packed, to be put in its place and shipped.
struct UploadJob {
  std::size_t reportIndex = 0;  // its store's entry in the run's report
  std::string sender;
  std::string archive;  // its path in the run's folder, under its final name
  // The archive forced to the disk, begun once it is packed (FlushInTurn):
  // the failure, if any.
  std::shared_future<std::optional<std::string>> flushed;
};

// Begins forcing `archive` to the disk on a thread of its own: the disk
// writes it while the archives before it are read back or sent.
std::shared_future<std::optional<std::string>> FlushInTurn(const std::string& archive);

class UploadQueue {
 public:
  // Split thread: one more archive, after those handed over before.
  void Push(UploadJob job);
  // Split thread: nothing more will be handed over.
  void Close();
  // Upload thread: the next archive, waiting for one; nothing once the
  // queue is closed and every archive taken.
  std::optional<UploadJob> Take();

 private:
  Mutex mutex_;
  std::condition_variable changed_;
  std::deque<UploadJob> jobs_ KOVA_GUARDED_BY(mutex_);
  bool closed_ KOVA_GUARDED_BY(mutex_) = false;
};

}  // namespace kova
