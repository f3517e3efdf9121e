// The FTP deposit against a real FTP server (pyftpdlib) on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>

#include "net/FtpClient.h"
#include "platform/UiBridge.h"
#include "split/uSplit.h"
#include "support/FtpServer.h"
#include "support/TestCertificate.h"
#include "support/TestSupport.h"

namespace kova::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kInProgress = "Dépot FTP [En Cours]";

class FtpDepositTest : public ::testing::Test {
 protected:
  FtpDepositTest()
      : thread_(
            true, [this](const std::string& s) { statuses_.push_back(s); }, nullptr, nullptr, bridge_) {
    std::filesystem::create_directory(root_);
    thread_.set_NOMPOURNOUS("dossier");
  }

  // Starts the server and points the thread's FTP settings at it.
  FtpServer& Start(FtpServer::Options options = {}) {
    server_ = std::make_unique<FtpServer>(root_, options);
    thread_.set_FtpSettings(server_->User(), server_->Password(), server_->Host(), server_->Port());
    return *server_;
  }

  // Starts a server that speaks explicit FTPS only, with `certificate`.
  FtpServer& StartTls(const TestCertificate& certificate) {
    FtpServer::Options options;
    options.tlsCertificate = certificate.CertificateFile();
    options.tlsKey = certificate.KeyFile();
    return Start(options);
  }

  // An archive-like file of `size` random bytes in the local folder.
  std::string MakeArchive(const std::string& name, size_t size = 300000) {
    std::mt19937_64 random(7);
    std::string content(size, '\0');
    for (auto& c : content) c = static_cast<char>(random());
    WriteFile(local_ / name, content);
    return local_ / name;
  }

  TempDir dir_{"kovaftp"};
  std::string root_ = dir_ / "root";
  TempDir local_{"kovaftplocal"};
  DirectUiBridge bridge_;
  std::vector<std::string> statuses_;
  TSplitThread thread_;
  std::unique_ptr<FtpServer> server_;
};

TEST_F(FtpDepositTest, CreatesTheMissingFolderOverOneConnection) {
  FtpServer& server = Start();
  WriteFile(root_ + "/other.txt", "x");
  const std::string archive = MakeArchive("MAG01_20240101_120000.split", 3 << 20);
  thread_.EtapeDepotFTP(archive);
  EXPECT_THAT(statuses_, ElementsAre(kInProgress));
  EXPECT_EQ(thread_.NbError(), 0);
  EXPECT_TRUE(ReadFile(root_ + "/dossier/MAG01_20240101_120000.split") == ReadFile(archive))
      << "content differs";
  const std::string log = server.Log();
  EXPECT_THAT(log, HasSubstr("<- MKD dossier"));
  EXPECT_THAT(log, HasSubstr("<- TYPE I"));
  // Stored under a name the stores do not fetch, checked, then renamed.
  EXPECT_THAT(log, HasSubstr("<- STOR .MAG01_20240101_120000.split.part"));
  EXPECT_THAT(log, HasSubstr("<- SIZE .MAG01_20240101_120000.split.part"));
  EXPECT_THAT(log, HasSubstr("<- RNFR .MAG01_20240101_120000.split.part"));
  EXPECT_THAT(log, HasSubstr("<- RNTO MAG01_20240101_120000.split"));
  EXPECT_LT(log.find("<- SIZE"), log.find("<- RNFR"));
  EXPECT_THAT(log, Not(HasSubstr("APPE")));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_ + "/dossier"), {}), 1);
  EXPECT_EQ(server.Logins(), 1);
  EXPECT_THAT(log, Not(HasSubstr(server.Password())));
}

