// The archives of a complete split waiting for their upload.
//
// The split thread packs the stores one after the other and hands each
// archive over as soon as it is packed, still in the run's folder; one upload
// thread sends each under its part name, reads it back when that is owed,
// forces it to the disk, moves it into its place and gives it its name, in
// the order handed over (TSplitThread::ShipArchives). So packing goes on
// while an archive is read back or on the wire, and the uploads stay one at
// a time, in list order; the next archives are sent while one is read back,
// and take their names once its verdict is known.
//
// While an archive is on the link, the split thread packs one store ahead
// of the uploads, no more (WaitForTurn): the link is what the stores wait
// for, and more packing would ship nothing sooner while it took the cores
// from the read-back of the run's first archive. When the link waits (the
// first archive is sent and the next is not packed yet), packing goes on.
// Each archive is forced to the disk from the moment it is packed
// (FlushQueue). The archives waiting take the room they take at the end of
// the run, beside the central database, no more.
//
// Threads: the split thread (WaitForTurn, Push, Close), the upload thread
// (Take, Drained, Sending) and a read-back's thread (VerdictReady); every
// member locks.
#pragma once

#include <chrono>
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

// The uploads of a run, for the time the link to the FTP server sat idle
// once the first archive could have been sent. Written by the upload
// thread, read once it is joined.
struct UplinkTimes {
  int count = 0;
  std::chrono::steady_clock::duration busy{0};
  std::optional<std::chrono::steady_clock::time_point> lastEnd;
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
  // queue is closed and every archive taken (Drained), or, when
  // `orVerdict`, once a read-back has told its verdict (VerdictReady) since
  // the last such return.
  std::optional<UploadJob> Take(bool orVerdict = false);
  // Upload thread: closed, and every archive taken.
  bool Drained();
  // A read-back's thread: its verdict is about to be ready.
  void VerdictReady();

 private:
  Mutex mutex_;
  std::condition_variable changed_;
  std::deque<UploadJob> jobs_ KOVA_GUARDED_BY(mutex_);
  bool closed_ KOVA_GUARDED_BY(mutex_) = false;
  bool sending_ KOVA_GUARDED_BY(mutex_) = false;
  bool verdict_ KOVA_GUARDED_BY(mutex_) = false;
};

}  // namespace kova
