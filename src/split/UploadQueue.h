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
// While an archive is on the link, the split thread packs one store ahead
// of the uploads, no more (WaitForTurn): the link is what the stores wait
// for, and more packing would ship nothing sooner while it took the cores
// from the read-back of the run's first archive, which must stay shorter
// than that archive's upload to cost nothing. When the link waits (the
// first archive is sent and its read-back goes on), the next stores are
// packed meanwhile, so that once it has passed the others only have to be
// sent. Each archive is forced to the disk from the moment it is packed
// (FlushQueue). The archives waiting take the room they take at the end of
// the run, beside the central database, no more.
//
// Threads: the split thread (WaitForTurn, Push, Close) and the upload thread
// (Take, Sending); every member locks.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "platform/Mutex.h"

namespace kova {

// An archive packed, to be put in its place and shipped.
struct UploadJob {
  std::size_t reportIndex = 0;  // its store's entry in the run's report
  std::string sender;
  std::string archive;  // its path in the run's folder, under its final name
  // The archive forced to the disk, handed over once it is packed
  // (FlushQueue): the failure, if any. Every job carries one.
  std::shared_future<std::optional<std::string>> flushed;
};

// Runs `work` and gives its failure as text (nothing when it succeeded):
// what an upload waits for beside the sending (a read-back, a flush).
std::optional<std::string> FailureOf(const std::function<void()>& work) noexcept;

// Forces the archives to the disk one at a time, in the order handed over,
// on a thread of its own: the disk writes an archive while those before it
// are read back or sent, and one archive at a time, so that the writing
// takes no more from the run's first read-back than it must.
//
// Threads: any thread hands over (Flush); the queue's own thread flushes.
// Destruction flushes what was handed over, then ends the thread.
class FlushQueue {
 public:
  FlushQueue();
  ~FlushQueue();
  FlushQueue(const FlushQueue&) = delete;
  FlushQueue& operator=(const FlushQueue&) = delete;

  // `archive` forced to the disk in its turn: its failure, if any.
  std::shared_future<std::optional<std::string>> Flush(std::string archive);

 private:
  void Run();

  struct Pending {
    std::string archive;
    std::promise<std::optional<std::string>> done;
  };
  Mutex mutex_;
  std::condition_variable changed_;
  std::deque<Pending> pending_ KOVA_GUARDED_BY(mutex_);
  bool closing_ KOVA_GUARDED_BY(mutex_) = false;
  std::thread thread_;  // last: started once the members above are made
};

class UploadQueue {
 public:
  // Split thread: waits while an archive handed over is not taken yet and
  // the upload thread has another one on the link.
  void WaitForTurn();
  // Upload thread: whether an archive is on the link now.
  void Sending(bool sending);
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
  bool sending_ KOVA_GUARDED_BY(mutex_) = false;
};

}  // namespace kova