// The deposit in two halves, as the complete split's upload thread makes
// it while an earlier archive is read back: parts sent one after the other
// wait on the server under names the stores do not fetch; one that gave up
// its connection is renamed, or deleted, over a new one.
TEST_F(FtpDepositTest, SentPartsWaitUnderTheirPartNamesUntilPlaced) {
  FtpServer& server = Start();
  const std::string first = MakeArchive("MAG01_20240101_120000.split");
  const std::string second = MakeArchive("MAG02_20240101_120000.split");
  const std::string third = MakeArchive("MAG03_20240101_120000.split");
  std::optional<SentPart> parts[] = {thread_.SendPart(first), thread_.SendPart(second),
                                     thread_.SendPart(third)};
  for (auto& part : parts) ASSERT_TRUE(part.has_value());
  parts[1]->client.reset();
  parts[2]->client.reset();
  const auto onServer = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root_ + "/dossier"))
      names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  };
  EXPECT_THAT(onServer(),
              ElementsAre(".MAG01_20240101_120000.split.part", ".MAG02_20240101_120000.split.part",
                          ".MAG03_20240101_120000.split.part"));
  thread_.PlacePart(*parts[0], true);
  thread_.PlacePart(*parts[1], true);
  thread_.PlacePart(*parts[2], false);
  EXPECT_EQ(thread_.NbError(), 0);
  EXPECT_THAT(onServer(), ElementsAre("MAG01_20240101_120000.split", "MAG02_20240101_120000.split"));
  EXPECT_TRUE(ReadFile(root_ + "/dossier/MAG02_20240101_120000.split") == ReadFile(second))
      << "content differs";
  EXPECT_EQ(server.Logins(), 5);  // three sendings, two placings over a connection of their own
  EXPECT_THAT(statuses_, ElementsAre(kInProgress, kInProgress, kInProgress));
}

TEST_F(FtpDepositTest, ReusesTheExistingFolderAndReplacesTheFile) {
  FtpServer& server = Start();
  std::filesystem::create_directory(root_ + "/dossier");
  WriteFile(root_ + "/dossier/MAG02.split", std::string(5000000, 'o'));  // longer: must not remain
  const std::string archive = MakeArchive("MAG02.split");
  thread_.EtapeDepotFTP(archive);
  EXPECT_THAT(statuses_, ElementsAre(kInProgress));
  EXPECT_EQ(thread_.NbError(), 0);
  EXPECT_TRUE(ReadFile(root_ + "/dossier/MAG02.split") == ReadFile(archive)) << "content differs";
  EXPECT_THAT(server.Log(), Not(HasSubstr("MKD")));
}

// Names that need escaping in a URL reach the server unchanged.
TEST_F(FtpDepositTest, FolderAndFileNamesAreSentAsTheyAre) {
  Start();
  thread_.set_NOMPOURNOUS("mon dossier #1 %41");
  const std::string archive = MakeArchive("MAG 03;v2.x_20240101.split", 1000);
  thread_.EtapeDepotFTP(archive);
  EXPECT_EQ(thread_.NbError(), 0) << statuses_.back();
  EXPECT_TRUE(ReadFile(root_ + "/mon dossier #1 %41/MAG 03;v2.x_20240101.split") == ReadFile(archive));
}

// Entries that are not the folder: a plain file of that name, a folder in
// another letter case. On a case-sensitive server the folder is created
// beside them; where the name is taken the server's refusal is the status.
TEST_F(FtpDepositTest, AFileNamedLikeTheFolderDoesNotCount) {
  FtpServer& server = Start();
  WriteFile(root_ + "/dossier", "a plain file");
  thread_.EtapeDepotFTP(MakeArchive("MAG04.split"));
  EXPECT_THAT(server.Log(), HasSubstr("<- MKD dossier"));
  EXPECT_EQ(thread_.NbError(), 1);
  ASSERT_EQ(statuses_.size(), 2u);
  EXPECT_EQ(statuses_[1].substr(0, 4), "550 ");
  EXPECT_EQ(ReadFile(root_ + "/dossier"), "a plain file");
}

TEST_F(FtpDepositTest, AFolderInAnotherCaseIsNotTheFolder) {
  FtpServer& server = Start();
  std::filesystem::create_directory(root_ + "/DOSSIER");
  const std::string archive = MakeArchive("MAG05.split");
  thread_.EtapeDepotFTP(archive);
  EXPECT_THAT(server.Log(), HasSubstr("<- MKD dossier"));
  EXPECT_EQ(thread_.NbError(), 0);
  EXPECT_TRUE(ReadFile(root_ + "/dossier/MAG05.split") == ReadFile(archive)) << "content differs";
  EXPECT_FALSE(FileExists(root_ + "/DOSSIER/MAG05.split"));
}

