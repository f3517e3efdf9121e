// A stand-in replication server for the tests: an installation tree (conf/,
// engines/, bin/symadmin) and its systemd unit, laid out by
// scripts/make-symds-standin.sh (the same script the demo uses).
#pragma once

#include <string>
#include <vector>

#include "support/ScopedEnv.h"

namespace kova::test {

struct SymdsEngine {
  std::string name;          // engine.name, and the file engines/<name>.properties
  std::string databaseFile;  // the database path written into db.url
};

struct SymdsStandInOptions {
  int http = 31415;
  int https = 31417;
  int jmxHttp = 31416;
  int jmxAgent = 31418;
  bool enabled = true;  // linked from <unitDir>/multi-user.target.wants
};

// Lays out the installation in `installDir` and the unit "<service>.service"
// in `unitDir`. Throws std::runtime_error with the script's output on failure.
void MakeSymdsStandIn(const std::string& installDir, const std::string& unitDir, const std::string& service,
                      const std::vector<SymdsEngine>& engines, const SymdsStandInOptions& options = {});

// Points the unit search path (setting Services/UnitPath, through its
// environment override) at test folders for the life of the object.
class ScopedUnitPath {
 public:
  explicit ScopedUnitPath(const std::string& path) : env_("KOVASPLIT_UNITPATH", path) {}

 private:
  ScopedEnv env_;
};

// Path of the stand-in's administration script in an installation.
inline std::string SymadminPath(const std::string& installDir) { return installDir + "/bin/symadmin"; }

}  // namespace kova::test
