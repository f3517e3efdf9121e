// Environment records (installed replication services, served databases,
// base catalogue rows, host inventory), the program-wide lists, and the
// discovery that fills them from the replication services' systemd units and
// configuration files.
//
// Threads: the program-wide lists and HostVGSE are filled and read on the
// window's thread only (they have no lock). The records are plain values.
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

// Operating system information, with the names and text forms of the WMI
// class Win32_OperatingSystem (OSArchitecture is not filled).
struct TOSInfos {
  std::string BuildNumber;
  std::string Caption;
  std::string CSDVersion;
  std::string CSName;
  std::string FreePhysicalMemory;
  std::string FreeSpaceInPagingFiles;
  std::string FreeVirtualMemory;
  std::string LastBootUptime;
  std::string LocalDateTime;
  std::string OSArchitecture;
  std::string Version;
};

// Every text empty.
void InitOSInfos(TOSInfos& infos);
// Fills the record from the host; a source that cannot be read leaves its
// fields empty. Never throws. On Linux:
//   Caption      PRETTY_NAME of /etc/os-release     Version    its VERSION_ID
//   BuildNumber  the kernel release (uname -r)      CSDVersion empty
//   CSName       the host name up to its first "."
//   FreePhysicalMemory     MemAvailable of /proc/meminfo, in kB
//   FreeSpaceInPagingFiles SwapFree, in kB
//   FreeVirtualMemory      MemAvailable + SwapFree, in kB
//   LastBootUptime, LocalDateTime  in the WMI form yyyymmddHHMMSS.mmmmmm+UUU
//                                  (UUU: offset from UTC in minutes, local time)
void GetOSInfos(TOSInfos& infos);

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

// The replication services: every systemd service unit of the unit search
// path (setting Services/UnitPath) whose Description is exactly "Database
// Synchronization" and that is not masked, in name order. Empties
// SYMDSInfosList and fills it; for each service: ServiceName, PathName
// (ExecStart), StartMode ("Auto" when enabled, else "Manual"), State and
// Status, ConfigFile (the quoted path after the marker '" init "' of the
// command line), ConfigDir, Directory (its parent), the ports of
// conf/symmetric-server.properties and the JMX agent port of
// conf/sym_service.conf. Throws kova::Error when one of those two files
// cannot be read; the entries made before stay in the list.
void ListSymDSServices();

// Empties DossierInfosList and fills it with one entry per file "*.properties"
// of the folder "engines" of every service of SYMDSInfosList (services in list
// order, files in the order the folder listing returns them): ServiceName,
// PropertiesFile, Nom ("engine.name") and DatabaseFile (from "db.url").
// Throws kova::Error when an engine file cannot be read; the entries made
// before stay in the list.
void ListDossiers();

// The engine file of the replication server installed in `directory` whose
// "engine.name" is `engineName` (exact case), found as the server's
// administration tool finds it: the first file "*.properties" of
// `directory`/engines, in listing order, naming that engine. Empty when none
// does. Throws kova::Error when an engine file cannot be read.
std::string FindEngineFile(const std::string& directory, const std::string& engineName);

// The database file of an engine's "db.url" value: "\uXXXX" escapes decoded
// and every other backslash removed, then what follows the first "/" after
// "jdbc:interbase://" or "jdbc:firebirdsql://" and a host part
// (jdbc\:interbase\://localhost\:3050//srv/X.IB and
// jdbc\:firebirdsql\://localhost\:3050//srv/X.IB give /srv/X.IB). Empty for
// any other form.
std::string JdbcUrlToDatabaseFile(const std::string& url);

}  // namespace kova