TEST_F(FtpDepositTest, ACaseInsensitiveServerRefusesTheFolderCreation) {
  FtpServer::Options options;
  options.caseInsensitive = true;
  FtpServer& server = Start(options);
  std::filesystem::create_directory(root_ + "/DOSSIER");
  thread_.EtapeDepotFTP(MakeArchive("MAG06.split"));
  EXPECT_THAT(server.Log(), HasSubstr("<- MKD dossier"));
  EXPECT_EQ(thread_.NbError(), 1);
  EXPECT_THAT(statuses_, ElementsAre(kInProgress, "550 File exists."));
  EXPECT_FALSE(FileExists(root_ + "/DOSSIER/MAG06.split"));
}

// An archive that packing said it made and that is not there (or is not a
// file) is a store not shipped: one counted error each, nothing sent.
TEST_F(FtpDepositTest, AMissingArchiveIsACountedError) {
  FtpServer& server = Start();
  for (const std::string& path : {local_ / "absent.split", std::string(), local_.Path()}) {
    statuses_.clear();
    thread_.EtapeDepotFTP(path);
    EXPECT_THAT(statuses_, ElementsAre(kInProgress, "Dépot FTP : [ERREUR] archive absente : " + path));
  }
  EXPECT_EQ(thread_.NbError(), 3);
  EXPECT_EQ(server.Logins(), 0);
}

TEST_F(FtpDepositTest, AWrongPasswordCountsOneErrorWithTheServersReply) {
  FtpServer& server = Start();
  const std::string wrong = "not-" + server.Password();
  thread_.set_FtpSettings(server.User(), wrong, server.Host(), server.Port());
  thread_.EtapeDepotFTP(MakeArchive("MAG07.split"));
  EXPECT_EQ(thread_.NbError(), 1);
  EXPECT_THAT(statuses_, ElementsAre(kInProgress, "530 Authentication failed."));
  EXPECT_FALSE(FileExists(root_ + "/dossier"));
}

TEST_F(FtpDepositTest, AnUnreachableServerCountsOneErrorWithTheClientsMessage) {
  thread_.set_FtpSettings("kova", "s3cret", "127.0.0.1", UnusedLoopbackPort());
  thread_.EtapeDepotFTP(MakeArchive("MAG08.split"));
  EXPECT_EQ(thread_.NbError(), 1);
  ASSERT_EQ(statuses_.size(), 2u);
  EXPECT_THAT(statuses_[1], HasSubstr("127.0.0.1"));
  EXPECT_THAT(statuses_[1], Not(HasSubstr("s3cret")));
}

// A server that keeps less than it was sent: the SIZE check catches it.
TEST_F(FtpDepositTest, ASizeDifferenceAfterTheUploadIsAnError) {
  FtpServer::Options options;
  options.truncateUploads = true;
  Start(options);
  thread_.EtapeDepotFTP(MakeArchive("MAG09.split", 100000));
  EXPECT_EQ(thread_.NbError(), 1);
  ASSERT_EQ(statuses_.size(), 2u);
  EXPECT_EQ(
      statuses_[1],
      "Dépot FTP : [ERREUR] taille sur le serveur de dossier/.MAG09.split.part : 50000 octets au lieu de "
      "100000 octets");
  // The short file is removed and never took the archive's name.
  EXPECT_TRUE(std::filesystem::is_empty(root_ + "/dossier"));
}

