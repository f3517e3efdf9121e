// The preflight's checks (Preflight.h) and the step that runs them.
#include "split/Preflight.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>

#include "archive/SevenZipWriter.h"
#include "data/uDataMod.h"
#include "env/SymDSDiscovery.h"
#include "log/uLog.h"
#include "net/FtpClient.h"
#include "net/FtpReplies.h"
#include "net/uDownloadHTTP.h"
#include "platform/AtomicFile.h"
#include "platform/FilePath.h"
#include "platform/FileTrust.h"
#include "platform/IniFile.h"
#include "platform/Settings.h"
#include "platform/TextCase.h"
#include "platform/TextTrim.h"
#include "proc/uCommun.h"
#include "runsafety/Gfix.h"
#include "split/uSplit.h"

namespace kova {
namespace {

// Setting and value stay empty, which makes PreflightLine leave out the part in parentheses.
PreflightResult Ok(const std::string& name, const std::string& message) {
  return {name, PreflightState::kOk, "", "", message};
}

// Also builds warnings: the state passed in decides whether the result counts as an error in
// CountPreflightFailures.
PreflightResult Fail(const std::string& name, PreflightState state, const std::string& setting,
                     const std::string& value, const std::string& message) {
  return {name, state, setting, value, message};
}

// The first line of a tool's output, for the OK line.
std::string FirstLine(const std::string& text) {
  // Trimming comes first, so blank lines before the tool's text don't give an empty result. With
  // no line break left, find returns npos and substr keeps the whole text.
  const std::string trimmed = Trim(text, kControlsAndSpace);
  return trimmed.substr(0, trimmed.find('\n'));
}

}  // namespace

// The error text is returned after the switch, so the function has a result on each path, and a
// value outside the listed states reads as an error too.
const char* PreflightStateText(PreflightState state) {
  switch (state) {
    case PreflightState::kOk:
      return "[OK]";
    case PreflightState::kWarning:
      return "[ATTENTION]";
    case PreflightState::kError:
      break;
  }
  return "[ERREUR]";
}

// The parentheses appear when a setting is named, even if its value is empty. A missing gfix, for
// instance, gives: Contrôle de gfix : [ERREUR] programme introuvable ou non exécutable
// (Database/GfixPath = "gfix").
std::string PreflightLine(const PreflightResult& result) {
  std::string line = "Contrôle " + result.name + " : " + PreflightStateText(result.state);
  if (!result.message.empty()) line += " " + result.message;
  if (!result.setting.empty()) line += " (" + result.setting + " = \"" + result.value + "\")";
  return line;
}

// The process id keeps two runs on one machine from writing and deleting each other's probe:
// process 4121 uses ".kovasplit-probe-4121". The name is the same at each call within a run.
std::string FtpProbeName() { return ".kovasplit-probe-" + std::to_string(::getpid()); }

PreflightResult CheckSettingsFile() {
  const std::string file = ProgramIniFileName();
  if (SettingsFileUnreadable())
    return Fail("des réglages", PreflightState::kError, "fichier de réglages", file, "fichier illisible");
  return Ok("des réglages", SettingsFileDescription());
}

// Gathers the unknown names into one warning, so a misspelt key is shown without stopping the run.
// Sections appear as "[Name]", keys as "Section/Key".
PreflightResult CheckSettingsKeys() {
  const IniFile ini(ProgramIniFileName());
  std::string unknown;
  for (const std::string& section : ini.ReadSections()) {
    // An unknown section is named once and its keys are skipped, since each of them would be
    // unknown as well.
    if (!IsKnownSettingSection(section)) {
      unknown += (unknown.empty() ? "" : ", ") + std::string("[") + section + "]";
      continue;
    }
    for (const std::string& key : ini.ReadSection(section))
      if (!IsKnownSettingKey(section, key)) unknown += (unknown.empty() ? "" : ", ") + section + "/" + key;
  }
  if (unknown.empty()) return Ok("des clés de réglages", "aucune clé inconnue");
  return Fail("des clés de réglages", PreflightState::kWarning, "", "",
              "section(s) ou clé(s) inconnue(s), ignorée(s) : " + unknown);
}

// Proves the SYSDBA login by reading the store list, and hands that list to the later checks as
// (sender, range) pairs. The catalogue is usable only when the result is OK: an exception halfway
// through the rows leaves it partly filled.
PreflightResult CheckCentralDatabase(const std::string& database,
                                     std::vector<std::pair<std::string, std::string>>& catalogue) {
  catalogue.clear();
  try {
    std::unique_ptr<TFDConnection> connection = DataMod().getNewConnexion(SysdbaRef(database));
    connection->Open();
    std::unique_ptr<TFDQuery> query = DataMod().getNewQuery(*connection);
    // Stores whose K row is not enabled are left out, as is the row with bas_ident '0', so a
    // listed store in that state looks absent to CheckRangeFile and CheckSenders.
    query->SQL.Add(
        "select bas_sender, bas_plage from genbases join k on k_id = bas_id and k_enabled = 1 "
        "where bas_ident <> '0'");
    query->Open();
    // The sender loses only its trailing blanks, because CheckSenders compares it character by
    // character with the store list. The range is trimmed on both sides, so one made of blanks
    // counts as empty in CheckRangeFile.
    for (query->First(); !query->Eof(); query->Next())
      catalogue.emplace_back(TrimRight(query->FieldByName("bas_sender").AsString(), kSpaces),
                             Trim(query->FieldByName("bas_plage").AsString(), kControlsAndSpace));
    query->Close();
  } catch (const std::exception& e) {
    return Fail("de la base centrale", PreflightState::kError, "Database/SysdbaPassword", "", e.what());
  }
  return Ok("de la base centrale",
            "connexion SYSDBA, " + std::to_string(catalogue.size()) + " magasin(s) au catalogue");
}

// Tests the permissions of the process on the file and on its folder. Creating or removing a file
// in a folder takes both write and search permission, hence W_OK with X_OK.
PreflightResult CheckDatabaseFiles(const std::string& database) {
  if (::access(database.c_str(), R_OK) != 0)
    return Fail("du fichier de base", PreflightState::kError, "ib", database, "fichier illisible");
  const std::string folder = FolderOf(database);
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    return Fail("du fichier de base", PreflightState::kError, "ib", database,
                "dossier non modifiable : " + folder);
  return Ok("du fichier de base", "fichier lisible, dossier modifiable");
}

// Goes from the cheapest proof to the strongest: the trust test, then the file itself, then a real
// start of the program. The order matters, since the program must not be run before
// FirebirdToolTrusted has accepted it.
PreflightResult CheckFirebirdTool(const std::string& tool, const std::string& settingKey,
                                  const std::string& program) {
  const std::string name = "de " + tool;
  GfixResult trust;
  if (!FirebirdToolTrusted(program, trust))
    return Fail(name, PreflightState::kError, settingKey, program, trust.message);
  const std::string resolved = ResolveProgram(program);
  struct stat st {};
  // The regular-file test is needed because X_OK also succeeds on a folder that can be searched.
  // stat follows symbolic links, so a link to a program is accepted.
  if (resolved.empty() || ::stat(resolved.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      ::access(resolved.c_str(), X_OK) != 0)
    return Fail(name, PreflightState::kError, settingKey, program, "programme introuvable ou non exécutable");
  ExecOptions options;
  options.CaptureOutput = true;
  // The time limit keeps a tool that hangs from holding up the whole preflight.
  options.Timeout = std::chrono::seconds(kToolSeconds);
  std::string message;
  std::string output;
  const int code = ExecAndWait(resolved, {"-z"}, false, "", true, 100, message, options, &output);
  // gfix -z prints its version and then asks for a database (code 1):
  // having run and spoken is what counts.
  if (code < 0 || FirstLine(output).empty())
    return Fail(name, PreflightState::kError, settingKey, program, "ne s'exécute pas : " + message);
  return Ok(name, FirstLine(output));
}

PreflightResult CheckSevenZipLibrary() {
  const std::string setting = SevenZipLibrary();
  try {
    // Constructing the writer is the test: a library that cannot be loaded surfaces as an
    // exception, and its text becomes the message. The writer is a temporary, gone once the path
    // has been copied.
    const std::string path = archive::SevenZipWriter(setting).LibraryPath();
    return Ok("de la bibliothèque 7-Zip", "chargée : " + path);
  } catch (const std::exception& e) {
    return Fail("de la bibliothèque 7-Zip", PreflightState::kError, "Archive/SevenZipLibrary", setting,
                e.what());
  }
}

// Checks the downloaded file and the catalogue together, as both are needed to give a store its
// identifiers. The catalogue must come from a successful CheckCentralDatabase; with an empty one,
// every store would be reported as lacking a range.
PreflightResult CheckRangeFile(const std::string& localFile, const std::vector<std::string>& stores,
                               const std::vector<std::pair<std::string, std::string>>& catalogue) {
  const std::string name = "du fichier des plages";
  const std::string url = RecupBaseURL();
  std::string error;
  if (!TryDownloadHTTP(url, localFile, &error))
    return Fail(name, PreflightState::kError, "Recup/RecupBaseURL", url, "non téléchargé : " + error);
  const IniFile ini(localFile);
  // A download can succeed and still bring something other than an INI file, so at least one
  // section is required.
  if (!ini.Loaded() || ini.ReadSections().empty())
    return Fail(name, PreflightState::kError, "Recup/RecupBaseURL", url, "fichier vide ou illisible");
  std::string missing;
  for (const std::string& store : stores) {
    // The comparison ignores ASCII case, so a store spelt "Paris" finds the row "PARIS";
    // CheckSenders reports that difference separately. The first matching row decides.
    const auto row = std::find_if(catalogue.begin(), catalogue.end(),
                                  [&store](const auto& entry) { return SameTextAscii(entry.first, store); });
    // An absent store and a store with an empty range are reported alike. Names are gathered
    // before failing, so one run shows them all.
    if (row == catalogue.end() || row->second.empty()) missing += (missing.empty() ? "" : ", ") + store;
  }
  if (!missing.empty())
    return Fail(name, PreflightState::kError, "GENBASES.BAS_PLAGE", "",
                "pas de plage pour le(s) magasin(s) " + missing);
  return Ok(name, std::to_string(ini.ReadSections().size()) + " générateur(s), une plage pour chacun des " +
                      std::to_string(stores.size()) + " magasin(s)");
}

// Rehearses a delivery: login, listing, folder, upload, size, deletion. The variables stage,
// setting and value are declared outside the try block and move forward with the steps, so that
// the catch block can say which step failed and which setting to look at.
PreflightResult CheckFtp(const PreflightFtp& ftp, const std::string& probeFile) {
  const std::string name = "du serveur FTP";
  if (Trim(ftp.host, kControlsAndSpace).empty())
    return Fail(name, PreflightState::kError, "FTP/HOST", ftp.host, "aucun serveur FTP");
  // Which setting a failure names: the login's account, else the host.
  std::string setting = "FTP/HOST";
  std::string value = ftp.host + ":" + std::to_string(ftp.port);
  std::string stage = "connexion";
  try {
    FtpTls tls = FtpTls::kNone;
    try {
      // Has its own try block so that a bad TLS value is blamed on FTP/TLS instead of the host.
      tls = ParseFtpTls(ftp.tls);
    } catch (const std::exception& e) {
      return Fail(name, PreflightState::kError, "FTP/TLS", ftp.tls, e.what());
    }
    FtpSettings settings{ftp.host, ftp.port & 0xFFFF, ftp.user, ftp.password, tls, ftp.caFile};
    settings.replyTimeoutSeconds = kFtpReplySeconds;
    FtpClient client(settings);
    FtpClient::CheckName(ftp.folder);
    const auto entries = client.ListLoginFolder();
    // Reached once login and listing have succeeded. From here a failure concerns what the account
    // may do, so the user name replaces the host in the report.
    stage = "dossier " + ftp.folder;
    setting = "FTP/USERNAME";
    value = ftp.user;
    // The name must match exactly, case included, and be a directory; a plain file of that name
    // does not count, and MakeDirectory is then tried.
    const bool folderExists = std::any_of(entries.begin(), entries.end(), [&ftp](const FtpListingEntry& e) {
      return e.kind == FtpEntryKind::kDirectory && e.name == ftp.folder;
    });
    if (!folderExists) client.MakeDirectory(ftp.folder);
    stage = "fichier d'essai";
    const std::string probe = FtpProbeName();
    const int64_t sent = client.Upload(probeFile, ftp.folder, probe);
    const int64_t stored = client.RemoteSize(ftp.folder, probe);
    // The probe is deleted before the sizes are compared, so a mismatch does not leave it on the
    // server.
    client.Delete(ftp.folder, probe);
    client.Disconnect();
    // A negative size is taken as "not known" and passes. Otherwise the sizes must agree: 9 bytes
    // sent and 0 stored is an error.
    if (stored >= 0 && stored != sent)
      return Fail(name, PreflightState::kError, setting, value,
                  "fichier d'essai de " + std::to_string(sent) + " octets, " + std::to_string(stored) +
                      " sur le serveur");
    return Ok(name, "connexion, dossier " + ftp.folder + (folderExists ? "" : " créé") +
                        ", fichier d'essai écrit et supprimé");
  } catch (const std::exception& e) {
    // The FTP layer's messages may quote what was sent: never the password.
    std::string text = WithoutSecret(e.what(), ftp.password);
    // A refused login names the account, not the host.
    if (stage == "connexion" && text.rfind("530", 0) == 0) {
      setting = "FTP/USERNAME";
      value = ftp.user;
      text += " (ou FTP/PASSWORD)";
    }
    return Fail(name, PreflightState::kError, setting, value, stage + " : " + text);
  }
}

// Probes the first configured server alone. Its silence is a warning, so monitoring being down
// does not stop a split, and having no server configured is OK.
PreflightResult CheckMonitoringServer() {
  const std::vector<TLogServer> servers = GLog.Servers();
  if (servers.empty()) return Ok("du serveur de suivi", "aucun serveur configuré");
  const TLogServer& server = servers.front();
  const std::string value = server.host + ":" + std::to_string(server.port);
  try {
    ProbeMonitoringServer(server, kMonitorMilliseconds);
  } catch (const std::exception& e) {
    return Fail("du serveur de suivi", PreflightState::kWarning, "Log/serverHost_1", value,
                std::string("ne répond pas (les entrées restent dans le fichier de stockage) : ") + e.what());
  }
  return Ok("du serveur de suivi", "répond : " + value);
}

// Looks at the service state, the symadmin program and the engine's file, in that order, and
// reports the first problem found. The first two are errors; a missing engine file is a warning,
// while an exception during its lookup is an error.
PreflightResult CheckReplicationService(const TSYMDSInfos& service, const std::string& engine) {
  const std::string name = "du service de réplication";
  // "Unknown" where no service manager answers: the tool and the engine
  // file still tell whether the installation is whole.
  if (service.State == "Stopped" || service.State == "Stop Pending")
    return Fail(name, PreflightState::kError, "service", service.ServiceName,
                "service non démarré (état : " + service.State + ")");
  const std::string symadmin = service.Directory + "/bin/symadmin";
  if (::access(symadmin.c_str(), X_OK) != 0)
    return Fail(name, PreflightState::kError, "symadmin", symadmin, "introuvable ou non exécutable");
  std::string engineFile;
  try {
    engineFile = FindEngineFile(service.Directory, engine);
  } catch (const std::exception& e) {
    return Fail(name, PreflightState::kError, "moteur", engine, e.what());
  }
  // A warning: symadmin finds its engine by its own reading of the files
  // (escaped names included), which this lookup may not match.
  if (engineFile.empty())
    return Fail(name, PreflightState::kWarning, "moteur", engine,
                "aucun fichier de moteur dans " + service.Directory + "/engines");
  return Ok(name, service.ServiceName + ", " + symadmin + ", " + engineFile);
}

// Finds stores that match a catalogue sender except for case: "Paris" against "PARIS" gives "Paris
// (catalogue : PARIS)". A store with no match at all is not mentioned here; in complete mode
// CheckRangeFile reports it.
PreflightResult CheckSenders(const std::vector<std::string>& stores,
                             const std::vector<std::pair<std::string, std::string>>& catalogue) {
  std::string differing;
  for (const std::string& store : stores) {
    for (const auto& [sender, range] : catalogue) {
      if (sender != store && SameTextAscii(sender, store))
        differing += (differing.empty() ? "" : ", ") + store + " (catalogue : " + sender + ")";
    }
  }
  if (differing.empty()) return Ok("des magasins", std::to_string(stores.size()) + " magasin(s)");
  return Fail("des magasins", PreflightState::kWarning, "sender", differing,
              "nom d'envoi écrit autrement qu'au catalogue");
}

// Runs the checks one after another without stopping at the first failure, so that one run shows
// everything there is to correct. The verdict comes at the end, in CountPreflightFailures, from
// the results gathered by post.
void TSplitThread::Etape_Preflight() {
  const bool complet = FMode == SplitMode::kComplet;
  std::vector<PreflightResult> results;
  // Single outlet for results: warnings and errors go to the log, each result goes to the status,
  // and it is then stored. The return value is true for a warning as well, as only an error blocks
  // what depends on the check.
  auto post = [this, &results](PreflightResult result) {
    const std::string line = PreflightLine(result);
    if (result.state != PreflightState::kOk)
      GLog.Log("Split", "Preflight", line, result.state == PreflightState::kError ? logError : logWarning,
               true, 0, ltLocal);
    PostStatus(line);
    results.push_back(std::move(result));
    // Read from the stored copy because result has just been moved from.
    return results.back().state != PreflightState::kError;
  };

  // Run calls this step once the disk check has passed.
  post(Ok("de l'espace disque", "plus de trois fois la taille de la base"));
  post(CheckSettingsFile());
  post(CheckSettingsKeys());
  std::vector<std::pair<std::string, std::string>> catalogue;
  // Remembers whether the catalogue can be relied on; the checks that read it are skipped
  // otherwise, so a failed connection is not followed by false reports about each store.
  const bool attached = post(CheckCentralDatabase(FORIGINE_IB, catalogue));
  post(CheckDatabaseFiles(FORIGINE_IB));
  // Just the tool that the chosen copy mode will use is checked, and only in complete mode; a
  // missing nbackup does not block a run that copies by shutdown.
  if (complet && FCopyMode == DatabaseCopyMode::kShutdown)
    post(CheckFirebirdTool("gfix", "Database/GfixPath", GfixPath()));
  if (complet && FCopyMode == DatabaseCopyMode::kBackupLock)
    post(CheckFirebirdTool("nbackup", "Database/NbackupPath", NbackupPath()));
  post(CheckSevenZipLibrary());
  // With no store in the list, nothing is registered, recovered or shipped.
  if (FListBases.empty()) {
    post(Ok("des magasins",
            "aucun magasin à traiter : serveur FTP, fichier des plages et service de "
            "réplication non contrôlés"));
    post(CheckMonitoringServer());
  } else {
    PreflightStores(attached, catalogue, post);
  }
  CountPreflightFailures(results);
}

// Holds the checks that make sense only with stores to process. Results go through the caller's
// post, so they land in the same list and are counted with the others.
void TSplitThread::PreflightStores(bool attached,
                                   const std::vector<std::pair<std::string, std::string>>& catalogue,
                                   const std::function<bool(PreflightResult)>& post) {
  const bool complet = FMode == SplitMode::kComplet;
  if (complet) {
    std::string localFile;
    try {
      localFile = RunTempFolder() + "recupbase.ini";
    } catch (const std::exception& e) {
      // Without a temporary folder there is nowhere to download to: the failure is posted under
      // the range check's name, localFile stays empty and the check itself is skipped.
      post(Fail("du fichier des plages", PreflightState::kError, "", "", e.what()));
    }
    // Each store's identifier recovery downloads the file again, as it did.
    if (!localFile.empty() && attached) post(CheckRangeFile(localFile, FListBases, catalogue));
  }
  // A few bytes, in the run's private folder.
  std::string probeFile;
  try {
    probeFile = RunTempFolder() + "probe";
    WriteFileAtomically(probeFile, "kovasplit\n");
  } catch (const std::exception& e) {
    post(Fail("du serveur FTP", PreflightState::kError, "", "", e.what()));
    // The path may already be set when the write fails, so it is cleared to make the test below
    // skip the FTP check.
    probeFile.clear();
  }
  if (!probeFile.empty())
    post(CheckFtp({FFTP_Host, FFTP_Username, FFTP_Password, FFTP_TLS, FFTP_CAFile, FNOMPOURNOUS, FFTP_Port},
                  probeFile));
  post(CheckMonitoringServer());
  post(CheckReplicationService(FSYMDSInfos, FEngine));
  if (attached) post(CheckSenders(FListBases, catalogue));
}

// Turns the results into the run's error count. Warnings are left out: two errors and one warning
// add 2 to FnbError.
void TSplitThread::CountPreflightFailures(const std::vector<PreflightResult>& results) {
  const auto failed = std::count_if(results.begin(), results.end(), [](const PreflightResult& r) {
    return r.state == PreflightState::kError;
  });
  // This return also protects the dereference of first below, which needs at least one error in
  // the list.
  if (failed == 0) return;
  FnbError += static_cast<int>(failed);
  // One line that names the first failed check, its setting and its value.
  const auto first = std::find_if(results.begin(), results.end(),
                                  [](const PreflightResult& r) { return r.state == PreflightState::kError; });
  NoteStoreFailure("contrôle préalable " + first->name);
  PostStatus("Contrôle préalable : [ERREUR] " + std::to_string(failed) +
             " contrôle(s) en erreur, rien n'a été modifié ; premier : " + PreflightLine(*first));
}

}  // namespace kova
