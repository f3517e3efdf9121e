// An FTP client session over libcurl: passive mode, binary transfers,
// credentials given apart from the URL; plain FTP, or on request explicit
// FTPS (AUTH TLS, then the login, every command and every data connection
// protected, the server's certificate checked against the system's
// certificate store or a CA file and its name against the host).
//
// One session is one libcurl easy handle, so one control connection: it is
// opened and logged in by the first operation and reused by the following
// ones until Disconnect or destruction (which sends QUIT); once the server
// has closed it (seen by a failed operation), the next operation opens and
// logs in a new one. Names are relative to the folder where the account
// starts after login.
//
// Failures throw FtpError whose text is the server's reply when the server
// refused (for example "530 Login incorrect."), else libcurl's message (for
// example a refused connection or a certificate that cannot be verified). No
// text ever holds the password. A server reply larger than
// FtpReplies::kMaxReplyBytes fails the operation.
//
// Threads: a session is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/FtpListing.h"
#include "platform/Error.h"

namespace kova {

class FtpError : public Error {
 public:
  using Error::Error;
};

enum class FtpTls {
  kNone,      // plain FTP, as the servers of the chain have always spoken it
  kExplicit,  // AUTH TLS on the control connection, protected data connections
};

// The setting FTP/TLS: "none" or empty gives kNone, "explicit" kExplicit
// (letter case ignored); anything else throws FtpError rather than falling
// back to plain text.
FtpTls ParseFtpTls(const std::string& setting);

struct FtpSettings {
  std::string host;
  int port = 21;
  std::string user;
  std::string password;
  FtpTls tls = FtpTls::kNone;
  // With TLS: the certificates (PEM) that may vouch for the server, instead
  // of the system's store; empty: the system's store.
  std::string caFile;
  // Seconds allowed for the connection and for each reply; 0: the usual
  // limits (30 s to connect, 120 s per reply). The preflight's probe uses a
  // few seconds, so that a silent server costs seconds.
  int replyTimeoutSeconds = 0;
};

class FtpClient final {
 public:
  // Checks the settings (host, port 1-65535); connects on first use.
  explicit FtpClient(FtpSettings settings);
  ~FtpClient();
  FtpClient(const FtpClient&) = delete;
  FtpClient& operator=(const FtpClient&) = delete;

  // The entries of the login folder in the order listed (LIST, parsed by
  // ParseFtpListing). A listing over 64 MiB is refused.
  std::vector<FtpListingEntry> ListLoginFolder();
  // The same for `folder` of the login folder.
  std::vector<FtpListingEntry> ListFolder(const std::string& folder);
  // MKD `name` in the login folder.
  void MakeDirectory(const std::string& name);
  // RNFR `from`, RNTO `to` in `folder`. Whether a file named `to` is
  // replaced or the rename refused is the server's choice.
  void Rename(const std::string& folder, const std::string& from, const std::string& to);
  // DELE `name` in `folder`.
  void Delete(const std::string& folder, const std::string& name);
  // Stores the local file as `folder`/`remoteName` (CWD folder, STOR name),
  // replacing any file of that name, from its first byte; the file is read in
  // pieces. Returns the number of bytes sent, which equals the file's size.
  int64_t Upload(const std::string& localPath, const std::string& folder, const std::string& remoteName);
  // The size of `folder`/`remoteName` on the server (SIZE); -1 when the
  // server does not tell it (no SIZE command).
  int64_t RemoteSize(const std::string& folder, const std::string& remoteName);
  // Sends QUIT and closes the connection; nothing happens when none is open.
  void Disconnect();

  // Throws FtpError when `name` cannot name one entry of a folder (empty,
  // "." or "..", or holding "/" or a control character).
  static void CheckName(const std::string& name);

 private:
  std::vector<FtpListingEntry> List(const std::string& folder);  // "": the login folder
  // Sends the commands in `folder` ("": the login folder), in order; the
  // first refused one throws.
  void SendCommands(const std::string& folder, const std::vector<std::string>& commands);

  struct Session;
  std::unique_ptr<Session> session_;
};

}  // namespace kova
