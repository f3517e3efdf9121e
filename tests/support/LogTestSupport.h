// A logger for the tests whose files (configuration, storage file, local log
// files) live in a temporary folder of its own, and whose servers are the
// test's, never the installation's defaults.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "log/uLog.h"
#include "support/TestSupport.h"

namespace kova::test {

class TestLogger {
 public:
  // With runThread false, Open starts no thread: the test drives the steps.
  explicit TestLogger(bool runThread = false, LogTimings timings = {}) : log_(std::make_unique<TLog>()) {
    timings.runThread = runThread;
    log_->SetTimings(timings);
    Point(*log_);
  }

  TLog& operator*() { return *log_; }
  TLog* operator->() { return log_.get(); }
  const TempDir& Dir() const { return dir_; }
  std::string ConfigFile() const { return dir_ / "kovasplit.ini"; }
  std::string StorageFile() const { return dir_ / "kovasplit.log.tmp"; }
  std::string LogFolder() const { return dir_ / "logs"; }

  // Points a logger at this folder's files.
  void Point(TLog& log) const {
    log.SetConfigFileName(ConfigFile());
    log.SetStorageFileName(StorageFile());
    log.SetLogFileName(LogFolder() + "/log_{%APP}_{%INST}_{%DATE}.log");
  }

  // Reads the configuration, sets the servers, opens.
  void OpenWith(const std::vector<TLogServer>& servers) { OpenWith(*log_, servers); }
  void OpenWith(TLog& log, const std::vector<TLogServer>& servers) const {
    log.readIni("");
    log.SetServers(servers);
    log.Open();
  }

  // Destroys the logger (final phase) and makes a fresh one on the same files.
  void Restart(bool runThread, LogTimings timings = {}) {
    log_.reset();
    log_ = std::make_unique<TLog>();
    timings.runThread = runThread;
    log_->SetTimings(timings);
    Point(*log_);
  }
  void Reset() { log_.reset(); }

 private:
  TempDir dir_{"kovalog"};
  std::unique_ptr<TLog> log_;
};

inline TLogServer LoopbackServer(std::uint16_t port) { return TLogServer{"logs", "127.0.0.1", port}; }

}  // namespace kova::test
