/*
 * Runs FTP operations over one libcurl easy handle, created on first use and kept so that later
 * operations can reuse its connection. An operation checks the names it is given, sets its options
 * on that handle and calls Perform; a local Restore object then puts back the options that would
 * disturb the next operation, even when Perform throws. Callbacks record replies, listing text and
 * read errors in the Session, and MessageFor turns these into the text of the FtpError. As handle
 * and buffers are shared, operations on one client must not overlap.
 */
#include "net/FtpClient.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "net/CurlHandles.h"
#include "net/FtpReplies.h"
#include "platform/FileUtil.h"
#include "platform/IniFile.h"
#include "platform/TextCase.h"

namespace kova {
namespace {

// An unattended run must not hang on a silent server; a slow one is fine.
constexpr long kConnectTimeoutSeconds = 30;
// Used, like the connect limit above, only when the settings give no positive reply time-out.
constexpr long kResponseTimeoutSeconds = 120;
constexpr long kStallSeconds = 120;  // under 1 byte/s for this long: stalled
constexpr long kUploadBufferBytes = 512 * 1024;
constexpr size_t kMaxListingBytes = 64 << 20;

// The host is pasted into a URL, where these characters would end or change the host part: "a@b"
// would mean user "a" on host "b". A colon passes, as IPv6 addresses need it. The unsigned type
// keeps bytes from 0x80 up from counting as negative and being refused.
bool ValidHost(const std::string& host) {
  if (host.empty()) return false;
  for (unsigned char c : host)
    if (c <= 0x20 || c == 0x7F || c == '/' || c == '?' || c == '#' || c == '@' || c == '[' || c == ']' ||
        c == '\\')
      return false;
  return true;
}

}  // namespace

// libcurl holds pointers to this object and its error buffer, so it must stay at one address while
// the handle lives.
struct FtpClient::Session {
  explicit Session(FtpSettings s) : settings(std::move(s)) {}

  FtpSettings settings;
  std::string baseUrl;  // "ftp://host:port/": the login folder
  CurlEasy curl;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  FtpReplies replies;
  std::string listing;  // the LIST answer being received
  bool listingTooLarge = false;
  FileDescriptor upload;  // the file being stored
  std::string uploadPath;
  // errno of a failed read of the local file, 0 when there was none; libcurl itself reports only
  // that the callback aborted.
  int uploadErrno = 0;

  // Opens the handle when there is none, so the first operation, or the first after Disconnect,
  // starts with a full set of options.
  CURL* Handle() {
    if (!curl) Open();
    return curl.get();
  }

