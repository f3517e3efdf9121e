// Where a transfer reports its progress: the four progress-bar messages that a
// download posts (set position, set step, set range, marquee) and the bar's
// current maximum.
//
// Threads: a download calls its sink on the download's own thread, which is
// usually not the window's. An implementation that drives a widget must hand
// the values over to the window's thread itself (post, never wait on a lock
// the window may hold). The sink is not owned by the download and must outlive
// it.
#pragma once

#include <atomic>
#include <functional>

namespace kova {

class IProgressSink {
 public:
  virtual ~IProgressSink() = default;
  // PBM_SETPOS.
  virtual void SetPosition(int position) = 0;
  // PBM_SETSTEP.
  virtual void SetStep(int step) = 0;
  // PBM_SETRANGE32.
  virtual void SetRange(int low, int high) = 0;
  // PBM_SETMARQUEE: activity without a position (wParam on/off, lParam the
  // animation interval in milliseconds, 0 for the default).
  virtual void SetMarquee(bool on, int intervalMs) = 0;
  // The bar's current maximum (what the last SetRange gave it).
  virtual int Maximum() const = 0;
};

// A sink that turns positions into a percentage (0 to 100) handed to a
// callback, for example the split thread's PostProgress. The callback runs on
// the download's thread, only when the percentage changes; marquee mode
// reports nothing.
class PercentProgressSink final : public IProgressSink {
 public:
  explicit PercentProgressSink(std::function<void(int percent)> callback) : callback_(std::move(callback)) {}

  void SetPosition(int position) override;
  void SetStep(int) override {}
  void SetRange(int low, int high) override;
  void SetMarquee(bool, int) override {}
  int Maximum() const override { return high_.load(); }

 private:
  std::function<void(int)> callback_;
  std::atomic<int> low_{0};
  std::atomic<int> high_{100};
  int lastPercent_ = -1;  // download's thread only
};

}  // namespace kova