// A server without SIZE: the size comes from the folder's listing, which
// still catches a short file; when the listing gives no size either, the
// deposit goes on without the check and counts no error.
TEST_F(FtpDepositTest, WithoutSizeTheListingGivesTheSize) {
  struct Case {
    const char* listing;
    bool truncate;
    int errors;
  };
  for (const Case& c : {Case{"unix", false, 0}, Case{"dos", false, 0}, Case{"unix", true, 1},
                        Case{"eplf-nosize", false, 0}}) {
    SCOPED_TRACE(std::string(c.listing) + (c.truncate ? " truncated" : ""));
    FtpServer::Options options;
    options.noSize = true;
    options.listing = c.listing;
    options.truncateUploads = c.truncate;
    statuses_.clear();
    thread_.set_NbError(0);
    server_.reset();  // its log file has the next one's name
    std::filesystem::remove_all(root_);
    std::filesystem::create_directory(root_);
    FtpServer& server = Start(options);
    const std::string archive = MakeArchive("MAG12.split", 200000);
    thread_.EtapeDepotFTP(archive);
    EXPECT_EQ(thread_.NbError(), c.errors) << statuses_.back();
    EXPECT_THAT(server.Log(), HasSubstr("500 Command \"SIZE\" not understood"));
    if (c.errors == 0) {
      EXPECT_TRUE(ReadFile(root_ + "/dossier/MAG12.split") == ReadFile(archive)) << "content differs";
    } else {
      EXPECT_THAT(statuses_.back(), HasSubstr("100000 octets au lieu de 200000 octets"));
      EXPECT_TRUE(std::filesystem::is_empty(root_ + "/dossier"));
    }
  }
}

// A server that will not rename over an existing file (as Windows servers
// do): the old archive is deleted and the rename asked again.
TEST_F(FtpDepositTest, AnOldArchiveInTheWayIsReplaced) {
  FtpServer::Options options;
  options.noRenameOver = true;
  FtpServer& server = Start(options);
  std::filesystem::create_directory(root_ + "/dossier");
  WriteFile(root_ + "/dossier/MAG13.split", "an older archive");
  const std::string archive = MakeArchive("MAG13.split");
  thread_.EtapeDepotFTP(archive);
  EXPECT_EQ(thread_.NbError(), 0) << statuses_.back();
  EXPECT_TRUE(ReadFile(root_ + "/dossier/MAG13.split") == ReadFile(archive)) << "content differs";
  const std::string log = server.Log();
  EXPECT_THAT(log, HasSubstr("550 Cannot rename: the file exists."));
  EXPECT_THAT(log, HasSubstr("<- DELE MAG13.split"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_ + "/dossier"), {}), 1);
}

// A rename refused for another reason is an error; the part file goes.
TEST_F(FtpDepositTest, ARefusedRenameIsAnErrorAndRemovesThePartFile) {
  FtpServer::Options options;
  options.noRenameOver = true;
  Start(options);
  std::filesystem::create_directories(root_ + "/dossier/MAG14.split");  // a folder: not deleted by DELE
  thread_.EtapeDepotFTP(MakeArchive("MAG14.split"));
  EXPECT_EQ(thread_.NbError(), 1);
  EXPECT_THAT(statuses_.back(), HasSubstr("550"));
  EXPECT_FALSE(FileExists(root_ + "/dossier/.MAG14.split.part"));
  EXPECT_TRUE(std::filesystem::is_directory(root_ + "/dossier/MAG14.split"));
}

// The server renames, then the connection drops before its reply: the
// archive is in place, and what the server holds says so (its size from the
// listing, or from SIZE when the listing gives none). A server that will not
// rename over an old archive gets there through the deletion first. Nothing
// of the archive is deleted; the run counts no error.
TEST_F(FtpDepositTest, ARenameWhoseReplyIsLostIsADeposit) {
  struct Case {
    const char* listing;
    bool noRenameOver;
  };
  for (const Case& c : {Case{"unix", false}, Case{"eplf-nosize", false}, Case{"dos", true}}) {
    SCOPED_TRACE(std::string(c.listing) + (c.noRenameOver ? " no rename over" : ""));
    FtpServer::Options options;
    options.dropAfterRename = true;
    options.listing = c.listing;
    options.noRenameOver = c.noRenameOver;
    statuses_.clear();
    thread_.set_NbError(0);
    server_.reset();  // its log file has the next one's name
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ + "/dossier");
    if (c.noRenameOver) WriteFile(root_ + "/dossier/MAG15_20240103_120000.split", "an older archive");
    FtpServer& server = Start(options);
    const std::string archive = MakeArchive("MAG15_20240103_120000.split", 200000);
    thread_.EtapeDepotFTP(archive);
    EXPECT_EQ(thread_.NbError(), 0) << statuses_.back();
    EXPECT_THAT(statuses_, ElementsAre(kInProgress));
    EXPECT_TRUE(ReadFile(root_ + "/dossier/MAG15_20240103_120000.split") == ReadFile(archive))
        << "content differs";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_ + "/dossier"), {}), 1);
    const std::string log = server.Log();
    EXPECT_THAT(log, HasSubstr("session closed before the reply"));
    // The folder was listed over a new connection.
    EXPECT_EQ(server.Logins(), 2);
    EXPECT_EQ(log.find("<- DELE"),
              c.noRenameOver ? log.rfind("<- DELE MAG15_20240103_120000.split") : std::string::npos);
  }
}

