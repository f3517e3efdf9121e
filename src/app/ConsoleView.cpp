// The console view: the window's thread runs a task queue; status texts are
// printed one per line and, on a terminal, a progress bar is redrawn under them.
// "[ERREUR]" status lines go to the standard error as well, unless it is the
// same file as the standard output.
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "app/MainView.h"
#include "platform/Mutex.h"

namespace kova {
namespace {

class ConsoleView final : public IMainView {
 public:
  ConsoleView()
      : uiThread_(std::this_thread::get_id()),
        terminal_(::isatty(STDOUT_FILENO) == 1),
        errorsApart_(!SameFile(STDOUT_FILENO, STDERR_FILENO)) {}

  void RunOnUiThreadAndWait(const std::function<void()>& fn) override {
    if (std::this_thread::get_id() == uiThread_) {
      fn();
      return;
    }
    auto task = std::make_shared<Task>();
    task->fn = fn;
    {
      MutexLock lock(mutex_);
      queue_.push_back(task);
    }
    wake_.notify_all();
    MutexLock lock(task->mutex);
    while (!task->done) lock.Wait(task->doneSignal);
  }

  void ShowParameters(const std::string& base, const std::string& sender, SplitMode mode) override {
    const char* modeText = mode == SplitMode::kMini ? "Mini" : mode == SplitMode::kComplet ? "Complet" : "";
    ClearBar();
    std::printf("Splittage - Base : %s - Sender : %s - Mode : %s\n", base.c_str(), sender.c_str(), modeText);
    DrawBar();
  }

  void SetStatus(const std::string& text) override {
    ClearBar();
    std::printf("%s\n", text.c_str());
    // A caller that keeps only the standard error (cron) keeps the errors;
    // one that reads both from one file (a terminal, "2>&1") reads them once.
    if (errorsApart_ && text.find("[ERREUR]") != std::string::npos) {
      std::fflush(stdout);
      std::fprintf(stderr, "%s\n", text.c_str());
    }
    DrawBar();
  }

  void SetProgress(int position) override {
    progress_ = position < 0 ? 0 : position > 100 ? 100 : position;
    barVisible_ = true;
    DrawBar();
  }

  void ShowReport(const std::vector<std::string>& lines) override {
    ClearBar();
    for (const auto& line : lines) std::printf("%s\n", line.c_str());
    DrawBar();
  }

  void HideProgress() override {
    ClearBar();
    barVisible_ = false;
  }

  void SetCloseEnabled(bool) override {}

  void SetCloseHandlers(std::function<bool()> closeQuery, std::function<void()> onClose) override {
    closeQuery_ = std::move(closeQuery);
    onClose_ = std::move(onClose);
  }

  void Close() override {
    if (closed_ || (closeQuery_ && !closeQuery_())) return;
    closed_ = true;
    ClearBar();
    if (onClose_) onClose_();
    std::fflush(stdout);
  }

  void Exec() override {
    MutexLock lock(mutex_);
    while (!closed_) {
      while (queue_.empty() && !closed_) lock.Wait(wake_);
      while (!queue_.empty()) {
        auto task = queue_.front();
        queue_.pop_front();
        lock.Unlock();
        task->fn();
        {
          MutexLock done(task->mutex);
          task->done = true;
        }
        task->doneSignal.notify_all();
        lock.Lock();
      }
    }
  }

 private:
  // One call handed to the window's thread; its caller waits on `done`.
  struct Task {
    std::function<void()> fn;
    Mutex mutex;
    bool done KOVA_GUARDED_BY(mutex) = false;
    std::condition_variable doneSignal;
  };

  void DrawBar() {
    if (!terminal_ || !barVisible_) {
      std::fflush(stdout);
      return;
    }
    const int width = 40;
    int filled = progress_ * width / 100;
    std::printf("\r[%s%s] %3d %%", std::string(filled, '#').c_str(), std::string(width - filled, ' ').c_str(),
                progress_);
    std::fflush(stdout);
  }

  void ClearBar() {
    if (terminal_ && barVisible_) std::printf("\r\033[K");
  }

  // Whether two descriptors lead to the same open file (device and inode).
  static bool SameFile(int a, int b) {
    struct stat first {};
    struct stat second {};
    if (::fstat(a, &first) != 0 || ::fstat(b, &second) != 0) return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
  }

  std::thread::id uiThread_;
  bool terminal_;
  bool errorsApart_;  // stdout and stderr are not the same file
  bool barVisible_ = false;
  int progress_ = 0;
  bool closed_ = false;  // written on the window's thread; read under mutex_ in Exec
  std::function<bool()> closeQuery_;
  std::function<void()> onClose_;
  Mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Task>> queue_ KOVA_GUARDED_BY(mutex_);
};

}  // namespace

std::unique_ptr<IMainView> CreateConsoleView() { return std::make_unique<ConsoleView>(); }

}  // namespace kova
