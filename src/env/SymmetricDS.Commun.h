// Records of the replication set-up (migration state, node state,
// installation parameters) and the small host and file utilities shared by
// the run controller, the split thread and the data module. The chief header
// of these utilities: it includes the service configuration
// (env/ServiceInfo.h) and the file operations (env/ShellFiles.h).
//
// Threads: no shared state; every function may run on any thread. The
// program's ini file is opened and closed within each call.
// Failures: none of these functions throws for a missing file, key, unit or
// program; each returns the value documented below (0, empty, -1, false), and
// the file operations report their errors to the log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "env/ServiceInfo.h"
#include "env/ShellFiles.h"
#include "platform/DelphiDateTime.h"

namespace kova {

// Migration state of a dossier.
struct TInfosOdrimKOVA {
  int BAS_ID = 0;
  std::string GUID;
  std::string SENDER;
  int BAS_MAGID = 0;
  TDateTime DatePassage = 0;
  int Etat = 0;
  std::string Dossier;

  // Numbers 0, date 0, texts empty.
  void Init();
};

// State of one replication node.
struct TEtatNoeud {
  std::string NODE_ID;
  int SYNC_ENABLED = 0;
  std::string SYNC_URL;
  std::string HEARTBEAT_TIME;
  int SYNC_MOD = 0;
};

// Replication information of a database.
struct TInfosReplication {
  std::string NomBase;
  std::string ServeurReplication;
};

// Parameters of an installation of the replication service.
struct TSymmetricDS {
  std::string Nom;
  std::string Repertoire;
  int http = 0;
  int https = 0;
  int jmx = 0;
  int agent = 0;
  bool server_java = false;
  int memory = 0;
  bool IsLame = false;
};

// [section] key of the program's ini file, or the environment variable
// KOVASPLIT_<KEY> when set (ReadSetting); 0 when both are missing or the value
// is not a number (decimal or "0x" hexadecimal).
int ReadAppIniInteger(const std::string& section, const std::string& key);
// [section] key of the program's ini file, or KOVASPLIT_<KEY> when set; empty
// when both are missing.
std::string ReadAppIniString(const std::string& section, const std::string& key);

// The replication node identifier of a store's sender name: lower case;
// "…-sec" loses its first "serveur" and gains the prefix "sec"; the first
// "serveur" becomes "s", the first "portable" "p", the first "-sync" "-s";
// at most 30 characters. (MAGASIN-PORTABLE-SYNC gives magasin-p-s.)
std::string SenderToNodeId(const std::string& sender);

// Size in bytes of a file (a folder gives 0); -1 when it cannot be read.
int64_t GetFileSize64(const std::string& path);
// $TMPDIR, else /tmp, always ending with "/".
std::string GetTempDir();
// folder + prefix + a new GUID + extension, naming no existing file. The
// folder is used as given (it should end with "/"). Nothing is created.
std::string GetUniqueFileName(const std::string& folder, const std::string& prefix,
                              const std::string& extension);
// A new GUID in registry form: braces, upper-case hexadecimal 8-4-4-4-12.
std::string NewGuidString();
// The host name up to its first "."; empty on failure.
std::string GetLocalComputerName();

}  // namespace kova