// Part files that earlier deposits of the same store left (another run's
// time stamp) are deleted before the upload; those of other stores, names
// of another shape and whole archives stay.
TEST_F(FtpDepositTest, LeftoverPartFilesOfTheStoreAreDeleted) {
  FtpServer& server = Start();
  const std::string folder = root_ + "/dossier/";
  std::filesystem::create_directories(folder);
  const std::vector<std::string> gone = {".MAG17_20240101_120000.split.part",
                                         ".MAG17_20231231_235959.split.part"};
  const std::vector<std::string> kept = {
      ".MAG170_20240101_120000.split.part", ".MAG_20240101_120000.split.part",
      ".MAG17_20241399_120000.split.part",  ".MAG17_notastamp.split.part",
      "MAG17_20240101_120000.split",        ".MAG17_20240101_120000.split.part.old"};
  for (const auto& name : gone) WriteFile(folder + name, "left by a killed run");
  for (const auto& name : kept) WriteFile(folder + name, "not a leftover of the store");
  const std::string archive = MakeArchive("MAG17_20240102_080000.split");
  thread_.EtapeDepotFTP(archive);
  EXPECT_EQ(thread_.NbError(), 0) << statuses_.back();
  EXPECT_TRUE(ReadFile(folder + "MAG17_20240102_080000.split") == ReadFile(archive)) << "content differs";
  for (const auto& name : gone) EXPECT_FALSE(FileExists(folder + name)) << name;
  for (const auto& name : kept) EXPECT_EQ(ReadFile(folder + name), "not a leftover of the store") << name;
  const std::string log = server.Log();
  EXPECT_LT(log.find("<- DELE .MAG17_20240101_120000.split.part"), log.find("<- STOR"));
  EXPECT_EQ(server.Logins(), 1);
}

// Listings of several server dialects: folders are told from files, names
// with blanks are whole, and only a folder of the exact name is reused.
struct DialectCase {
  const char* listing;
  bool folderIsAFile;
};

class FtpListingDialectTest : public FtpDepositTest, public ::testing::WithParamInterface<DialectCase> {};

TEST_P(FtpListingDialectTest, TellsFoldersFromFiles) {
  FtpServer::Options options;
  options.listing = GetParam().listing;
  FtpServer& server = Start(options);
  std::filesystem::create_directory(root_ + "/a b c");
  std::filesystem::create_directory(root_ + "/dossier.old");
  WriteFile(root_ + "/dossier.txt", "x");
  WriteFile(root_ + "/dossier x", "x");
  if (GetParam().folderIsAFile)
    WriteFile(root_ + "/dossier", "a plain file");
  else
    std::filesystem::create_directory(root_ + "/dossier");
  const std::string archive = MakeArchive("MAG11.split");
  thread_.EtapeDepotFTP(archive);
  if (GetParam().folderIsAFile) {
    EXPECT_THAT(server.Log(), HasSubstr("<- MKD dossier"));
    EXPECT_EQ(thread_.NbError(), 1);
  } else {
    EXPECT_THAT(server.Log(), Not(HasSubstr("MKD")));
    EXPECT_EQ(thread_.NbError(), 0) << statuses_.back();
    EXPECT_TRUE(ReadFile(root_ + "/dossier/MAG11.split") == ReadFile(archive)) << "content differs";
  }
}

