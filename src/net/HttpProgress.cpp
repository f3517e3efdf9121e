// Progress scaling of a download (TIdHTTPUtils) and the percentage sink.
#include <climits>

#include "net/ProgressSink.h"
#include "net/uDownloadHTTP.h"

namespace kova {

void PercentProgressSink::SetRange(int low, int high) {
  low_ = low;
  high_ = high;
}

void PercentProgressSink::SetPosition(int position) {
  const long long low = low_.load();
  const long long span = static_cast<long long>(high_.load()) - low;
  if (span <= 0 || !callback_) return;
  long long percent = (static_cast<long long>(position) - low) * 100 / span;
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  if (percent == lastPercent_) return;
  lastPercent_ = static_cast<int>(percent);
  callback_(lastPercent_);
}

TIdHTTPUtils::TIdHTTPUtils(IProgressSink* Progress, int64_t FileSize)
    : FProgress(Progress), FFileSize(FileSize) {}

void TIdHTTPUtils::DoWorkBegin(int64_t AWorkCountMax) {
  if (!FProgress) return;
  if (AWorkCountMax > 0) {
    FFileSize = AWorkCountMax;
    FFacteur = 1;
  }
  // The total in bytes is divided by growing powers of ten until it fits the
  // bar's 32-bit range (3000000000 bytes: factor 10, maximum 300000000).
  const int64_t total = FFileSize;
  while (FFileSize > INT_MAX) {
    FFacteur *= 10;
    FFileSize = total / FFacteur;
  }
  if (FFileSize > 0) {
    FProgress->SetPosition(0);
    FProgress->SetStep(1);
    FProgress->SetRange(0, static_cast<int>(FFileSize));
  } else {
    FProgress->SetMarquee(true, 0);
  }
}

void TIdHTTPUtils::DoWork(int64_t AWorkCount) {
  if (!FProgress || FFileSize <= 0) return;
  double position = static_cast<double>(AWorkCount) / static_cast<double>(FFacteur);
  if (position > INT_MAX) position = INT_MAX;  // more bytes than announced
  if (position < 0) position = 0;
  FProgress->SetPosition(static_cast<int>(position));
}

void TIdHTTPUtils::DoWorkEnd() {
  if (!FProgress || FFileSize <= 0) return;
  FProgress->SetPosition(FProgress->Maximum());
}

}  // namespace kova
