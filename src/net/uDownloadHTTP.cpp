// HTTP download over libcurl: HEAD probe, then GET into a temporary sibling.
#include "net/uDownloadHTTP.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string_view>

#include "net/CurlHandles.h"
#include "platform/AtomicFile.h"
#include "platform/Error.h"
#include "platform/FileUtil.h"
#include "platform/IniFile.h"
#include "platform/Settings.h"
#include "platform/TextCase.h"
#include "platform/TextTrim.h"

namespace kova {
namespace {

constexpr long kMaxRedirects = 15;
constexpr const char* kAcceptEncoding = "gzip,deflate";

constexpr long kDefaultMaxBody = 16L << 20;

long SettingSeconds(const char* key, long defaultValue) {
  auto value = ParseIniInteger(ReadSetting("Http", key, std::to_string(defaultValue)));
  return value && *value >= 0 ? *value : defaultValue;
}

// Setting Http/MaxBody: the most bytes a body may hold once decoded.
int64_t MaxBody() {
  auto value = ParseIniInteger(ReadSetting("Http", "MaxBody", std::to_string(kDefaultMaxBody)));
  return value && *value > 0 ? *value : kDefaultMaxBody;
}

std::string TooLargeText(int64_t maxBody) {
  return "body larger than " + std::to_string(maxBody) + " bytes once decoded (setting Http/MaxBody)";
}

bool IsHttps(const std::string& url) {
  return url.size() >= 8 && SameTextAscii(url.substr(0, 8), "https://");
}

// The URL as it may appear in a message: without "user:password@".
std::string RedactURL(const std::string& url) {
  size_t scheme = url.find("://");
  size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  size_t end = url.find_first_of("/?#", start);
  size_t at = url.rfind('@', end == std::string::npos ? url.size() : end);
  if (at == std::string::npos || at < start) return url;
  return url.substr(0, start) + url.substr(at + 1);
}

std::string CurlMessage(CURLcode code, const char* errorBuffer) {
  return errorBuffer[0] ? std::string(errorBuffer) : std::string(curl_easy_strerror(code));
}

// State of one GET, shared with the libcurl callbacks (download's thread only).
struct GetState {
  CURL* handle = nullptr;
  AtomicFile* file = nullptr;
  int writeErrno = 0;
  long refusedStatus = 0;
  bool sinkFailed = false;  // the progress sink threw; nothing may cross libcurl
  int64_t maxBody = 0;
  int64_t written = 0;  // decoded bytes so far
  bool tooLarge = false;
  TIdHTTPUtils* utils = nullptr;
  bool workBegun = false;
  curl_off_t lastCount = -1;

  void BeginWork() {
    if (workBegun) return;
    workBegun = true;
    curl_off_t length = -1;
    curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    utils->DoWorkBegin(length);
  }
};

size_t WriteBody(char* data, size_t size, size_t count, void* userData) {
  auto* state = static_cast<GetState*>(userData);
  long status = 0;
  curl_easy_getinfo(state->handle, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 400) {  // an error page is never written as the file
    state->refusedStatus = status;
    return 0;
  }
  try {
    state->BeginWork();
  } catch (...) {
    state->sinkFailed = true;
    return 0;
  }
  const size_t total = size * count;
  // Counted after decoding: a small compressed body cannot expand past the
  // limit (a gzip bomb).
  if (static_cast<int64_t>(total) > state->maxBody - state->written) {
    state->tooLarge = true;
    return 0;
  }
  state->written += static_cast<int64_t>(total);
  state->writeErrno = state->file->TryWrite(std::string_view(data, total));
  if (state->writeErrno != 0) return 0;
  return total;
}

int TransferInfo(void* userData, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto* state = static_cast<GetState*>(userData);
  if (state->workBegun && received != state->lastCount) {
    state->lastCount = received;
    try {
      state->utils->DoWork(received);
    } catch (...) {
      state->sinkFailed = true;
      return 1;  // abort the transfer
    }
  }
  return 0;
}

void SetCommonOptions(CURL* h, const std::string& url, char* errorBuffer) {
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // What was asked for over TLS is never fetched in the clear.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, IsHttps(url) ? "https" : "http,https");
  const std::string caFile = ReadSetting("Http", "HttpCAFile", "");
  if (!caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, caFile.c_str());
  curl_easy_setopt(h, CURLOPT_USERAGENT, "KovaSplit");
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, SettingSeconds("HttpConnectTimeout", 30));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, SettingSeconds("HttpLowSpeedLimit", 1));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, SettingSeconds("HttpLowSpeedTime", 60));
}

// The probe: HEAD, no redirect following, no decoding. Returns the announced
// length, or -1. Throws on a transport error or a status of 400 or more.
int64_t ProbeSize(CURL* h, const std::string& url, char* errorBuffer, int64_t maxBody) {
  curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  errorBuffer[0] = '\0';
  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (rc != CURLE_OK) throw Error("HTTP HEAD", RedactURL(url), CurlMessage(rc, errorBuffer));
  if (status >= 400) throw Error("HTTP HEAD", RedactURL(url), "HTTP status " + std::to_string(status));
  if (status >= 300) return -1;  // a redirect's own length is not the file's
  curl_off_t length = -1;
  curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length > maxBody) throw Error("HTTP HEAD", RedactURL(url), TooLargeText(maxBody));
  return length;
}

// Leaves the target as an empty file after a failed GET (never a half body).
// An empty sibling is renamed over it, so that a symbolic link planted under
// the target's name is replaced, never followed.
void EmptyTarget(const std::string& fileName) noexcept {
  try {
    AtomicFile empty(fileName, 0666, ModeRule::kLessUmask, FileSync::kNoFlush);
    empty.Commit();
  } catch (const std::exception&) {
    // the GET's own failure is what the caller reports
  }
}

