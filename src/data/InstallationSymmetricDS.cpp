// Installation and removal of the replication server as a systemd service,
// its firewall opening and its service permissions.
#include <fnmatch.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "data/SymDSSetup.h"
#include "data/SymDSSetupHost.h"
#include "data/SymDSSetupText.h"
#include "env/ServiceUnits.h"
#include "platform/AtomicFile.h"
#include "platform/Error.h"
#include "platform/FileUtil.h"
#include "platform/Resources.h"
#include "platform/Settings.h"

namespace kova {
namespace {

namespace fs = std::filesystem;

// The same file name is looked up in the installer folder, copied, and then passed to Java, so
// changing it here covers the three uses.
constexpr const char* kSetupJar = "symmetric-pro-3.7.36-setup.jar";
constexpr const char* kAnswerFile = "master-autoinstall.xml";
constexpr const char* kUdfLibrary = "sym_udf.so";

std::string JavaProgram() { return HostVGSE.JavaPath + "/bin/java"; }

std::string WithSlash(std::string folder) {
  // Unlike a plain append, this never doubles a final slash. An empty folder becomes "/", the
  // root.
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// The file a driver pattern names: the shortest matching name of its folder
// (jaybird.jar before jaybird-2.2.jar), ties in name order; "" for none.
std::string ResolveDriverJar(const std::string& pattern) {
  // Wildcards work in the last component alone; the parent folder is taken literally.
  fs::path path(pattern);
  std::string wanted = path.filename().string();
  std::error_code ec;
  std::vector<std::string> names;
  // With an error code, a missing or unreadable folder gives an empty range instead of an
  // exception, and the function then returns "".
  for (const auto& entry : fs::directory_iterator(path.parent_path(), ec)) {
    std::string name = entry.path().filename().string();
    // With no flags, "*" also matches a leading dot. The regular-file test follows symbolic links,
    // so a link to a jar qualifies while a folder with a matching name does not.
    if (::fnmatch(wanted.c_str(), name.c_str(), 0) == 0 && entry.is_regular_file(ec)) names.push_back(name);
  }
  if (names.empty()) return {};
  // Length decides first: "jaybird-3.jar" and "jaybird-4.jar" tie, so name order picks the former.
  // Without the sort, the choice would follow the unspecified order of the directory listing.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  return (path.parent_path() / names.front()).string();
}

// Steps 1 and 2: the folder, the installer and the answer file.
bool PrepareFolder(const TSymmetricDS& sym) {
  // An existing folder is no error for create_directories, so the outcome is judged by the error
  // code and by what is really on disk, not by the returned bool.
  std::error_code ec;
  fs::create_directories(sym.Repertoire, ec);
  if (ec || !fs::is_directory(sym.Repertoire, ec)) {
    LogSetup("Installation", "Dossier d'installation impossible à créer : " + sym.Repertoire);
    return false;
  }
  const std::string source = WithSlash(SetupSetting("InstallerFolder", ExecutableFolder())) + kSetupJar;
  try {
    // With copy_options::none an existing target is an error: a folder that already holds the
    // installer makes the copy throw, which ends in a log entry and false before the answer file
    // is touched.
    fs::copy_file(source, sym.Repertoire + "/" + kSetupJar, fs::copy_options::none);
    ExtractTemplate("masterautoinstall", sym.Repertoire + "/" + kAnswerFile);
  } catch (const std::exception& e) {
    LogSetup("Installation", std::string("Préparation de l'installation impossible : ") + e.what());
    return false;
  }
  return true;
}

// Step 3.
void FillAnswerFile(const TSymmetricDS& sym) {
  // Needs the answer file that PrepareFolder extracted. Read and write errors are not caught here
  // and pass through InstallationSymmetricDS to its caller.
  const std::string path = sym.Repertoire + "/" + kAnswerFile;
  std::string text = LoadTextLines(path).Join();
  const std::pair<const char*, std::string> values[] = {
      {"%installpath%", sym.Repertoire},      {"%servicename%", sym.Nom},
      {"%agent%", std::to_string(sym.agent)}, {"%http%", std::to_string(sym.http)},
      {"%https%", std::to_string(sym.https)}, {"%jmx%", std::to_string(sym.jmx)},
      {"%programmegroup%", sym.Nom}};
  // Values are escaped because they land inside XML: a raw "&" or "<" in the installation path
  // would make the answer file unreadable for the installer.
  for (const auto& [placeholder, value] : values)
    text = ReplaceIgnoreCase(text, placeholder, XmlEscape(value));
  WriteFileAtomically(path, text);
}

// Step 9: the database server's folder, from its unit's command line.
std::string DatabaseServerFolder() {
  const std::string unit = SetupSetting("FirebirdUnit", "firebird3.0");
  TInfoSurService info;
  GetServiceInfo(unit, info);
  // GetServiceInfo reports through the structure, so both an absent unit and an error text must be
  // turned into an exception before the command line is used.
  if (!info.Exist || !info.ErrorMessage.empty())
    throw Error("Service du serveur de bases illisible", unit, info.ErrorMessage);
  return ServerFolderOfCommandLine(info.BinaryPathName);
}

// Steps 9 to 12: the UDF library and the JDBC driver.
bool InstallDatabasePieces(const TSymmetricDS& sym) {
  std::string serverFolder;
  try {
    serverFolder = DatabaseServerFolder();
  } catch (const std::exception& e) {
    LogSetup("Installation", e.what());
    return false;
  }
  std::string udfFolder = SetupSetting("FirebirdUdfFolder", "");
  // Relies on the server folder ending with a slash: "/opt/fb/bin/" plus "../UDF/" is reduced to
  // "/opt/fb/UDF/". The reduction works on the text alone and does not resolve links.
  if (udfFolder.empty()) udfFolder = fs::path(serverFolder + "../UDF/").lexically_normal().string();
  const std::string udf = WithSlash(udfFolder) + kUdfLibrary;
  std::error_code ec;
  // A library already in place is kept as it is, whatever its version; the copy is tried when none
  // is there, and its failure ends the installation.
  if (!fs::exists(udf, ec) && !ShellCopyFiles(sym.Repertoire + "/databases/firebird/" + kUdfLibrary, udf))
    return false;

  const std::string driver = ResolveDriverJar(SetupSetting("JdbcDriverJar", "/usr/share/java/jaybird*.jar"));
  // The copy keeps the file name found on the system, and "jaybird.jar" is used when the pattern
  // matched nothing.
  const std::string target =
      sym.Repertoire + "/lib/" +
      (driver.empty() ? std::string("jaybird.jar") : fs::path(driver).filename().string());
  if (driver.empty() || !ShellCopyFiles(driver, target)) {
    try {
      ExtractTemplate("interclientjar", target);
    } catch (const std::exception&) {
      // No driver of our own to fall back on: the check below tells.
    }
  }
  // Presence of the file decides, not the way it came: a jar left by the installer under the same
  // name also passes.
  if (!fs::exists(target, ec)) {
    LogSetup("Installation", "Pilote JDBC absent : " + target);
    return false;
  }
  return true;
}

}  // namespace

// The steps depend on their order: the installer creates the files under bin and conf that are
// edited next, and the service is registered before its final settings are written. A false result
// stops the sequence without undoing earlier steps.
bool InstallationSymmetricDS(TDataMod& aDataMod, const TSymmetricDS& ASym, bool aStart) {
  // The name goes into unit, rule and firewall commands: only a name systemd accepts.
  if (!IsValidServiceName(ASym.Nom)) {
    LogSetup("Installation", "Nom de service refusé : \"" + ASym.Nom + "\"");
    return false;
  }
  if (!PrepareFolder(ASym)) return false;
  FillAnswerFile(ASym);
  // The installer takes its answers from the XML file given as second argument, so the
  // placeholders must be filled before this launch.
  if (!RunElevatedAndWait(JavaProgram(),
                          {"-jar", ASym.Repertoire + "/" + kSetupJar, ASym.Repertoire + "/" + kAnswerFile},
                          ASym.Repertoire, false))
    return false;

  const std::string setenvPath = ASym.Repertoire + "/bin/setenv";
  TextLines setenv = LoadTextLines(setenvPath);
  EditSetenv(setenv, HostVGSE.JavaPath);
  SaveTextLines(setenvPath, setenv);

  const std::string confPath = ASym.Repertoire + "/conf/sym_service.conf";
  TextLines conf = LoadTextLines(confPath);
  // Done before "install" below, so that sym_service already reads the normalised Java command
  // when it registers the service.
  NormaliseWrapperJavaCommand(conf.Lines);
  SaveTextLines(confPath, conf);

  if (!RunElevatedAndWait(ASym.Repertoire + "/bin/sym_service", {"install"}, ASym.Repertoire + "/bin/",
                          false))
    return false;
  // Started on demand only: not at boot.
  if (ASym.IsLame) RunElevatedAndWait("systemctl", {"disable", ASym.Nom}, "", false);

  if (!InstallDatabasePieces(ASym)) return false;

  // Read again from disk instead of reusing the lines loaded above, so that whatever the service
  // registration changed in the file is kept.
  conf = LoadTextLines(confPath);
  EditServiceConf(conf.Lines, ASym.memory, ASym.IsLame);
  SaveTextLines(confPath, conf);
  // Replaces the whole file: a setting already present in symmetric.properties is lost, and this
  // one line remains.
  WriteFileAtomically(ASym.Repertoire + "/conf/symmetric.properties",
                      "initial.load.concat.csv.in.sql.enabled=true\n");

  UpdateServiceACL(aDataMod, ASym.Nom);
  // The central site must be reachable from outside, so its ports are opened; a store gets the
  // grants script that its engine file names.
  if (ASym.IsLame)
    OpenFireWall(aDataMod, ASym);
  else
    ExtractTemplate("grants", ASym.Repertoire + "/grants.sql");

  bool result = true;
  // A value of -1 from Systemctl gives false; other return values leave the result true. With
  // aStart false the service stays as it is.
  if (aStart && Systemctl({"start", ASym.Nom}) == -1) result = false;
  return result;
}

bool DesInstallationSymmetricDS(TDataMod&, const TSymmetricDS& ASym) {
  // The uninstaller removes the installation folder: it runs from ours.
  if (!RunElevatedAndWait(JavaProgram(), {"-jar", ASym.Repertoire + "/Uninstaller/Uninstaller.jar"},
                          ExecutableFolder(), false))
    return false;
  // From here on the name becomes a systemctl argument and part of the path of a file to delete,
  // so a name with a slash must not get through.
  if (!IsValidServiceName(ASym.Nom)) {
    LogSetup("Desinstallation", "Nom de service refusé : \"" + ASym.Nom + "\"");
    return false;
  }
  // Comes before the unit file is deleted, while systemd can still read from it which links to
  // remove. This outcome is the function's result; later failures are not reflected in it.
  bool started = RunElevatedAndWait("systemctl", {"disable", ASym.Nom}, "", false);
  auto folders = UnitSearchPath();
  if (!folders.empty()) {
    const std::string unitFile = folders.front() + "/" + ASym.Nom + ".service";
    std::error_code ec;
    // symlink_status looks at the entry itself: a unit that is a symbolic link is not a regular
    // file and is left alone.
    if (fs::is_regular_file(fs::symlink_status(unitFile, ec))) {
      if (!fs::remove(unitFile, ec))
        LogSetup("Desinstallation", "Suppression impossible de " + unitFile + " : " + ec.message());
      // Makes systemd drop its loaded copy of the unit. It also runs when the deletion failed.
      RunElevatedAndWait("systemctl", {"daemon-reload"}, "", false);
    }
  }
  return started;
}

void OpenFireWall(TDataMod&, const TSymmetricDS& ASym) {
  if (!IsValidServiceName(ASym.Nom)) {
    LogSetup("Pare-feu", "Nom de règle refusé : \"" + ASym.Nom + "\"");
    return;
  }
  // The two ports are the ends of a range, so http must not exceed agent. With 9000 and 9003, ufw
  // gets "9000:9003" and nft "9000-9003", which opens the ports between them too.
  const std::string from = std::to_string(ASym.http);
  const std::string to = std::to_string(ASym.agent);
  if (std::string ufw = FindProgram("ufw"); !ufw.empty()) {
    // Launched without waiting, so a refusal by the firewall tool is not reported to the caller.
    LaunchDetached(
        {ufw, "allow", "in", "proto", "tcp", "to", "any", "port", from + ":" + to, "comment", ASym.Nom});
  } else if (std::string nft = FindProgram("nft"); !nft.empty()) {
    // nft parses its joined arguments as its own language, hence the quotes inside the comment
    // text. The table "filter" and its chain "input" must already exist.
    LaunchDetached({nft, "add", "rule", "inet", "filter", "input", "tcp", "dport", from + "-" + to, "accept",
                    "comment", "\"" + ASym.Nom + "\""});
  } else {
    LogSetup("Pare-feu", "Ni ufw ni nft : ports " + from + "-" + to + " non ouverts");
  }
}

void UpdateServiceACL(TDataMod&, const std::string& aName) {
  // The name is spliced into a JavaScript string and a file name below, so a quote or a slash in
  // it would break the rule or move the file.
  if (!IsValidServiceName(aName)) {
    LogSetup("Droits", "Nom de service refusé : \"" + aName + "\"");
    return;
  }
  const std::string folder = SetupSetting("PolkitRulesFolder", "/etc/polkit-1/rules.d");
  const std::string unit = aName + ".service";
  const std::string rule = "// Written by kovasplit: rights on the replication service " + unit +
                           ".\n"
                           "// Every user may start, stop and restart it; its other actions stay with\n"
                           "// the administrators (polkit's default rules). Anyone may query it.\n"
                           "polkit.addRule(function(action, subject) {\n"
                           "    if (action.id == \"org.freedesktop.systemd1.manage-units\" &&\n"
                           "        action.lookup(\"unit\") == \"" +
                           unit +
                           "\") {\n"
                           "        var verb = action.lookup(\"verb\");\n"
                           "        if (verb == \"start\" || verb == \"stop\" || verb == \"restart\") {\n"
                           "            return polkit.Result.YES;\n"
                           "        }\n"
                           "    }\n"
                           "});\n";
  try {
    // One file per service: a repeated call replaces the earlier rule. A failure is logged without
    // throwing, so InstallationSymmetricDS carries on.
    WriteFileAtomically(folder + "/60-kovasplit-" + aName + ".rules", rule);
  } catch (const std::exception& e) {
    LogSetup("Droits", e.what());
  }
}

}  // namespace kova
