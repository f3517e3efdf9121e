// The split thread: construction, reporting and the step sequence.
#include <sys/statvfs.h>

#include "split/uSplit.h"

namespace kova {

TSplitThread::TSplitThread(bool createSuspended, TStatusMessageCall aStatusCallBack,
                           TProgressMessageCall aProgressCallBack, TNotifyEvent aEvent, IUiBridge& bridge)
    : FStatusProc(std::move(aStatusCallBack)),
      FProgressProc(std::move(aProgressCallBack)),
      FOnTerminate(std::move(aEvent)),
      bridge_(bridge) {
  FCreateTime = Now();
  FDLC = FCreateTime + 1.0;
  if (!createSuspended) Start();
}

TSplitThread::~TSplitThread() {
  if (thread_.joinable()) thread_.join();
}

void TSplitThread::Start() {
  if (started_) return;
  started_ = true;
  thread_ = std::thread([this] { ThreadBody(); });
}

void TSplitThread::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

void TSplitThread::ThreadBody() {
  Run();
  if (FOnTerminate) bridge_.RunOnUiThreadAndWait([this] { FOnTerminate(*this); });
}

void TSplitThread::Run() {}

std::string TSplitThread::sBases() const {
  std::string text;
  for (const auto& base : FListBases) text += base + "\n";
  return text;
}

void TSplitThread::set_sBases(const std::string& text) {
  FListBases.clear();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    FListBases.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

void TSplitThread::SetFtpSettings(const std::string& user, const std::string& password,
                                  const std::string& host, int port) {
  FFTP_Username = user;
  FFTP_Password = password;
  FFTP_Host = host;
  FFTP_Port = port;
}

void TSplitThread::PostStatus(const std::string& text) {
  FStatus = text;
  if (FStatusProc) bridge_.RunOnUiThreadAndWait([this] { SyncStatus(); });
}

void TSplitThread::PostProgress(int position) {
  FProgress = position;
  if (FProgressProc) bridge_.RunOnUiThreadAndWait([this] { SyncProgress(); });
}

void TSplitThread::SyncStatus() {
  if (FStatusProc) FStatusProc(FStatus);
}

void TSplitThread::SyncProgress() {
  if (FProgressProc) FProgressProc(FProgress);
}

bool TSplitThread::DiskIsOK() { return false; }

void TSplitThread::Etape_Connexions() {}

}  // namespace kova
