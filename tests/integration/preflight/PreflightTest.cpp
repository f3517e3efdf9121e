// The preflight: a misconfigured installation ends the run with one line
// naming the check, the setting at fault and its value, before a store's node
// is registered or the central database shut down; "kovasplit --check" runs
// the checks alone and leaves nothing behind.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "data/DatabaseHeader.h"
#include "support/FaultRunFixture.h"

namespace kova::test {
namespace {

// A loopback port that accepts TCP connections (the kernel's backlog) and
// never says a word: a silent FTP server.
class SilentListener {
 public:
  // Binds and listens but never calls accept: the kernel completes the handshake, so a client
  // connects and then waits for a greeting that does not come.
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The order matters: the port is left at 0 for the kernel to choose, and getsockname can
    // report the chosen one only after bind.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 16) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("silent listener");
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// What a case breaks. The switch in the test turns each value into a changed setting, file or
// server, except kSenderCase, whose fault lies in the sender's spelling.
enum class Fault {
  kFtpPassword,
  kFtpHostEmpty,
  kFtpSilent,
  kRange404,
  kSevenZipMissing,
  kGfixMissing,
  kSettingsUnreadable,
  kSenderCase,
  kUnknownKey,
  kMonitorFails
};

// One misconfiguration and its expected outcome. In the table below, errors end a real run with 8,
// or 9 when the settings cannot be read, while warnings go through "--check" and end with 0.
struct PreflightCase {
  const char* name;
  Fault fault;
  const char* sender;
  bool check;  // through "--check" (a warning lets a run go on)
  int exitCode;
  const char* line;  // in the output: the check's line, naming the setting
};

class PreflightTest : public FaultRunFixture, public ::testing::WithParamInterface<PreflightCase> {
 protected:
  // SYM_NODE_SECURITY: its rows and their registration columns.
  std::string NodeSecurity() const {
    // Folds the table into one string that can be compared before and after, such as
    // "2:mag02/1/-;s-lame/0/..." for two rows. The coalesce calls are needed because joining a
    // NULL makes the whole SQL string NULL.
    return Query(Central(),
                 "select count(*) || ':' || coalesce(list(r, ';'), '') from (select node_id || '/' || "
                 "registration_enabled || '/' || coalesce(cast(registration_time as varchar(30)), '-') as r "
                 "from sym_node_security order by node_id)");
  }
};

// Breaks one thing, notes the node rows, runs, then checks the message and that nodes, database
// and FTP server are as they were.
TEST_P(PreflightTest, NothingIsTouched) {
  const PreflightCase& c = GetParam();
  // Comes before the switch, so that a case's own change to the settings is the last one made.
  WrapGfix();
  // Declared outside the switch because the listener has to stay open during the run; a local in
  // the case would close its port at the break.
  std::unique_ptr<SilentListener> silent;
  switch (c.fault) {
    case Fault::kFtpPassword:
      box_.SetSetting("FTP", "PASSWORD", "not-the-password");
      break;
    case Fault::kFtpHostEmpty:
      box_.SetSetting("FTP", "HOST", "");
      break;
    case Fault::kFtpSilent:
      silent = std::make_unique<SilentListener>();
      box_.SetSetting("FTP", "Port", std::to_string(silent->Port()));
      break;
    case Fault::kRange404:
      // Only the range file's address is changed, to a path of the test's HTTP server that stands
      // for a 404 reply.
      box_.SetSetting("Recup", "RecupBaseURL", http_->Url("status/404/maj/TALVERO/recupbase.ini"));
      break;
    case Fault::kSevenZipMissing:
      box_.SetSetting("Archive", "SevenZipLibrary", "/nonexistent/7z.so");
      break;
    case Fault::kGfixMissing:
      box_.SetSetting("Database", "GfixPath", "/nonexistent/gfix");
      break;
    case Fault::kSettingsUnreadable:
      // A folder in the settings file's place: it exists, nothing reads it.
      std::filesystem::remove(box_.IniFile());
      // The file has to be removed first, since a folder cannot be created over it.
      std::filesystem::create_directory(box_.IniFile());
      break;
    case Fault::kSenderCase:
      // Nothing to prepare: the case passes "mag02" where the catalogue has "MAG02".
      break;
    case Fault::kUnknownKey:
      // The misspelt key is added beside the correct PASSWORD, which keeps its value, so the FTP
      // login still works and only a warning is due.
      box_.SetSetting("FTP", "PASSWROD", "typo");
      break;
    case Fault::kMonitorFails:
      // Connections are taken, batches refused: a listening port is not enough.
      receiver_.SetMode("fail");
      break;
  }
  // Taken once the fault is in place and before the program starts, so that any difference later
  // comes from the run.
  const std::string nodesBefore = NodeSecurity();
  // The two ways of starting keep their output in different places, hence the matching choice for
  // the output below.
  const int code =
      c.check ? box_.Run({"--check", "ib=" + Central(), std::string("sender=") + c.sender, "mode=complet"})
              : Run(c.sender, "complet", 120);
  const std::string output = c.check ? box_.Output() : Output();
  EXPECT_EQ(code, c.exitCode) << output;
  EXPECT_NE(output.find(c.line), std::string::npos) << output;
  // Code 9 is left out: unreadable settings are reported by a line of their own, without the
  // preflight's prefix.
  if (c.exitCode == 8) {
    EXPECT_NE(output.find("Contrôle préalable : [ERREUR] "), std::string::npos) << output;
    // The line names the setting, never the FTP password.
    EXPECT_EQ(output.find("not-the-password"), std::string::npos) << output;
  }
  EXPECT_EQ(NodeSecurity(), nodesBefore);
  // Two independent proofs that the database stayed online: no recorded gfix call asked for a
  // shutdown, and the database header does not show one.
  EXPECT_EQ(Calls().find("-shut"), std::string::npos) << Calls();
  EXPECT_FALSE(ReadDatabaseHeader(Central()).ShutDown());
  EXPECT_TRUE(FtpFiles().empty());
  // With a folder in place of the file, the log must not claim that settings were read.
  if (c.fault == Fault::kSettingsUnreadable) {
    EXPECT_EQ(box_.LocalLog().find("Réglages lus dans"), std::string::npos) << box_.LocalLog();
  }
}

// The expected texts are fragments. Those that end in "connexion : " or "non téléchargé : " stop
// where the cause begins, so its wording is left open. The name also becomes the test's name, so
// it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Misconfigurations, PreflightTest,
    ::testing::Values(
        PreflightCase{"FtpPassword", Fault::kFtpPassword, "MAG02", false, 8,
                      "Contrôle du serveur FTP : [ERREUR] connexion : 530"},
        PreflightCase{"FtpHostEmpty", Fault::kFtpHostEmpty, "MAG02", false, 8,
                      "Contrôle du serveur FTP : [ERREUR] aucun serveur FTP (FTP/HOST = \"\")"},
        PreflightCase{"FtpSilent", Fault::kFtpSilent, "MAG02", false, 8,
                      "Contrôle du serveur FTP : [ERREUR] connexion : "},
        PreflightCase{"Range404", Fault::kRange404, "MAG02", false, 8,
                      "Contrôle du fichier des plages : [ERREUR] non téléchargé : "},
        PreflightCase{"SevenZipMissing", Fault::kSevenZipMissing, "MAG02", false, 8,
                      "(Archive/SevenZipLibrary = \"/nonexistent/7z.so\")"},
        PreflightCase{
            "GfixMissing", Fault::kGfixMissing, "MAG02", false, 8,
            "Contrôle de gfix : [ERREUR] programme introuvable ou non exécutable (Database/GfixPath = "
            "\"/nonexistent/gfix\")"},
        PreflightCase{"SettingsUnreadable", Fault::kSettingsUnreadable, "MAG02", false, 9,
                      "Fichier de réglages illisible : "},
        PreflightCase{
            "SenderCase", Fault::kSenderCase, "mag02", true, 0,
            "Contrôle des magasins : [ATTENTION] nom d'envoi écrit autrement qu'au catalogue (sender = "
            "\"mag02 (catalogue : MAG02)\")"},
        PreflightCase{"UnknownKey", Fault::kUnknownKey, "MAG02", true, 0,
                      "Contrôle des clés de réglages : [ATTENTION] section(s) ou clé(s) inconnue(s), "
                      "ignorée(s) : FTP/PASSWROD"},
        PreflightCase{"MonitorFails", Fault::kMonitorFails, "MAG02", true, 0,
                      "Contrôle du serveur de suivi : [ATTENTION] ne répond pas (les entrées restent dans le "
                      "fichier de stockage) : réponse \"HTTP/1.1 500 Internal Server Error\""}),
    [](const ::testing::TestParamInfo<PreflightCase>& info) { return std::string(info.param.name); });

class CheckCommandTest : public FaultRunFixture {};

TEST_F(CheckCommandTest, GoodInstallationPassesAndNothingChanges) {
  WrapGfix();
  const std::string nodes = Query(Central(), "select count(*) from sym_node_security");
  // With sender=ALL the checks cover the whole catalogue instead of one store.
  const int code = box_.Run({"--check", "ib=" + Central(), "sender=ALL", "mode=complet"});
  EXPECT_EQ(code, 0) << box_.Output();
  for (const char* check :
       {"Contrôle des réglages : [OK]", "Contrôle de la base centrale : [OK]", "Contrôle de gfix : [OK]",
        "Contrôle de la bibliothèque 7-Zip : [OK]", "Contrôle du fichier des plages : [OK]",
        "Contrôle du serveur FTP : [OK]", "Contrôle du service de réplication : [OK]",
        "Contrôle des magasins : [OK]", "Contrôle du serveur de suivi : [OK] répond : "})
    EXPECT_NE(box_.Output().find(check), std::string::npos) << check << "\n" << box_.Output();
  EXPECT_EQ(box_.Output().find("[ERREUR]"), std::string::npos) << box_.Output();
  EXPECT_EQ(Query(Central(), "select count(*) from sym_node_security"), nodes);
  // Stricter than the search for "-shut" above: a check may not leave even one recorded gfix call.
  EXPECT_EQ(Calls(), "");
  EXPECT_FALSE(ReadDatabaseHeader(Central()).ShutDown());
  // The probe went; the dossier's folder may stay, empty.
  EXPECT_TRUE(FtpFiles().empty()) << testing::PrintToString(FtpFiles());
  EXPECT_TRUE(FolderEntries().empty()) << testing::PrintToString(FolderEntries());
  // The command line keeps its exit codes.
  EXPECT_EQ(box_.Run({"--check", "ib=/nonexistent/X.IB", "sender=ALL", "mode=complet"}), 2);
  // Without sender and mode the command line itself is incomplete, which gives 1; the absent
  // database above gives 2.
  EXPECT_EQ(box_.Run({"--check", "ib=" + Central()}), 1);
}

}  // namespace
}  // namespace kova::test
