// The bridge between a worker thread and the window's thread: a callable is
// run on the window's thread while the caller waits for it. The Qt window and
// the console view each provide one; tests use DirectUiBridge, which runs the
// callable on the calling thread.
#pragma once

#include <functional>

namespace kova {

class IUiBridge {
 public:
  virtual ~IUiBridge() = default;
  // Runs `fn` on the window's thread and returns when it has run. May be
  // called from any thread; a call from the window's thread runs `fn` at once.
  virtual void RunOnUiThreadAndWait(const std::function<void()>& fn) = 0;
};

class DirectUiBridge final : public IUiBridge {
 public:
  void RunOnUiThreadAndWait(const std::function<void()>& fn) override { fn(); }
};

}  // namespace kova