// The body's temporary file: unless committed, removed on destruction and the
// target emptied, whatever path leaves the GET.
class PendingBody final {
 public:
  PendingBody(const std::string& target, unsigned mode)
      : file_(target, mode, ModeRule::kLessUmask, FileSync::kFlush) {}
  ~PendingBody() {
    if (!file_.Committed()) EmptyTarget(file_.Target());
  }
  PendingBody(const PendingBody&) = delete;
  PendingBody& operator=(const PendingBody&) = delete;

  AtomicFile& File() { return file_; }
  // Flushes the body to disk and renames it over the target.
  bool Commit() {
    try {
      file_.Commit();
      return true;
    } catch (const Error&) {
      return false;
    }
  }

 private:
  AtomicFile file_;
};

// Why a GET failed, for the caller's message (never the credentials).
std::string GetFailure(CURL* h, const std::string& url, CURLcode rc, long status, const GetState& state,
                       const char* errorBuffer) {
  const std::string what = "HTTP GET " + RedactURL(url) + ": ";
  if (state.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) return what + TooLargeText(state.maxBody);
  if (state.writeErrno != 0)
    return SystemError("Cannot write", "the downloaded file", state.writeErrno).what();
  if (state.sinkFailed) return what + "the progress display failed";
  if (state.refusedStatus >= 400 || status >= 400)
    return what + "HTTP status " + std::to_string(state.refusedStatus >= 400 ? state.refusedStatus : status);
  if (rc == CURLE_UNSUPPORTED_PROTOCOL && IsHttps(url)) {
    // The address refused is the one the transfer got to.
    char* next = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &next);
    if (!next || url == next) curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next);
    return what + "redirect to " + (next && url != next ? RedactURL(next) : std::string("another scheme")) +
           " refused (an https address is followed to https only)";
  }
  if (rc != CURLE_OK) return what + CurlMessage(rc, errorBuffer);
  return what + "the downloaded file cannot be written";
}

bool FetchBody(CURL* h, const std::string& url, const std::string& fileName, TIdHTTPUtils& utils,
               char* errorBuffer, int64_t maxBody, std::string* error) {
  CurlSlist headers(curl_slist_append(nullptr, "Content-Encoding: gzip"));
  curl_easy_setopt(h, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, kAcceptEncoding);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBody));

  unsigned mode = 0666;
  struct stat st {};
  if (::stat(fileName.c_str(), &st) == 0) mode = st.st_mode & 07777;
  std::optional<PendingBody> body;
  try {
    body.emplace(fileName, mode);
  } catch (const Error& e) {
    if (error) *error = e.what();
    EmptyTarget(fileName);
    return false;
  }

  GetState state;
  state.handle = h;
  state.file = &body->File();
  state.utils = &utils;
  state.maxBody = maxBody;
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &WriteBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &state);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &TransferInfo);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &state);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 512L * 1024);  // fewer, larger writes

  errorBuffer[0] = '\0';
  CURLcode rc = curl_easy_perform(h);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  const bool received = rc == CURLE_OK && status < 400 && state.refusedStatus == 0 && state.writeErrno == 0 &&
                        !state.sinkFailed && !state.tooLarge;
  if (received) state.BeginWork();  // an empty body: no write callback ran
  if (state.workBegun) utils.DoWorkEnd();
  if (received && body->Commit()) return true;
  if (error) *error = GetFailure(h, url, rc, status, state, errorBuffer);
  return false;
}

}  // namespace

std::string EncodeURL(const std::string& aURL) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(aURL.size());
  for (unsigned char c : aURL) {
    bool unsafe = c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' ||
                  c == '`' || c == '{' || c == '|' || c == '}';
    if (unsafe) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool DownloadHTTP(const std::string& aURL, const std::string& aFileName, const std::string& aUser,
                  const std::string& aPassword, IProgressSink* aProgress, std::string* aError) {
  if (aError) aError->clear();
  CurlGlobalInit();
  CurlEasy easy(curl_easy_init());
  if (!easy) throw Error("HTTP HEAD", RedactURL(aURL), "cannot create the HTTP client");
  CURL* h = easy.get();
  char errorBuffer[CURL_ERROR_SIZE] = {};
  const std::string url = EncodeURL(aURL);
  SetCommonOptions(h, url, errorBuffer);
  if (!IsBlank(aUser, kCWhitespace) || !IsBlank(aPassword, kCWhitespace)) {
    // Several schemes: libcurl first asks without credentials and answers the
    // server's challenge, so nothing is sent before the server asks.
    curl_easy_setopt(h, CURLOPT_USERNAME, aUser.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, aPassword.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_ANY));
  }

  const int64_t maxBody = MaxBody();
  const int64_t total = ProbeSize(h, url, errorBuffer, maxBody);

  TIdHTTPUtils utils(aProgress, total);
  try {
    return FetchBody(h, url, aFileName, utils, errorBuffer, maxBody, aError);
  } catch (const std::exception& e) {  // e.g. out of memory: the GET's errors are a false result
    if (aError) *aError = e.what();
    return false;
  }
}

bool DownloadHTTP(const std::string& aURL, const std::string& aFileName, IProgressSink* aProgress) {
  return DownloadHTTP(aURL, aFileName, std::string(), std::string(), aProgress);
}

bool TryDownloadHTTP(const std::string& aURL, const std::string& aFileName, std::string* aError) noexcept {
  try {
    return DownloadHTTP(aURL, aFileName, std::string(), std::string(), nullptr, aError);
  } catch (const std::exception& e) {
    if (aError) *aError = e.what();
    return false;
  } catch (...) {
    if (aError) *aError = "HTTP download failed";
    return false;
  }
}

}  // namespace kova
