// Records of the replication set-up (service configuration, migration state,
// node state, installation parameters) and the small host and file utilities
// shared by the run controller, the split thread and the data module.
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

#include "platform/DelphiDateTime.h"

namespace kova {

enum class TServiceType { sNone, FileSystemDriver, KernelDriver, Win32OwnProcess, Win32ShareProcess };
enum class TStartType { tNone, AutoStart, BootStart, DemandStart, Disabled, SystemStart };
enum class TErrorControl { eNone, ErrorCritical, ErrorIgnore, ErrorNormal, ErrorSevere };

// Configuration of one service (a systemd unit on this platform).
struct TInfoSurService {
  bool Exist = false;
  std::string ErrorMessage;
  TServiceType ServiceType = TServiceType::sNone;
  TStartType StartType = TStartType::tNone;
  TErrorControl ErrorControl = TErrorControl::eNone;
  std::string BinaryPathName;
  std::string LoadOrderGroup;
  int TagId = 0;
  std::string Dependencies;
  std::string ServiceStartName;
  std::string DisplayName;
};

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

// Deletes the file or folder tree named by `path`; a wildcard in its last
// element selects several entries (a pattern that matches nothing deletes
// nothing and succeeds). True when everything named is gone; errors go to the
// log, and the entries that could be deleted are.
bool ShellDeleteFiles(const std::string& path);
// Copies a file or folder tree (a wildcard in the last element of `source`
// selects several) to `destination`, replacing existing files and creating
// missing folders. A single file copied onto a folder goes into it. True when
// everything was copied; errors go to the log.
bool ShellCopyFiles(const std::string& source, const std::string& destination);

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

// Runs a program with administrator rights and waits until it has ended:
// directly when this process is root, otherwise through "sudo -n --", after
// checking with "sudo -n -l" that sudo would run it without asking, so that a
// refused elevation fails at once. True when the program could be started;
// its exit code is not examined.
bool RunElevatedAndWait(const std::string& aFile, const std::vector<std::string>& aParams,
                        const std::string& aFolder, bool aHide);

// Clears the record: Exist false, texts empty, enumerations at their first
// value, TagId 0.
void InitInfoSurService(TInfoSurService& info);
// Fills the record from the unit file "<name>.service" found first in the
// unit search path (setting Services/UnitPath): ExecStart, Description, User,
// the first name of Requires, Type, and the enablement (masked: Disabled;
// linked from a *.wants folder of the first folder of the path, by default
// /etc/systemd/system: AutoStart; otherwise DemandStart). Never throws; the
// outcome is in Exist and ErrorMessage.
void GetServiceInfo(const std::string& serviceName, TInfoSurService& info);

}  // namespace kova
