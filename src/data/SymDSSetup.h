// Replication set-up operations of the data module: installing the replication
// server (SymmetricDS) as a systemd service, opening the firewall and the
// service's permissions for it, writing the engines of the central site and of
// a store, granting the application account access to the replication tables,
// and registering a database with the central backup scheduler.
//
// The split run never calls these; they are offered beside the operations it
// uses. They act on the host through the process layer (systemctl, the
// firewall front-end, the installer run with the configured Java runtime) and
// on the database through the data module (connection "SYSDBA@" + path).
//
// Threads: the calling thread only; they share no state of their own. The
// host record HostVGSE is read (JavaPath, HostName, PublicIP, KOVA_PORTS,
// KOVA_BackupLame_Ini), never written.
//
// Secrets: the engine files hold the database password, because the
// replication server reads it there. They are written with mode 0600 and,
// when this process is root and the service's unit names a User=, owned by
// that user. No password ever goes on a command line or into the log.
//
// Settings (section "Setup" of the program's ini file; environment override
// KOVASPLIT_<KEY>):
//   InstallerFolder    folder of "symmetric-pro-3.7.36-setup.jar"
//                      (default: the program's folder)
//   FirebirdUnit       the database server's systemd unit (default
//                      "firebird3.0"); its ExecStart gives the server's folder
//   FirebirdUdfFolder  where the replication UDF library goes (default: the
//                      "UDF" folder beside the server's folder)
//   JdbcDriverJar      the JDBC driver copied into the installation's lib/
//                      (default "/usr/share/java/jaybird*.jar", Debian's
//                      libjaybird-java; among several matches the shortest
//                      name wins: jaybird.jar before jaybird-2.2.jar)
//   PolkitRulesFolder  where the service's permission rule goes (default
//                      "/etc/polkit-1/rules.d")
#pragma once

#include <string>

#include "data/uDataMod.h"

namespace kova {

// ---- Replication service installation ------------------------------------

// Installs the replication server into ASym.Repertoire and registers it as
// the service ASym.Nom; starts it at the end when aStart. Returns false at
// once when ASym.Nom is not a name systemd accepts, the folder cannot be made, the installer is already there
// (or cannot be copied), the installer or the service registration cannot be started, the database server's
// unit cannot be read, or the JDBC driver cannot be put in place. Errors reading or writing the answer file,
// bin/setenv, conf/sym_service.conf or conf/symmetric.properties raise kova::Error. Work already done is not
// undone.
bool InstallationSymmetricDS(TDataMod& aDataMod, const TSymmetricDS& ASym, bool aStart);

// Runs the installation's uninstaller, then removes the service ASym.Nom
// (disabled, its unit file in the first folder of the unit search path
// removed, systemd reloaded). True when both the uninstaller and the disable
// command could be started.
bool DesInstallationSymmetricDS(TDataMod& aDataMod, const TSymmetricDS& ASym);

// Opens the TCP ports ASym.http to ASym.agent for incoming connections with
// ufw when present, else nft, commented with ASym.Nom. Started without
// waiting; the outcome is not examined (a missing front-end or an unfit
// service name is logged).
void OpenFireWall(TDataMod& aDataMod, const TSymmetricDS& ASym);

// Writes the polkit rule that lets every user start, stop and restart the
// service aName (its other actions stay with the administrators). A failure
// is logged, never raised.
void UpdateServiceACL(TDataMod& aDataMod, const std::string& aName);

// ---- Replication engine set-up --------------------------------------------

// Describes the database ADossierInfos.DatabaseFile: Version, RegistrationUrl,
// BAS_IDENT, GENERAL_ID, BAS_GUID/BAS_SENDER/BAS_PLAGE, Nom and ListBases
// (appended to), TablesExclues. Isok becomes true when the central site's row
// is found; any error sets it false and ends the operation (never raises).
void Ouverture_IBFile(TDataMod& aDataMod, TDossierInfos& ADossierInfos);

// Writes the central engine "<SymDir>/engines/<name>.properties" and its
// registration script "<SymDir>/master-<name>.sql", and stores the engine's
// synchronisation URL in the database. False, writing nothing, when Nom holds
// a character other than "-", "_", digits and ASCII letters. File and
// database errors raise.
bool Installation_Master(TDataMod& aDataMod, const TDossierInfos& ADossierInfos);

// Writes the store engine "<SymDir>/engines/mags-<ExternalID>.properties",
// stops the service ServiceName, enables it at boot, grants the replication
// tables to TALVERO and starts the service again. Returns whether the enable
// command could be started; false, writing nothing, when Nom or ExternalID
// breaks the engine name rule (the store engine's name is part of a file
// name) or ServiceName is not a unit name. File errors raise.
bool Installation_BASE(TDataMod& aDataMod, const TDossierInfos& ADossierInfos);

// GRANT ALL on every user table named like 'SYM_%' to TALVERO, each committed
// on its own. False on any error (grants made before it stay).
bool Grant_SYMTABLE_TO_TALVERO(TDataMod& aDataMod, const std::string& ABaseDonnees);

// Writes the database's section into the backup scheduler's ini file
// HostVGSE.KOVA_BackupLame_Ini. False when that file does not exist.
bool AjouteDossierBackupLame(TDataMod& aDataMod, const TDossierInfos& aDB);

}  // namespace kova
