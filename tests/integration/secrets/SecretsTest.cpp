// No password leaves the program in the clear: a complete split, with
// distinctive FTP and archive passwords (one through kovasplit.ini, one
// through the environment) and the database administrator's, never shows any
// of them on a command line of the program or of the tools it runs (sampled
// from /proc while the run goes on, and recorded by wrappers in front of
// gfix and the replication server's script), in its output (the status
// lines), its local log, its storage file or what the monitoring server and
// the range file server receive. The tools get none of the program's secrets
// in their environment but the database account gfix needs, and no core
// dump; the archives left beside the central database are the owner's only.
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "platform/Settings.h"
#include "support/FaultRunFixture.h"

namespace kova::test {
namespace {

const char* const kFtpPassword = "Ftp-Qz7!sesame";
const char* const kArchivePassword = "Arc%9vault-Lw";

// Samples the command lines of every process under the executable `exe`
// (the program and its descendants) until stopped.
class CommandLineSampler {
 public:
  explicit CommandLineSampler(std::string exe) : exe_(std::move(exe)), thread_([this] { Loop(); }) {}
  ~CommandLineSampler() { Stop(); }

  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::vector<std::string> CommandLines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {seen_.begin(), seen_.end()};
  }

 private:
  static std::string Read(const std::string& path) {
    std::string text = ReadFile(path);
    for (char& c : text)
      if (c == '\0') c = ' ';
    return text;
  }

