// Environment records (installed replication services, served databases,
// base catalogue rows, host inventory) and the program-wide lists. The chief
// header of env/: it includes the discovery that fills the lists
// (env/SymDSDiscovery.h) and the host's system information (env/OSInfos.h).
//
// Threads: the program-wide lists and HostVGSE are filled and read on the
// window's thread only (they have no lock). The records are plain values.
#pragma once

#include <string>
#include <vector>

#include "env/OSInfos.h"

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

// One row of the base catalogue.
struct TBase {
  std::string BAS_SENDER;
  std::string SYM_NODE;
  std::string BAS_CENTRALE;
  int BAS_IDENT = 0;
  std::string BAS_GUID;
};
using TBases = std::vector<TBase>;

// One database served by a replication engine.
struct TDossierInfos {
  std::string ServiceName;
  int HTTPPort = 0;
  std::string SymDir;
  std::string PropertiesFile;
  std::string DatabaseFile;
  std::string BAS_SENDER;
  int BAS_IDENT = 0;
  std::string BAS_GUID;
  std::string BAS_PLAGE;
  std::string GENERAL_ID;
  std::string ExternalID;
  std::string Version;
  std::string Nom;
  bool Isok = false;
  std::string TablesExclues;
  std::string RegistrationUrl;
  TBases ListBases;

  // Every text empty, HTTPPort 0, BAS_IDENT -1, Isok false, ListBases empty;
  // BAS_PLAGE and GENERAL_ID are kept.
  void Init();
  // SymDir and HTTPPort from the service of SYMDSInfosList named ServiceName
  // (the last one when several are); unchanged when none is or the name is empty.
  void SetSymDir();
};

// Host inventory.
struct TVGSE {
  TOSInfos OSInfos;
  std::string PublicIP;
  std::string HostName;
  std::string ExePath;
  std::string Javaversion;
  std::string JavaPath;
  bool Lock = false;
  std::string KOVA_PATHDIR;
  std::string KOVA_PATHBASES;
  int KOVA_PORTS = 0;
  std::string KOVA_BackupLame_Ini;

  // ExePath, KOVA_PATHDIR and KOVA_PATHBASES := the program's folder with a
  // final "/"; HostName, Javaversion, JavaPath empty; OSInfos from
  // GetOSInfos; Lock false; KOVA_PORTS 30000. PublicIP and
  // KOVA_BackupLame_Ini are kept.
  void Init();
};

// The program-wide lists (window's thread only).
extern std::vector<TSYMDSInfos> SYMDSInfosList;
extern std::vector<TDossierInfos> DossierInfosList;
// The host inventory, filled by HostVGSE.Init() at program start.
extern TVGSE HostVGSE;

}  // namespace kova

#include "env/SymDSDiscovery.h"  // IWYU pragma: export
