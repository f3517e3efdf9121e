// Helpers of the complet-mode integration tests: a split thread that records
// what it posts, a work folder the Firebird server can use, and direct reads
// of any database through the program's own data layer.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/uDataMod.h"
#include "platform/Resources.h"
#include "split/uSplit.h"
#include "support/FirebirdTestDb.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

namespace kova::test {

inline DirectUiBridge& CompletBridge() {
  static DirectUiBridge bridge;
  return bridge;
}

// A split thread run step by step on the test's thread. It records every
// status it posts and exposes the per-store fields.
class CompletThread : public TSplitThread {
 public:
  CompletThread()
      : TSplitThread(
            true,
            [this](const std::string& s) {
              statuses.push_back(s);
              if (onStatus) onStatus(s);
            },
            nullptr, nullptr, CompletBridge()) {}

  // The preflight has its own tests (tests/integration/preflight), on the
  // real peers; these drive the steps after it, with no FTP server.
  void Etape_Preflight() override {}
  // The read-back, through `readBack` when the test gives one.
  void ReadBack(const std::string& archive) override {
    if (readBack)
      readBack(archive);
    else
      TSplitThread::ReadBack(archive);
  }
  std::function<void(const std::string&)> readBack;

  std::vector<std::string> statuses;
  // Runs after each posted status, on the step's thread (the step waits).
  std::function<void(const std::string&)> onStatus;

  bool Posted(const std::string& status) const {
    for (const auto& s : statuses)
      if (s == status) return true;
    return false;
  }
  // The first posted status beginning with `prefix` ("" when none).
  std::string PostedStartingWith(const std::string& prefix) const {
    for (const auto& s : statuses)
      if (s.rfind(prefix, 0) == 0) return s;
    return {};
  }
  bool CentralShutDownPending() const { return FCentralShutDown; }
  const std::string& Version() const { return FVERSION; }
};

// A fresh folder inside the Firebird test folder (the server's user can use
// it), holding the working copy and the store databases of one test. Removed
// with its content at the end.
class WorkFolder {
 public:
  explicit WorkFolder(const std::string& name = "work") {
    std::string pattern = FirebirdTestDb::Folder() + "/" + name + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp " + pattern);
    path_ = buffer.data();
    ::chmod(path_.c_str(), 0777);
  }
  ~WorkFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// First column of the first row of `select` on the database, as text ("" when
// no row); through the program's data layer, so any database path works.
inline std::string Scalar(const std::string& database, const std::string& select) {
  auto connection = DataMod().getNewConnexion(SysdbaRef(database));
  auto query = DataMod().getNewQuery(*connection);
  query->SQL.Add(select);
  query->Open();
  std::string value = query->IsEmpty() ? std::string() : query->Fields(0).AsString();
  query->Close();
  return value;
}

// Every column of the first row of `select` as text (empty when no row).
inline std::vector<std::string> Row(const std::string& database, const std::string& select) {
  auto connection = DataMod().getNewConnexion(SysdbaRef(database));
  auto query = DataMod().getNewQuery(*connection);
  query->SQL.Add(select);
  query->Open();
  std::vector<std::string> values;
  if (!query->IsEmpty())
    for (int i = 0; i < query->FieldCount(); ++i) values.push_back(query->Fields(i).AsString());
  query->Close();
  return values;
}

inline int Count(const std::string& database, const std::string& tableAndWhere) {
  return std::stoi(Scalar(database, "SELECT COUNT(*) FROM " + tableAndWhere));
}

// Whether the database accepts an attachment (a shut-down one does not).
inline bool AcceptsAttachment(const std::string& database) {
  try {
    auto connection = DataMod().getNewConnexion(SysdbaRef(database));
    connection->Open();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Writes the embedded cleaning script to `path`, as the run controller does.
inline void WriteCleaningScript(const std::string& path, const std::string& replace = "",
                                const std::string& by = "") {
  auto resource = FindResource("CLEANMASTER2MAGS");
  if (!resource) throw std::runtime_error("no CLEANMASTER2MAGS resource");
  std::string script(*resource);
  if (!replace.empty()) {
    size_t at = script.find(replace);
    if (at == std::string::npos) throw std::runtime_error("not in the script: " + replace);
    script.replace(at, replace.size(), by);
  }
  WriteFile(path, script);
}

}  // namespace kova::test
