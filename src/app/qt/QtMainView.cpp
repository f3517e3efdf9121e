// The "Splittage" window: a disabled "Informations" group with the database,
// the sender and the mode, a progress bar and a status line. Closing is
// refused while a run is in progress, and the close button is then removed.
// At the end of a run the report appears under the status line, and the
// window stays open Window/ReportSeconds (default 20) so that it can be read,
// unless the operator closes it first.
#include "app/qt/QtMainView.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdlib>

#include "platform/Settings.h"

namespace kova {
namespace {

// The widgets are public because QtView fills them directly. What the class itself guards is
// closing: closeEvent asks closeQuery_, tells onClose_ once, then ends the event loop.
class SplitWindow final : public QWidget {
 public:
  SplitWindow() {
    setWindowTitle("Splittage");
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(534, 189);
    setFont(QFont("Tahoma", 8));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(5, 5, 5, 5);
    group_ = new QGroupBox("Informations", this);
    // Disabling the group also disables the widgets placed in it, so the operator can't change the
    // mode by clicking a radio button.
    group_->setEnabled(false);
    auto* inner = new QVBoxLayout(group_);
    auto* row1 = new QHBoxLayout;
    row1->addWidget(new QLabel("Base :", group_));
    base_ = new QLineEdit(group_);
    base_->setFixedWidth(354);
    base_->setReadOnly(true);
    row1->addWidget(base_);
    row1->addStretch();
    auto* row2 = new QHBoxLayout;
    row2->addWidget(new QLabel("Sender :", group_));
    sender_ = new QLineEdit(group_);
    sender_->setReadOnly(true);
    row2->addWidget(sender_);
    row2->addStretch();
    auto* row3 = new QHBoxLayout;
    mini_ = new QRadioButton("Mini", group_);
    complet_ = new QRadioButton("Complet", group_);
    row3->addWidget(mini_);
    row3->addWidget(complet_);
    row3->addStretch();
    inner->addLayout(row1);
    inner->addLayout(row2);
    inner->addLayout(row3);
    outer->addWidget(group_, 1);
    progress_ = new QProgressBar(this);
    progress_->setRange(0, 100);
    progress_->setFixedHeight(16);
    progress_->setTextVisible(false);
    outer->addWidget(progress_);
    status_ = new QLabel(this);
    outer->addWidget(status_);
    report_ = new QPlainTextEdit(this);
    report_->setReadOnly(true);
    report_->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Stays hidden until ShowReport makes it visible and enlarges the window to give it room.
    report_->setVisible(false);
    outer->addWidget(report_);
  }

  // Qt's parent-child tree owns these widgets: they are deleted with the window and must not be
  // deleted by hand.
  QLineEdit* base_;
  QLineEdit* sender_;
  QRadioButton* mini_;
  QRadioButton* complet_;
  QProgressBar* progress_;
  QLabel* status_;
  QPlainTextEdit* report_;
  QGroupBox* group_;
  // Returns true when closing is allowed; left empty, closing is always allowed.
  std::function<bool()> closeQuery_;
  std::function<void()> onClose_;
  // Set by the first granted close and never reset; Exec also reads it, to avoid showing a window
  // that is already closed.
  bool closed_ = false;

 protected:
  // Reached both from the close button and from QtView::Close, so a refusal by closeQuery_ applies
  // to the program's own request too.
  void closeEvent(QCloseEvent* event) override {
    if (closed_ || (closeQuery_ && !closeQuery_())) {
      event->ignore();
      return;
    }
    // Set before onClose_ runs, so a close requested from inside that handler is ignored and the
    // handler can't run twice.
    closed_ = true;
    if (onClose_) onClose_();
    event->accept();
    // Needed because QtView turns off quitting on the last closed window; without it Exec would
    // not return.
    QApplication::quit();
  }
};

class QtView final : public IMainView {
 public:
  // QApplication keeps the reference to argc, so the caller's variable and argv must outlive this
  // view.
  QtView(int& argc, char** argv) : app_(std::make_unique<QApplication>(argc, argv)) {
    QApplication::setQuitOnLastWindowClosed(false);
  }

  // Only this method switches threads. The others touch widgets directly and must be called on the
  // UI thread, for instance from within fn.
  void RunOnUiThreadAndWait(const std::function<void()>& fn) override {
    if (QThread::currentThread() == app_->thread()) {
      fn();
      return;
    }
    // The caller blocks until the event loop has run fn, so fn may use the caller's locals. On the
    // UI thread itself this connection would deadlock, hence the direct call above.
    QMetaObject::invokeMethod(&window_, fn, Qt::BlockingQueuedConnection);
  }

  void ShowParameters(const std::string& base, const std::string& sender, SplitMode mode) override {
    window_.base_->setText(QString::fromStdString(base));
    window_.sender_->setText(QString::fromStdString(sender));
    // Both are set because the checked button of an exclusive pair can't be unchecked directly:
    // going from mini to complet, this line has no effect and the next one moves the mark.
    window_.mini_->setChecked(mode == SplitMode::kMini);
    window_.complet_->setChecked(mode == SplitMode::kComplet);
  }

