// A sandbox to run the real kovasplit executable: a temporary folder holding a
// copy of the executable and its kovasplit.ini, so that the settings file, the
// logger's storage file ("kovasplit.log.tmp") and the log folder ("logs/") are
// the sandbox's own.
//
//   KovaSandbox box;
//   box.SetSetting("Log", "serverPort_1", std::to_string(receiver.Port()));
//   int code = box.Run({"ib=/x.ib", "sender=ALL", "mode=complet"});
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/TestSupport.h"

namespace kova::test {

class KovaSandbox {
 public:
  KovaSandbox();

  const std::string& Folder() const { return dir_.Path(); }
  std::string Exe() const { return dir_ / "kovasplit"; }
  std::string IniFile() const { return dir_ / "kovasplit.ini"; }
  std::string StorageFile() const { return dir_ / "kovasplit.log.tmp"; }

  // Writes one key of kovasplit.ini (Windows ini rules).
  void SetSetting(const std::string& section, const std::string& key, const std::string& value);
  // Sends the log to a monitoring receiver on this loopback port, with a
  // short final delivery window.
  void UseMonitor(int port);

  // Runs the executable in the console view with the given parameters and
  // extra environment ("NAME=value"); returns its exit code. The output
  // (status lines) is kept in Output().
  int Run(const std::vector<std::string>& parameters, const std::vector<std::string>& environment = {});
  const std::string& Output() const { return output_; }
  // Concatenated content of the local log files of the sandbox.
  std::string LocalLog() const;

 private:
  TempDir dir_;
  std::string output_;
};

}  // namespace kova::test