  void Open() {
    CurlGlobalInit();
    curl.reset(curl_easy_init());
    if (!curl) throw FtpError("Cannot start the FTP client");
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp");
#else
    curl_easy_setopt(c, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_FTP));
#endif
    curl_easy_setopt(c, CURLOPT_USERNAME, settings.user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, settings.password.c_str());
    if (settings.tls == FtpTls::kExplicit) {
      // Everything protected, or nothing is sent: no fallback to plain text.
      curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
      curl_easy_setopt(c, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
      curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
      // The value 2 requires the certificate to name the host being connected to.
      curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
      if (!settings.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, settings.caFile.c_str());
    } else {
      curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_NONE));
    }
    curl_easy_setopt(c, CURLOPT_FTPPORT, nullptr);  // passive
    curl_easy_setopt(c, CURLOPT_TRANSFERTEXT, 0L);  // binary
    curl_easy_setopt(c, CURLOPT_FTP_CREATE_MISSING_DIRS, static_cast<long>(CURLFTP_CREATE_DIR_NONE));
    // A positive setting replaces both limits: 10 gives 10 s for connecting and 10 s for each
    // reply, while 0 or less gives 30 s and 120 s.
    const long replyLimit = settings.replyTimeoutSeconds;
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, replyLimit > 0 ? replyLimit : kConnectTimeoutSeconds);
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT,
                     replyLimit > 0 ? replyLimit : kResponseTimeoutSeconds);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);  // the control link idles during a long upload
    curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferBytes);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Session::OnReplyLine);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, this);
    // Without a write function libcurl would print received data to standard output.
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Session::Discard);
  }

  // Runs one transfer with the options set; throws FtpError on failure.
  void Perform(const std::string& url) {
    CURL* c = Handle();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Everything MessageFor looks at is reset here, so a failure is never explained by an earlier
    // transfer.
    errorBuffer[0] = '\0';
    uploadErrno = 0;
    listingTooLarge = false;
    replies.StartTransfer();
    CURLcode rc = curl_easy_perform(c);
    if (rc == CURLE_OK) return;
    // A server's reply may repeat what it was sent, so the text passes through WithoutSecret with
    // the password before it is thrown.
    throw FtpError(WithoutSecret(MessageFor(rc), settings.password));
  }

  // Goes from the most specific cause to the least. A callback that stops the transfer leaves
  // libcurl with a general error, so the causes noted by the callbacks come first. Then comes the
  // server's own refusal (code 400 or above, such as 550), then libcurl's detailed text, and last
  // its fixed text for the code.
  std::string MessageFor(CURLcode rc) const {
    if (uploadErrno != 0) return SystemError("Cannot read", uploadPath, uploadErrno).what();
    if (listingTooLarge) return "FTP listing larger than " + std::to_string(kMaxListingBytes >> 20) + " MiB";
    if (replies.TooLarge())
      return "FTP reply larger than " + std::to_string(FtpReplies::kMaxReplyBytes >> 10) + " KiB";
    if (replies.LastCode() >= 400) return replies.LastText();
    if (errorBuffer[0] != '\0') return errorBuffer;
    return curl_easy_strerror(rc);
  }

  // Percent-encodes a name so that it stays one part of the URL path: "a b#1" becomes "a%20b%231".
  // The result of libcurl is copied because it must be released with curl_free.
  std::string Escape(const std::string& text) {
    char* escaped = curl_easy_escape(Handle(), text.data(), static_cast<int>(text.size()));
    if (!escaped) throw FtpError("Out of memory");
    std::string result(escaped);
    curl_free(escaped);
    return result;
  }

  std::string FileUrl(const std::string& folder, const std::string& name) {
    return baseUrl + Escape(folder) + "/" + Escape(name);
  }

  static size_t OnReplyLine(char* data, size_t size, size_t count, void* self) {
    // Anything but the full count makes libcurl fail the operation.
    return static_cast<Session*>(self)->replies.AddLine(std::string(data, size * count)) ? size * count : 0;
  }
  static size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }
  static size_t AddListing(char* data, size_t size, size_t count, void* self) {
    auto* s = static_cast<Session*>(self);
    // Tested before appending, so the listing may reach exactly 64 MiB (67108864 bytes) but never
    // exceeds it.
    if (s->listing.size() + size * count > kMaxListingBytes) {
      s->listingTooLarge = true;
      return 0;  // libcurl then fails the transfer
    }
    s->listing.append(data, size * count);
    return size * count;
  }
  static size_t ReadUpload(char* buffer, size_t size, size_t count, void* self) {
    auto* s = static_cast<Session*>(self);
    for (;;) {
      ssize_t n = ::read(s->upload.Get(), buffer, size * count);
      // 0 at the end of the file is also what tells libcurl that the upload data is complete.
      if (n >= 0) return static_cast<size_t>(n);
      if (errno == EINTR) continue;
      s->uploadErrno = errno;
      return CURL_READFUNC_ABORT;
    }
  }
};

// An unknown word is an error rather than "none", so a misspelt "explicit" cannot lead to an
// unencrypted session.
FtpTls ParseFtpTls(const std::string& setting) {
  if (setting.empty() || SameTextAscii(setting, "none")) return FtpTls::kNone;
  if (SameTextAscii(setting, "explicit")) return FtpTls::kExplicit;
  throw FtpError("Invalid FTP/TLS setting \"" + WithoutControls(setting) + "\" (none or explicit)");
}

FtpClient::FtpClient(FtpSettings settings) : session_(std::make_unique<Session>(std::move(settings))) {
  FtpSettings& s = session_->settings;
  if (s.host.size() > 2 && s.host.front() == '[' && s.host.back() == ']')
    s.host = s.host.substr(1, s.host.size() - 2);
  if (!ValidHost(s.host)) throw FtpError("Invalid FTP host", s.host, "");
  if (s.port < 1 || s.port > 65535) throw FtpError("Invalid FTP port " + std::to_string(s.port));
  const bool ipv6 = s.host.find(':') != std::string::npos;
  session_->baseUrl = "ftp://" + (ipv6 ? "[" + s.host + "]" : s.host) + ":" + std::to_string(s.port) + "/";
}

// Defined here because the unique_ptr needs the complete Session type to delete it.
FtpClient::~FtpClient() = default;

// Names go unescaped into commands such as "DELE name", where a line break would end the command
// and start another. A slash, "." or ".." would lead to a different folder than the one given.
void FtpClient::CheckName(const std::string& name) {
  bool valid = !name.empty() && name != "." && name != "..";
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || c == '/') valid = false;
  if (!valid) throw FtpError("Invalid FTP name", "\"" + WithoutControls(name) + "\"", "");
}

std::vector<FtpListingEntry> FtpClient::ListLoginFolder() { return List(""); }

std::vector<FtpListingEntry> FtpClient::ListFolder(const std::string& folder) {
  CheckName(folder);
  return List(folder);
}

// An empty folder means the login folder. The URL ends in a slash because libcurl then lists a
// folder instead of fetching a file.
std::vector<FtpListingEntry> FtpClient::List(const std::string& folder) {
  Session& s = *session_;
  CURL* c = s.Handle();
  s.listing.clear();
  curl_easy_setopt(c, CURLOPT_DIRLISTONLY, 0L);  // LIST, with details
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Session::AddListing);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &s);
  struct Restore {
    CURL* c;
    ~Restore() { curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Session::Discard); }
  } restore{c};
  // The login folder: no CWD.
  s.Perform(folder.empty() ? s.baseUrl : s.baseUrl + s.Escape(folder) + "/");
  auto entries = ParseFtpListing(s.listing);
  s.listing.clear();
  return entries;
}