INSTANTIATE_TEST_SUITE_P(Dialects, FtpListingDialectTest,
                         ::testing::Values(DialectCase{"unix", false}, DialectCase{"unix", true},
                                           DialectCase{"unix-nogroup", false},
                                           DialectCase{"unix-nogroup", true}, DialectCase{"dos", false},
                                           DialectCase{"dos", true}),
                         [](const auto& info) {
                           std::string name = info.param.listing;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name + (info.param.folderIsAFile ? "_FileNamedLikeFolder" : "_Folder");
                         });

// A folder name that would smuggle a second command into MKD is refused
// before anything is sent.
TEST_F(FtpDepositTest, AFolderNameWithALineBreakIsRefused) {
  FtpServer& server = Start();
  thread_.set_NOMPOURNOUS("dossier\r\nDELE x");
  thread_.EtapeDepotFTP(MakeArchive("MAG10.split"));
  EXPECT_EQ(thread_.NbError(), 1);
  EXPECT_EQ(server.Logins(), 0);
  EXPECT_THAT(statuses_.back(), HasSubstr("Invalid FTP name"));
}

// Explicit FTPS (setting FTP/TLS): the server's certificate is checked
// against FTP/CAFile, then the login, the commands and the data go protected.
TEST_F(FtpDepositTest, ExplicitTlsUploadsWhenTheCAFileVouchesForTheServer) {
  TestCertificate certificate;
  FtpServer& server = StartTls(certificate);
  thread_.set_FtpTls("Explicit", certificate.CertificateFile());
  const std::string archive = MakeArchive("MAG12.split");
  thread_.EtapeDepotFTP(archive);
  EXPECT_THAT(statuses_, ElementsAre(kInProgress));
  EXPECT_EQ(thread_.NbError(), 0);
  EXPECT_TRUE(ReadFile(root_ + "/dossier/MAG12.split") == ReadFile(archive)) << "content differs";
  const std::string log = server.Log();
  EXPECT_THAT(log, HasSubstr("<- AUTH TLS"));
  EXPECT_THAT(log, HasSubstr("<- PROT P"));
  EXPECT_LT(log.find("<- AUTH TLS"), log.find("<- USER"));
}

// Without a CA file that vouches for it, the self-signed certificate is
// refused before the account is sent; a server that requires TLS refuses a
// plain login; a TLS setting that means nothing sends nothing at all.
TEST_F(FtpDepositTest, NoUploadWithoutAVerifiedTlsSessionWhenOneIsAskedFor) {
  TestCertificate certificate;
  FtpServer& server = StartTls(certificate);
  struct Case {
    const char* tls;
    const char* expected;  // in the status
    int logins;            // USER commands the server saw
  };
  const Case cases[] = {
      {"explicit", "certificate", 0},
      {"none", "550 SSL/TLS required on the control channel.", 1},
      {"implicit", "Invalid FTP/TLS setting \"implicit\" (none or explicit)", 0},
  };
  int errors = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tls);
    statuses_.clear();
    const int loginsBefore = server.Logins();
    thread_.set_FtpTls(c.tls, "");
    thread_.EtapeDepotFTP(MakeArchive("MAG13.split"));
    EXPECT_EQ(thread_.NbError(), ++errors);
    ASSERT_EQ(statuses_.size(), 2u);
    EXPECT_THAT(statuses_[1], HasSubstr(c.expected));
    EXPECT_EQ(server.Logins() - loginsBefore, c.logins);
  }
  EXPECT_FALSE(FileExists(root_ + "/dossier"));
  EXPECT_THAT(server.Log(), Not(HasSubstr(server.Password())));
}

// A server whose reply never ends (here a greeting of 100 KB) is refused
// after 64 KiB instead of filling the memory.
TEST_F(FtpDepositTest, AnEndlessReplyIsRefused) {
  FtpServer::Options options;
  options.bannerBytes = 100000;
  FtpServer& server = Start(options);
  thread_.EtapeDepotFTP(MakeArchive("MAG14.split"));
  EXPECT_EQ(thread_.NbError(), 1);
  EXPECT_THAT(statuses_, ElementsAre(kInProgress, "FTP reply larger than 64 KiB"));
  EXPECT_EQ(server.Logins(), 0);
}

}  // namespace
}  // namespace kova::test
