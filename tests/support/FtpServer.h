// A real FTP server for the tests: pyftpdlib (tests/tools/ftpserver.py, run by
// /usr/bin/python3) on a free loopback port, with one account whose login
// folder is `root`. Started by the constructor (throws std::runtime_error when
// it does not come up within 30 s), stopped by the destructor.
//
// Log() returns the commands the server has received so far ("<- USER kova",
// PASS masked) and its replies ("-> 230 Login successful."), one a line.
#pragma once

#include <memory>
#include <string>

#include "support/PeerProcess.h"
#include "support/TestSupport.h"

namespace kova::test {

class FtpServer {
 public:
  // The server process (for tests of the peers themselves).
  pid_t Pid() const { return process_->Pid(); }
  struct Options {
    std::string user = "kova";
    std::string password = "s3cret-Ftp";
    // Names resolve without regard to letter case, as on Windows servers.
    bool caseInsensitive = false;
    // Keeps only the first half of every uploaded file (a server that loses
    // data without saying so).
    bool truncateUploads = false;
    // Closes the session once the first 4 KiB of an upload have arrived,
    // leaving that part under the file's name (a connection lost in the
    // middle of a transfer).
    bool dropUploads = false;
    // LIST dialect: "unix" (as ProFTPD), "unix-nogroup", "dos" (as IIS),
    // "eplf-nosize" (no sizes).
    std::string listing = "unix";
    // Receives uploads at about this many bytes a second (0: no limit).
    int throttleBytesPerSecond = 0;
    // Does not know SIZE: sizes show in listings only.
    bool noSize = false;
    // RNTO refuses a name that exists, as Windows servers do.
    bool noRenameOver = false;
    // RNTO renames, then the session is closed before the reply (a
    // connection lost between the rename and its reply).
    bool dropAfterRename = false;
    // Explicit FTPS with this certificate and key (PEM files): AUTH TLS,
    // then protected commands and data connections, or nothing.
    std::string tlsCertificate{};
    std::string tlsKey{};
    // The greeting is a multi-line reply of about this many bytes.
    int bannerBytes = 0;
  };

  explicit FtpServer(const std::string& root);
  FtpServer(const std::string& root, Options options);
  ~FtpServer();
  FtpServer(const FtpServer&) = delete;
  FtpServer& operator=(const FtpServer&) = delete;

  const std::string& Host() const { return host_; }
  int Port() const { return port_; }
  const std::string& User() const { return options_.user; }
  const std::string& Password() const { return options_.password; }
  const std::string& Root() const { return root_; }
  std::string Log() const;
  // Number of logins (USER commands) seen so far.
  int Logins() const;

 private:
  std::string root_;
  Options options_;
  std::string host_ = "127.0.0.1";
  std::string logPath_;
  int port_ = 0;
  std::unique_ptr<PeerProcess> process_;
};

}  // namespace kova::test