  void Loop() {
    while (!stop_) {
      std::map<int, int> parents;
      std::set<int> tree;
      std::error_code ec;
      for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const int pid = std::stoi(name);
        const std::string stat = ReadFile(entry.path() / "stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        parents[pid] = std::atoi(stat.c_str() + close + 4);  // ") S PPID"
        std::error_code linkError;
        if (std::filesystem::read_symlink(entry.path() / "exe", linkError).string() == exe_) tree.insert(pid);
      }
      for (const auto& [pid, parent] : parents)
        for (int up = parent, depth = 0; up > 1 && depth < 16; up = parents[up], ++depth)
          if (tree.count(up)) {
            tree.insert(pid);
            break;
          }
      for (int pid : tree) {
        const std::string line = Read("/proc/" + std::to_string(pid) + "/cmdline");
        std::lock_guard<std::mutex> lock(mutex_);
        if (!line.empty()) seen_.insert(line);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  std::string exe_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::set<std::string> seen_;
  std::thread thread_;
};

// Names of the environment each wrapped tool was started with (one entry
// per tool: its calls all had the same), from the wrappers' records.
std::map<std::string, std::set<std::string>> ToolEnvironments(const std::string& calls) {
  std::map<std::string, std::set<std::string>> environments;
  std::istringstream in(calls);
  std::string line, tool;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const std::string head = line.substr(0, tab);
    if (head == "gfix" || head == "symadmin") tool = head;
    if (head != "env" || tool.empty()) continue;
    std::istringstream names(line.substr(tab + 1));
    std::set<std::string> set;
    for (std::string name; names >> name;) set.insert(name);
    environments[tool] = set;
  }
  return environments;
}

unsigned FileMode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

int Count(const std::string& text, const std::string& what) {
  int count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

class SecretsTest : public FaultRunFixture {
 protected:
  SecretsTest() {
    ftpWithSecret_ =
        std::make_unique<FtpServer>(ftpRoot_.Path(), FtpServer::Options{.password = kFtpPassword});
    box_.SetSetting("FTP", "PASSWORD", kFtpPassword);
    box_.SetSetting("FTP", "Port", std::to_string(ftpWithSecret_->Port()));
  }

  // One archive a store left in the central database's folder (or its
  // "splits/"), each readable by its owner only.
  void ExpectPrivateArchives() const {
    int archives = 0;
    for (const std::string& name : FolderEntries()) {
      if (std::filesystem::path(name).extension() != ".split") continue;
      ++archives;
      EXPECT_EQ(FileMode(CentralFolder() + "/" + name), 0600u) << name;
    }
    EXPECT_EQ(archives, static_cast<int>(kAllStores.size()));
  }

  std::unique_ptr<FtpServer> ftpWithSecret_;
};

TEST_F(SecretsTest, NoPasswordInCommandLinesLogsStatusOrMonitoring) {
  const std::vector<std::string> secrets = {kFtpPassword, kArchivePassword, SysdbaPassword()};
  WrapGfix("ulimit -c >> '" + hooks_ / "core-limits" + "'");
  WrapSymadmin();
  // Undelivered entries go to the storage file; the next start delivers them.
  receiver_.SetMode("fail");

  CommandLineSampler sampler(box_.Exe());
  // The caller's environment holds secrets of its own making too: the
  // Firebird account, and the FTP password under a name of its choosing.
  const int code =
      Run("ALL", "complet", 300,
          {"KOVASPLIT_ARCHIVEPASSWORD=" + std::string(kArchivePassword),
           "KOVASPLIT_SYSDBAPASSWORD=" + SysdbaPassword(), "ISC_USER=SYSDBA",
           "ISC_PASSWORD=" + SysdbaPassword(), "DEPLOY_FTP_SECRET=" + std::string(kFtpPassword)});
  sampler.Stop();
  ASSERT_EQ(code, 0) << Output();
  const std::string storage = ReadFile(box_.StorageFile());
  ASSERT_FALSE(storage.empty());

  receiver_.SetMode("ok");
  EXPECT_EQ(box_.Run({"ib=" + Central(), "sender=ALL", "mode=bad"}), 3);
  ASSERT_TRUE(receiver_.WaitForRequests(2));
  std::string monitor;
  for (const auto& request : receiver_.Requests()) monitor += request;
  ASSERT_NE(monitor.find("Lancement"), std::string::npos);

  // The passwords did reach their users: the archives open with the archive
  // password, gfix and the stand-in got the database password through their
  // environment.
  auto files = FtpFiles();
  ASSERT_EQ(files.size(), kAllStores.size());
  std::string listing;
  EXPECT_EQ(RunProgram({"7z", "t", std::string("-p") + kArchivePassword, ftpRoot_ / files[0]}, &listing), 0)
      << listing;
  const std::string calls = Calls();
  EXPECT_NE(calls.find("gfix\t-shut"), std::string::npos) << calls;
  EXPECT_NE(calls.find("symadmin\t--engine"), std::string::npos) << calls;
  EXPECT_NE(calls.find("ISC_PASSWORD"), std::string::npos) << calls;

  // Each tool's environment: gfix gets the Firebird account and nothing
  // else of ours; symadmin reads its engine file and gets nothing.
  const auto environments = ToolEnvironments(calls);
  ASSERT_EQ(environments.count("gfix"), 1u) << calls;
  ASSERT_EQ(environments.count("symadmin"), 1u) << calls;
  for (const auto& [tool, names] : environments) {
    SCOPED_TRACE(tool);
    for (const std::string& name : names) {
      EXPECT_NE(name.rfind("KOVASPLIT_", 0), 0u) << name;
      EXPECT_NE(name, "DEPLOY_FTP_SECRET");
    }
    const bool isGfix = tool == "gfix";
    EXPECT_EQ(names.count("ISC_USER"), isGfix ? 1u : 0u);
    EXPECT_EQ(names.count("ISC_PASSWORD"), isGfix ? 1u : 0u);
  }
  // No core file for the tools either.
  std::istringstream limits(ReadFile(hooks_ / "core-limits"));
  std::string limit;
  int gfixCalls = 0;
  while (std::getline(limits, limit)) {
    EXPECT_EQ(limit, "0");
    ++gfixCalls;
  }
  EXPECT_GE(gfixCalls, 3);  // shutdown, copy online, central online

  // The archives kept beside the central database are the owner's only.
  ExpectPrivateArchives();
  // The settings file holds the FTP password and the sandbox left it
  // readable by all: said once; the archive password is not the published one.
  EXPECT_EQ(Count(Output(), "Contrôle de sécurité : [ATTENTION] le fichier de paramètres " + box_.IniFile() +
                                " est lisible par tous les comptes (mode 0644)"),
            1)
      << Output();
  EXPECT_EQ(Output().find("mot de passe des archives"), std::string::npos) << Output();

  std::string commandLines;
  for (const auto& line : sampler.CommandLines()) commandLines += line + "\n";
  EXPECT_NE(commandLines.find(box_.Exe()), std::string::npos) << "the sampler saw no process";
  std::string ranges;
  for (const auto& request : http_->Requests()) ranges += request.method + " " + request.path + "\n";

  const std::map<std::string, std::string> places = {
      {"command lines", commandLines}, {"wrapper records", calls},     {"status lines", Output()},
      {"local log", box_.LocalLog()},  {"storage file", storage},      {"monitoring requests", monitor},
      {"range requests", ranges},      {"second start", box_.Output()}};
  for (const auto& [place, text] : places)
    for (const auto& secret : secrets)
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << place;
}

// A mini run: its archives are the owner's only too. The settings file is
// private here; the archives' password is the published one: said once.
TEST_F(SecretsTest, MiniArchivesArePrivateAndTheDefaultPasswordIsSaid) {
  ::chmod(box_.IniFile().c_str(), 0600);
  ASSERT_EQ(Run("ALL", "mini"), 0) << Output();
  ExpectPrivateArchives();
  EXPECT_EQ(Count(Output(),
                  "Contrôle de sécurité : [ATTENTION] le mot de passe des archives est celui publié "
                  "par défaut : le changer (réglage ArchivePassword)"),
            1)
      << Output();
  EXPECT_EQ(Output().find("fichier de paramètres"), std::string::npos) << Output();
  EXPECT_NE(box_.LocalLog().find("(r\xE9glage ArchivePassword)"), std::string::npos)
      << box_.LocalLog();  // ANSI code page
}

// A program or library the run would start or load with its rights, that
// every account may change, is refused before anything is started: one
// counted error, nothing shut down, registered or shipped. One its group may
// change is run, with a warning.
struct UntrustedCase {
  const char* name;
  const char* what;  // "gfix", "symadmin", "nbackup" (copy mode "backuplock") or "7z.so"
  unsigned folderMode;
  bool refused;
};

class UntrustedProgramTest : public SecretsTest, public ::testing::WithParamInterface<UntrustedCase> {};

TEST_P(UntrustedProgramTest, IsRefusedOrSaid) {
  const UntrustedCase& c = GetParam();
  WrapGfix();
  WrapSymadmin();
  std::string file;
  std::string folder;
  if (std::string(c.what) == "gfix") {
    folder = hooks_.Path();
    file = hooks_ / "gfix";
  } else if (std::string(c.what) == "symadmin") {
    folder = install_ / "bin";
    file = install_ / "bin/symadmin";
  } else if (std::string(c.what) == "nbackup") {
    folder = hooks_ / "nbackup";
    file = folder + "/nbackup";
    std::filesystem::create_directory(folder);
    WriteFile(file, "#!/bin/sh\nexec /usr/bin/nbackup \"$@\"\n");
    ::chmod(file.c_str(), 0755);
    box_.SetSetting("Database", "CopyMode", "backuplock");
    box_.SetSetting("Database", "NbackupPath", file);
  } else {
    folder = hooks_ / "lib";
    file = folder + "/7z.so";
    std::filesystem::create_directory(folder);
    std::filesystem::copy_file("/usr/lib/p7zip/7z.so", file);
    box_.SetSetting("Archive", "SevenZipLibrary", file);
  }
  ::chmod(folder.c_str(), c.folderMode);

  const int code = Run("ALL", "complet");
  ::chmod(folder.c_str(), 0755);
  const std::string said =
      "Contrôle de sécurité : " + std::string(c.refused ? "[ERREUR] " : "[ATTENTION] ") + file +
      (c.refused ? " modifiable par tous les comptes" : " modifiable par son groupe") + " (dossier " +
      folder + ", mode 0" + (c.folderMode == 0777 ? "777" : "775") + ")" + (c.refused ? " : refusé" : "");
  EXPECT_EQ(Count(Output(), said), 1) << said << "\n" << Output();
  if (c.refused) {
    EXPECT_EQ(code, 8) << Output();
    EXPECT_EQ(Calls(), "") << "a tool was started";
    EXPECT_TRUE(FtpFiles().empty());
    ExpectCleanCentral(false);
  } else {
    EXPECT_EQ(code, 0) << Output();
    EXPECT_EQ(FtpFiles().size(), kAllStores.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, UntrustedProgramTest,
                         ::testing::Values(UntrustedCase{"GfixRefused", "gfix", 0777, true},
                                           UntrustedCase{"SymadminRefused", "symadmin", 0777, true},
                                           UntrustedCase{"NbackupRefused", "nbackup", 0777, true},
                                           UntrustedCase{"LibraryRefused", "7z.so", 0777, true},
                                           UntrustedCase{"GfixGroupWritable", "gfix", 0775, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kova::test
