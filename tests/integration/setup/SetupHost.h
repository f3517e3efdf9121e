// A stand-in host for the replication set-up tests: a temporary folder with a
// unit folder (the database server's unit), a folder of fake systemctl, ufw
// and nft put first on PATH, the stand-in Java runtime whose installer lays
// out the replication server, and a record file where every stand-in appends
// the argument vector it was called with (fields separated by tabs).
//
// The settings the set-up reads are pointed at the stand-ins through their
// environment overrides; everything is restored on destruction.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/ScopedEnv.h"
#include "support/SymdsStandIn.h"
#include "support/TestSupport.h"

namespace kova::test {

using RecordLine = std::vector<std::string>;

class SetupHost {
 public:
  struct Options {
    // ExecStart of the database server's unit "firebird3.0"; empty: no unit.
    // "%root%" stands for the host's folder.
    std::string firebirdExecStart = "\"%root%/Fire Bird/bin/fbguard\" -daemon -forever";
    bool withUfw = true;
    bool withNft = true;
    std::string driverPattern;  // default: the fixture jars
  };

  SetupHost() : SetupHost(Options{}) {}
  explicit SetupHost(const Options& options);
  ~SetupHost();

  const std::string& Root() const { return root_.Path(); }
  std::string operator/(const std::string& name) const { return root_ / name; }
  std::string UnitDir() const { return root_ / "units"; }
  std::string PolkitDir() const { return root_ / "polkit"; }

  // Lines recorded so far.
  std::vector<RecordLine> Record() const;
  // Waits (up to 30 s) until a recorded line starts with `program`; returns it.
  std::optional<RecordLine> WaitFor(const std::string& program) const;

 private:
  TempDir root_;
  std::string savedJavaPath_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
  std::unique_ptr<ScopedUnitPath> unitPath_;
};

}  // namespace kova::test
