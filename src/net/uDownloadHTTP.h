// Downloading one file over HTTP(S), optionally driving a progress sink.
//
// DownloadHTTP first probes the size with a HEAD request (no redirect
// following, no content decoding), then fetches the body with a GET that
// decodes gzip/deflate and follows up to 15 redirects. The body goes to a
// temporary sibling of the target, which is renamed over the target once the
// body is complete, so the target never holds a half body: after a completed
// GET it holds the body, after a failed GET it is an empty file (an earlier
// content is gone either way), and after a failed probe it is untouched.
//
// Credentials are given only when the user name or the password is not blank;
// they are sent only in answer to the server's challenge (any scheme the
// server offers) and never to another host on a redirect. Only http and https
// are used; an https address is followed to https addresses only, so what was
// asked for over TLS never comes in the clear. The server's certificate is
// checked against the system's store, or the CA file of the setting
// "HttpCAFile" (section "Http") when it is set.
//
// A body is refused beyond "MaxBody" bytes (section "Http", default 16 MiB),
// counted after gzip/deflate decoding: a length announced by the probe beyond
// it fails the probe, a body that grows beyond it fails the GET.
//
// Time limits (settings, section "Http", each overridable by the environment
// variable KOVASPLIT_<KEY>): "HttpConnectTimeout" seconds to connect (default
// 30); the transfer is abandoned when fewer than "HttpLowSpeedLimit" bytes per
// second (default 1) arrive during "HttpLowSpeedTime" seconds (default 60).
// A peer that stops answering therefore ends the download, never hangs it.
//
// Threads: runs on the caller's thread and blocks it until the transfer ends;
// the progress sink is called on that thread. Independent calls may run on
// several threads at once.
#pragma once

#include <cstdint>
#include <string>

#include "net/ProgressSink.h"

namespace kova {

// Turns the transfer's work events into progress-bar messages. Byte counts
// are divided by a factor (a power of ten) so that the total fits the bar's
// 32-bit range. Without a sink every event does nothing.
class TIdHTTPUtils {
 public:
  // `Progress` is not owned and may be null; `FileSize` is the probed total
  // in bytes, or -1 when unknown.
  TIdHTTPUtils(IProgressSink* Progress, int64_t FileSize);

  // Work begins; `AWorkCountMax` is the total announced by the response, or
  // 0 or less when it announces none (the probed total is then kept).
  void DoWorkBegin(int64_t AWorkCountMax);
  // `AWorkCount` bytes have arrived so far.
  void DoWork(int64_t AWorkCount);
  void DoWorkEnd();

  int64_t FileSize() const { return FFileSize; }
  int64_t Facteur() const { return FFacteur; }

 private:
  IProgressSink* FProgress;
  int64_t FFileSize;
  int64_t FFacteur = 1;
};

// Downloads `aURL` into `aFileName`. Returns true when the whole body was
// received into the target file, false when the GET failed (the target is
// then an empty file, and `aError`, when given, says why). Throws kova::Error
// when the probe fails (no connection, a status of 400 or more, an announced
// length beyond MaxBody); the target is then not touched. A redirect answer
// to the probe is not an error (the total is then unknown and the GET follows
// the redirect). Error texts never hold the credentials.
bool DownloadHTTP(const std::string& aURL, const std::string& aFileName, const std::string& aUser,
                  const std::string& aPassword, IProgressSink* aProgress, std::string* aError = nullptr);
bool DownloadHTTP(const std::string& aURL, const std::string& aFileName, IProgressSink* aProgress);

// DownloadHTTP without credentials and without progress; every error gives
// false, and its text goes to `aError` when given. Never throws.
bool TryDownloadHTTP(const std::string& aURL, const std::string& aFileName,
                     std::string* aError = nullptr) noexcept;

// `aURL` with the bytes that may not stand in a URL (controls, blanks,
// non-ASCII, and " < > \ ^ ` { | }) written as %XX; everything else, "%"
// included, is kept, so an already encoded URL is not encoded twice.
std::string EncodeURL(const std::string& aURL);

}  // namespace kova
