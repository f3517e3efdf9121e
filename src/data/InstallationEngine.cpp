// The replication engines of the central site and of a store: their
// properties files, the central engine's registration script, and the store
// service's restart around the grants.
#include <utility>
#include <vector>

#include "data/DataModSql.h"
#include "data/ReplicatedTables.h"
#include "data/SymDSSetup.h"
#include "data/SymDSSetupHost.h"
#include "data/SymDSSetupText.h"
#include "platform/AtomicFile.h"
#include "platform/CodePage.h"
#include "platform/Error.h"
#include "platform/FileUtil.h"
#include "platform/Settings.h"
#include "platform/TextCase.h"

namespace kova {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Strips repeated slashes too: "/opt/sym//" becomes "/opt/sym". The size test keeps a lone "/" as
// the root folder, and an empty folder stays empty.
std::string WithoutFinalSlash(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::string SyncUrl(const std::string& host, int port, const std::string& engine) {
  return "http://" + host + ":" + std::to_string(port) + "/sync/" + engine;
}

// The database entries, the same for both kinds of engine.
void AddDatabaseEntries(Entries& entries, const TDossierInfos& dossier) {
  entries.emplace_back("db.driver", "org.firebirdsql.jdbc.FBDriver");
  entries.emplace_back("db.url", EngineDbUrl(dossier.DatabaseFile));
  entries.emplace_back("db.user", "SYSDBA");
  entries.emplace_back("db.password", SysdbaPassword());
  // RDB$DATABASE holds exactly one row, so this query returns one row on a live connection,
  // whatever tables the dossier has.
  entries.emplace_back("db.validation.query", "SELECT CAST(1 AS INTEGER) FROM RDB$DATABASE");
}

// The engine file holds the database password: readable by the service only.
void SaveEngineFile(const std::string& path, const Entries& entries, const std::string& serviceName) {
  WritePrivateFile(path, Utf8ToAnsi(PropertiesText(entries)), ServiceUser(serviceName));
}

// The central engine's registration script, from the template "masterv15".
std::string WriteRegistrationScript(TDataMod& dataMod, const TDossierInfos& dossier,
                                    const std::string& symDir, const std::string& engine) {
  // The template is unpacked into the replication folder and read back from there, so that folder
  // must already exist and be writable.
  const std::string templatePath = symDir + "/master-v15.sql";
  ExtractTemplate("masterv15", templatePath);
  std::string script;
  // A failed read throws, and Installation_Master does not catch it: its caller must expect
  // exceptions as well as a false result.
  if (!ReadWholeFile(templatePath, script)) throw Error("Lecture impossible de", templatePath, "");
  script = DecodeTextFile(script);
  // The schedules depend on the port's distance from the base port: with a base of 9000, an engine
  // on port 9003 asks for the schedules of offset 3.
  const EngineJobSchedules jobs = JobSchedules(dossier.HTTPPort - HostVGSE.KOVA_PORTS);
  // The closing percent sign keeps "%master%" from matching inside "%master-id%", so the order of
  // these two does not matter.
  const std::pair<const char*, std::string> values[] = {{"%master-id%", engine + "-id"},
                                                        {"%ip%", HostVGSE.HostName},
                                                        {"%port%", std::to_string(dossier.HTTPPort)},
                                                        {"%master%", engine},
                                                        {"%job.purge.outgoing.cron%", jobs.PurgeOutgoing},
                                                        {"%job.purge.incoming.cron%", jobs.PurgeIncoming},
                                                        {"%job.synctriggers.cron%", jobs.SyncTriggers}};
  for (const auto& [placeholder, value] : values) script = ReplaceIgnoreCase(script, placeholder, value);
  // Puts one blank line between the template and the generated statements, whether or not the
  // template ended with a line break.
  if (!script.empty() && script.back() != '\n') script += '\n';
  script += '\n';
  for (const auto& line : ScriptTriggersManquants(dataMod, dossier.DatabaseFile)) script += line + '\n';
  const std::string path = symDir + "/master-" + engine + ".sql";
  WriteFileAtomically(path, Utf8ToAnsi(script));
  return path;
}

}  // namespace

// The engine file is written last. If the script or the database update throws, no new engine file
// is left pointing at a script that was not completed.
bool Installation_Master(TDataMod& aDataMod, const TDossierInfos& ADossierInfos) {
  const TDossierInfos& d = ADossierInfos;
  if (!IsValidEngineName(d.Nom)) {
    LogSetup("Moteur", "Nom de moteur refusé : \"" + d.Nom + "\"");
    return false;
  }
  // The lower-case name goes into the URL, the ids and both file names, so "Nord" and "NORD"
  // designate the same engine.
  const std::string engine = AsciiLower(d.Nom);
  const std::string host = HostVGSE.HostName.empty() ? HostVGSE.PublicIP : HostVGSE.HostName;
  const std::string symDir = WithoutFinalSlash(d.SymDir);
  const std::string scriptPath = WriteRegistrationScript(aDataMod, d, symDir, engine);

  Entries entries = {{"external.id", engine + "-id"},
                     {"engine.name", engine},
                     {"group.id", "lame"},
                     {"sync.url", PropertiesEscape(SyncUrl(host, d.HTTPPort, engine))}};
  // The database receives the plain address; the escaped form above belongs to the properties
  // syntax alone.
  aDataMod.SetGenParamURL(d.DatabaseFile, SyncUrl(host, d.HTTPPort, engine));
  AddDatabaseEntries(entries, d);
  entries.emplace_back("auto.config.registration.svr.sql.script", scriptPath);
  // An empty registration address marks the engine that others register with; a store engine gets
  // a real address here.
  entries.emplace_back("registration.url", "");
  SaveEngineFile(symDir + "/engines/" + engine + ".properties", entries, d.ServiceName);
  return true;
}

bool Installation_BASE(TDataMod& aDataMod, const TDossierInfos& ADossierInfos) {
  const TDossierInfos& d = ADossierInfos;
  // An ExternalID of "12" gives the engine "mags-12". Until the check below passes, the name is
  // used in the log message alone.
  const std::string engine = "mags-" + d.ExternalID;
  // The store engine's name is part of a file name: it follows the same rule.
  if (!IsValidEngineName(d.Nom) || !IsValidEngineName(d.ExternalID)) {
    LogSetup("Moteur", "Nom de moteur refusé : \"" + d.Nom + "\", \"" + engine + "\"");
    return false;
  }
  if (!IsValidServiceName(d.ServiceName)) {
    LogSetup("Moteur", "Nom de service refusé : \"" + d.ServiceName + "\"");
    return false;
  }
  std::string symDir = d.SymDir;
  // "/opt/sym" and "/opt/sym/" both lead to "/opt/sym/grants.sql", the script
  // InstallationSymmetricDS extracts when IsLame is false.
  if (!symDir.empty() && symDir.back() != '/') symDir += '/';

  Entries entries = {{"external.id", d.ExternalID},
                     {"engine.name", engine},
                     {"group.id", "mags"},
                     {"sync.url", PropertiesEscape(SyncUrl(GetLocalComputerName(), d.HTTPPort, engine))}};
  AddDatabaseEntries(entries, d);
  entries.emplace_back("registration.url", PropertiesEscape(d.RegistrationUrl));
  entries.emplace_back("auto.config.registration.svr.sql.script", symDir + "grants.sql");
  SaveEngineFile(d.SymDir + "/engines/" + engine + ".properties", entries, d.ServiceName);

  // The service reads its engines when it starts: stopped, set to start at
  // boot, granted, started again. Only the enable command's launch counts.
  Systemctl({"stop", d.ServiceName});
  // This result is kept across the grants and the restart, so a failed stop or start does not
  // change what the caller receives.
  const bool enabled = RunElevatedAndWait("systemctl", {"enable", d.ServiceName}, "", false);
  Grant_SYMTABLE_TO_TALVERO(aDataMod, d.DatabaseFile);
  Systemctl({"start", d.ServiceName});
  return enabled;
}

}  // namespace kova
