// TDataMod: the program's single gateway to its Firebird/InterBase databases.
//
// It keeps a registry of connection definitions named by connection
// references ("ACCOUNT@database"), hands out short-lived connections and
// queries, and offers the operations on the ERP's catalogue and parameters.
//
// Connection reference: account, "@", database part. The database part is a
// local absolute path ("/srv/data/SHOP.IB": server "localhost"), or a server
// name, one "/", and the path on that server ("srv01/D:\Data\SHOP.IB"); a
// part that splits into one or three or more pieces at "/" and does not begin
// with "/" is taken whole as the path on "localhost". The accounts "SYSDBA"
// and "TALVERO" (exact case) get their user name and the password settings
// kova::SysdbaPassword() / kova::TalveroPassword(); any other account gets
// neither, and the client's defaults apply. A reference with no "@", with more
// than one, or with an empty database part is rejected with kova::Error before
// anything is registered.
//
// Lifetime and ownership: one instance, created at program start before the
// window (DataMod() gives it, created on first use). getNewConnexion and
// getNewQuery return objects owned by the caller; free the query before the
// connection (declare the connection first, the query second). Neither
// getNewConnexion nor getNewQuery contacts the server: a wrong path or a
// refused login surfaces at the first Open/ExecSQL as kova::DatabaseError.
//
// Threads: the registry is guarded by a mutex, so the window's thread and the
// split thread may both call it; each connection and query belongs to the
// thread that asked for it.
//
// Operations on a database (ListeBases ... SetGenParamURL) each make their own
// connection and query with the reference "SYSDBA@" + path, and free both
// before they return, also when a database error passes (they let such errors
// reach the caller as kova::DatabaseError).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "data/FDConnection.h"
#include "data/FDQuery.h"
#include "data/FDScript.h"
#include "env/SymmetricDS.Commun.h"
#include "env/UWMI.h"
#include "platform/Mutex.h"

namespace kova {

// One entry of the registry.
struct TFDConnectionDef {
  std::string Name;  // the connection reference, as requested
  std::string DriverID = "IB";
  // "DriverID=IB", "Server=...", "Protocol=TCPIP", "Port=3050",
  // "Database=...", then "User_Name=..." and "Password=..." for the known
  // accounts, in that order.
  std::vector<std::string> Params;

  // Value of the parameter `name` ("" when absent).
  std::string Param(const std::string& name) const;
  bool HasParam(const std::string& name) const;
  // The connection parameters these texts stand for.
  TFDConnectionParams ToConnectionParams() const;
};

// The connection reference the program uses for a database file.
std::string SysdbaRef(const std::string& databasePath);

// The base catalogue as ListeBases reads it, through the caller's query (and
// its transaction).
TBases ReadStoreCatalogue(TFDQuery& query);

class TDataMod {
 public:
  TDataMod();
  ~TDataMod();
  TDataMod(const TDataMod&) = delete;
  TDataMod& operator=(const TDataMod&) = delete;

  // --- Connection registry ---------------------------------------------
  // Builds and registers the definition "aUser@aFile" (no server contact).
  void CreateInFDManager(const std::string& aUser, const std::string& aFile);
  // A new, unconnected connection for the definition `aRef`, registered first
  // when missing. Throws kova::Error for a malformed reference.
  std::unique_ptr<TFDConnection> getNewConnexion(const std::string& aRef);
  // A new query on `aConnection`, inside `aTrans` when given (else each
  // statement commits on completion).
  std::unique_ptr<TFDQuery> getNewQuery(TFDConnection& aConnection, TFDTransaction* aTrans = nullptr);
  // A single-statement script executor on `aConnection`.
  std::unique_ptr<TFDScript> getNewScript(TFDConnection& aConnection, TFDTransaction* aTrans = nullptr);
  // Forgets the definition `aRef` (last registered first); no effect when
  // none. Call once every connection made from it has been freed.
  void FreeInfFDManager(const std::string& aRef);

  // Registry inspection (for tests and diagnostics).
  bool HasDefinition(const std::string& aRef) const;
  // A copy of the definition; throws kova::Error when not registered.
  TFDConnectionDef Definition(const std::string& aRef) const;
  int DefinitionCount() const;

  // --- Base catalogue ---------------------------------------------------
  // Live sites with a GUID, by ascending numeric BAS_IDENT.
  TBases ListeBases(const std::string& ABaseDonnees);
  // BAS_NOMPOURNOUS of the live central row (BAS_IDENT '0'), lower case.
  std::string GetNomPourNous(const std::string& ABaseDonnees);
  // Every live row but BAS_ID 0: short name upper case, new GUID.
  void SetNomPourNous(const std::string& ABaseDonnees, const std::string& aNomPourNous);
  // Single values ("" for an empty path, without connecting).
  std::string GetTalveroVersion(const std::string& ABaseDonnees);
  std::string GetCheminBaseGENREPLICATION(const std::string& ABaseDonnees);
  std::string GetLocalNode(const std::string& ABaseDonnees);
  TInfosReplication InfosReplication(const std::string& ABaseDonnees);

  // --- Migration status and monitor parameter ---------------------------
  TInfosOdrimKOVA Get_Infos_Passage_ODRIM2KOVA(const std::string& ABaseDonnees);
  bool MAJ_GENPARAM_Monitor(const std::string& aIBFile, int32_t avalue);
  bool SetGenParamURL(const std::string& aIBFile, const std::string& aURL);

  // --- Physical backup lock (DataModBackup.cpp) ----------------------------
  // "ALTER DATABASE BEGIN BACKUP": the database file is frozen (the server
  // writes every change to its delta file, "<file>.delta" by default) while
  // every attachment goes on working; a copy of the file made meanwhile is a
  // consistent image once fixed up (nbackup -F). Raises DatabaseError when
  // the database is locked already or the delta file cannot be made.
  void BeginBackup(const std::string& ABaseDonnees);
  // "ALTER DATABASE END BACKUP": the delta is merged back into the file and
  // the lock ends. Raises DatabaseError when the database is not locked or
  // the merge fails.
  void EndBackup(const std::string& ABaseDonnees);
  // MON$BACKUP_STATE of the database, read in a transaction of its own:
  // 0 normal, 1 locked, 2 merging its delta.
  int BackupState(const std::string& ABaseDonnees);

  // --- Attachments --------------------------------------------------------
  // The statement that lists the database's user attachments, ours included
  // (InterBase's TMP$ATTACHMENTS; Firebird's MON$ATTACHMENTS without the
  // server's own system attachments).
  static const char* const kAttachmentsSQL;

 private:
  int FindIndex(const std::string& aRef) const KOVA_REQUIRES(mutex_);
  // The definition "aUser@aFile" (reads the password settings, no lock).
  static TFDConnectionDef BuildDefinition(const std::string& aUser, const std::string& aFile);
  // The first column of the last row of a select ("" for an empty path).
  std::string LastRowFirstColumn(const std::string& ABaseDonnees, std::initializer_list<const char*> lines);

  mutable Mutex mutex_;
  std::vector<TFDConnectionDef> definitions_ KOVA_GUARDED_BY(mutex_);
};

// The program's data module, created on first use, alive until exit.
TDataMod& DataMod();

}  // namespace kova
