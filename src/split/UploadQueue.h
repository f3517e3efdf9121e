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
// The split thread packs the next store only once the archive handed over
// last is taken (WaitForTurn): packing stays one store ahead of the uploads.
// More would not ship sooner, and would take the cores from the read-back
// of the run's first archive, which every upload after it waits for.
//
// Threads: the split thread (WaitForTurn, Push, Close) and the upload thread (Take);
// every member locks.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>

#include "platform/Mutex.h"

namespace kova {

// An archive packed, to be put in its place and shipped.
struct UploadJob {
  std::size_t reportIndex = 0;  // its store's entry in the run's report
  std::string sender;
  std::string archive;  // its path in the run's folder, under its final name
};

class UploadQueue {
 public:
  // Split thread: waits until every archive handed over is taken.
  void WaitForTurn();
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
