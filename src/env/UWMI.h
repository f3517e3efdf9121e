// Environment records (installed replication services, served databases,
// base catalogue rows, host inventory) and the program-wide lists.
#pragma once

#include <string>
#include <vector>

namespace kova {

// One installed replication service.
struct TSYMDSInfos {
  std::string ServiceName;
  std::string PathName;
  std::string ConfigDir;
  std::string ConfigFile;
  std::string StartMode;
  std::string State;
  std::string Status;
  std::string Directory;
  std::string Version;
  int http = 0;
  int https = 0;
  int jmxhttp = 0;
  int jmxagent = 0;
};

// Clears the record: every text empty, every number 0.
void InitSYMDSInfos(TSYMDSInfos& infos);

}  // namespace kova