  void SetStatus(const std::string& text) override { window_.status_->setText(QString::fromStdString(text)); }

  void SetProgress(int position) override {
    window_.progress_->setVisible(true);
    // QProgressBar ignores a value outside the range 0 to 100 set in the constructor.
    window_.progress_->setValue(position);
  }

  void HideProgress() override { window_.progress_->setVisible(false); }

  void ShowReport(const std::vector<std::string>& lines) override {
    // With no lines reportShown_ stays false, so Close does not wait either.
    if (lines.empty()) return;
    QString text;
    for (const auto& line : lines) text += QString::fromStdString(line) + "\n";
    window_.report_->setPlainText(text);
    window_.report_->setVisible(true);
    // Grows the window from 534 x 189 to 640 x 349; the 189 must match the height given in
    // SplitWindow's constructor.
    window_.setFixedSize(kReportWidth, 189 + kReportHeight);
    reportShown_ = true;
  }

  void SetCloseEnabled(bool enabled) override {
    // Read before the flag changes, so that a window not yet shown isn't made to appear by this
    // call.
    bool visible = window_.isVisible();
    window_.setWindowFlag(Qt::WindowCloseButtonHint, enabled);
    if (visible) window_.show();  // changing flags hides the window
  }

  void SetCloseHandlers(std::function<bool()> closeQuery, std::function<void()> onClose) override {
    window_.closeQuery_ = std::move(closeQuery);
    window_.onClose_ = std::move(onClose);
  }

  // With a report on screen, the first call only starts the timer and returns; a second call finds
  // closeDelayed_ set and closes without waiting.
  void Close() override {
    // The report is left on screen a while; the close button works meanwhile.
    if (reportShown_ && !closeDelayed_ && window_.isVisible()) {
      const int seconds = ReportSeconds();
      if (seconds > 0) {
        closeDelayed_ = true;
        // With window_ as context, the timer is dropped if the window is destroyed first. The cap
        // of 3600 seconds gives 3,600,000 ms, which fits an int.
        QTimer::singleShot(seconds * 1000, &window_, [this] { window_.close(); });
        return;
      }
    }
    if (!window_.isVisible()) {
      // Closing before the loop runs: end at once, the same way.
      QMetaObject::invokeMethod(
          &window_, [this] { window_.close(); }, Qt::QueuedConnection);
      // quit has no effect before exec has started, so the close is queued and the event loop
      // handles it once Exec runs.
      return;
    }
    window_.close();
  }

  SplitWindow& Window() { return window_; }

  // Blocks until closeEvent calls quit, and returns at once if the window has already been closed.
  void Exec() override {
    if (!window_.closed_) {
      window_.show();
      QApplication::exec();
    }
  }

 private:
  static constexpr int kReportWidth = 640;
  static constexpr int kReportHeight = 160;

  // Window/ReportSeconds: 0 closes at once; not a number gives the default.
  static int ReportSeconds() {
    const std::string text = ReadSetting("Window", "ReportSeconds", "20");
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // "45" gives 45, "7200" is cut to 3600, and "12s" or "-5" gives 20. The empty text needs its
    // own test, since strtol would read it as a valid 0.
    if (text.empty() || *end != '\0' || value < 0) return 20;
    return value > 3600 ? 3600 : static_cast<int>(value);
  }

  // Declared before window_ because a QWidget needs a living QApplication: members are built in
  // this order and destroyed in reverse.
  std::unique_ptr<QApplication> app_;
  SplitWindow window_;
  bool reportShown_ = false;
  bool closeDelayed_ = false;
};

}  // namespace

std::unique_ptr<IMainView> CreateQtView(int& argc, char** argv) {
  return std::make_unique<QtView>(argc, argv);
}

bool SaveQtViewPicture(IMainView& view, const std::string& pngPath) {
  auto* qtView = dynamic_cast<QtView*>(&view);
  if (!qtView) return false;
  qtView->Window().show();
  // No event loop runs here, so pending layout and paint events are processed by hand before the
  // picture is taken.
  for (int i = 0; i < 10; ++i) QApplication::processEvents();
  return qtView->Window().grab().save(QString::fromStdString(pngPath), "PNG");
}

// Calls closeQuery_ itself, so whatever that handler does besides answering happens here too.
bool QtViewAcceptsClose(IMainView& view) {
  auto* qtView = dynamic_cast<QtView*>(&view);
  if (!qtView) return false;
  bool hasCloseButton = qtView->Window().windowFlags().testFlag(Qt::WindowCloseButtonHint);
  return hasCloseButton && (!qtView->Window().closeQuery_ || qtView->Window().closeQuery_());
}

std::string QtViewReportText(IMainView& view) {
  auto* qtView = dynamic_cast<QtView*>(&view);
  // isHidden looks at the report's own state, so its text is returned even while the window itself
  // isn't shown.
  if (!qtView || qtView->Window().report_->isHidden()) return {};
  return qtView->Window().report_->toPlainText().toStdString();
}

}  // namespace kova