// The empty folder makes the new directory a child of the login folder.
void FtpClient::MakeDirectory(const std::string& name) {
  CheckName(name);
  SendCommands("", {"MKD " + name});
}

void FtpClient::Rename(const std::string& folder, const std::string& from, const std::string& to) {
  CheckName(folder);
  CheckName(from);
  CheckName(to);
  // The order matters: RNTO applies to the file named by the RNFR just before it. If the server
  // refuses RNFR, libcurl stops there and RNTO is not sent.
  SendCommands(folder, {"RNFR " + from, "RNTO " + to});
}

void FtpClient::Delete(const std::string& folder, const std::string& name) {
  CheckName(folder);
  CheckName(name);
  SendCommands(folder, {"DELE " + name});
}

void FtpClient::SendCommands(const std::string& folder, const std::vector<std::string>& commands) {
  Session& s = *session_;
  CURL* c = s.Handle();
  // Sent once libcurl has changed into the folder: a connection kept from an
  // earlier operation may be anywhere.
  CurlSlist list;
  for (const auto& command : commands) {
    // The head stays the same once there is one; a failure leaves the list whole.
    curl_slist* head = curl_slist_append(list.get(), command.c_str());
    if (!head) throw FtpError("Out of memory");
    if (!list) list.reset(head);
  }
  curl_easy_setopt(c, CURLOPT_POSTQUOTE, list.get());
  // No listing is transferred; the request serves only to change folder and run the commands.
  curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  // Declared after the list and so destroyed before it: the handle drops its pointer to the
  // commands before they are freed.
  struct Restore {
    CURL* c;
    ~Restore() {
      curl_easy_setopt(c, CURLOPT_POSTQUOTE, nullptr);
      curl_easy_setopt(c, CURLOPT_NOBODY, 0L);
    }
  } restore{c};
  s.Perform(folder.empty() ? s.baseUrl : s.baseUrl + s.Escape(folder) + "/");
}

// Stores the file under remoteName and returns its size in bytes. A return means that libcurl
// reported success and sent as many bytes as the file had when it was opened.
int64_t FtpClient::Upload(const std::string& localPath, const std::string& folder,
                          const std::string& remoteName) {
  CheckName(folder);
  CheckName(remoteName);
  Session& s = *session_;
  s.upload.Reset(::open(localPath.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!s.upload.Valid() || ::fstat(s.upload.Get(), &st) != 0)
    throw SystemError("Cannot open", localPath, errno);
  ::posix_fadvise(s.upload.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  s.uploadPath = localPath;
  CURL* c = s.Handle();
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  // Without append the server replaces a file of the same name instead of adding to it.
  curl_easy_setopt(c, CURLOPT_APPEND, 0L);
  curl_easy_setopt(c, CURLOPT_READFUNCTION, &Session::ReadUpload);
  curl_easy_setopt(c, CURLOPT_READDATA, &s);
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(st.st_size));
  // Puts the handle back to downloading, with libcurl's own reader and an unknown size (-1), and
  // closes the local file on success and failure alike.
  struct Restore {
    Session& s;
    ~Restore() {
      curl_easy_setopt(s.curl.get(), CURLOPT_UPLOAD, 0L);
      curl_easy_setopt(s.curl.get(), CURLOPT_READFUNCTION, nullptr);
      curl_easy_setopt(s.curl.get(), CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(-1));
      s.upload.Reset();
    }
  } restore{s};
  s.Perform(s.FileUrl(folder, remoteName));
  curl_off_t sent = 0;
  curl_easy_getinfo(c, CURLINFO_SIZE_UPLOAD_T, &sent);
  // Compares with the size taken at opening: 900 bytes sent of 1000 is an error even though
  // libcurl reported none.
  if (sent != st.st_size)
    throw FtpError("Upload of " + localPath + " incomplete: " + std::to_string(sent) + " of " +
                   std::to_string(st.st_size) + " bytes sent");
  return sent;
}

// Asks for the file without its body, so libcurl gets the size without transferring the content.
// -1 means that the size is not known and must not be used as a length.
int64_t FtpClient::RemoteSize(const std::string& folder, const std::string& remoteName) {
  CheckName(folder);
  CheckName(remoteName);
  Session& s = *session_;
  CURL* c = s.Handle();
  curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  struct Restore {
    CURL* c;
    ~Restore() { curl_easy_setopt(c, CURLOPT_NOBODY, 0L); }
  } restore{c};
  s.Perform(s.FileUrl(folder, remoteName));
  curl_off_t size = -1;
  if (curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size) != CURLE_OK) return -1;
  return size;
}

// Destroying the handle closes its connection. The settings and base URL stay, so a later
// operation connects again.
void FtpClient::Disconnect() { session_->curl.reset(); }

}  // namespace kova
