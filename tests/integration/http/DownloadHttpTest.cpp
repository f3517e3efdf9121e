// DownloadHTTP and TryDownloadHTTP against a real HTTP server on loopback.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "net/uDownloadHTTP.h"
#include "platform/Error.h"
#include "support/HttpServer.h"
#include "support/RecordingProgressSink.h"
#include "support/ScopedEnv.h"
#include "support/TestCertificate.h"
#include "support/TestSupport.h"

namespace kova {
namespace {

using test::HttpServer;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Files in `dir` other than the expected ones (temporary siblings left over).
std::vector<std::string> Leftovers(const TempDir& dir, const std::vector<std::string>& expected) {
  std::vector<std::string> extra;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    std::string name = entry.path().filename().string();
    if (std::find(expected.begin(), expected.end(), name) == expected.end()) extra.push_back(name);
  }
  return extra;
}

std::string Compressible(size_t size) {
  std::string text;
  for (size_t i = 0; text.size() < size; ++i) text += "[GEN_" + std::to_string(i % 97) + "]\r\nDef=3\r\n";
  return text.substr(0, size);
}

class DownloadHttp : public ::testing::Test {
 protected:
  DownloadHttp() : server_(served_.Path()) {
    WriteFile(served_ / "recupbase.ini", kBody);
    WriteFile(served_ / "ten.bin", "0123456789");
    WriteFile(served_ / "a b.ini", "spaced");
    WriteFile(served_ / "big.txt", Compressible(300000));
  }

  static constexpr const char* kBody = "[GEN_A]\r\nDef=3\r\nMin=10\r\n";
  TempDir served_{"kovaserved"};
  TempDir local_{"kovalocal"};
  HttpServer server_;
};

TEST_F(DownloadHttp, ProbesThenFetchesIntoTheTarget) {
  test::RecordingProgressSink sink;
  const std::string target = local_ / "recupbase.ini";
  ASSERT_TRUE(DownloadHTTP(server_.Url("ten.bin"), target, &sink));
  EXPECT_EQ(ReadFile(target), "0123456789");
  EXPECT_TRUE(Leftovers(local_, {"recupbase.ini"}).empty());

  auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "HEAD");
  EXPECT_FALSE(requests[0].Has("accept-encoding"));
  EXPECT_FALSE(requests[0].Has("authorization"));
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].Header("accept-encoding"), "gzip,deflate");
  EXPECT_EQ(requests[1].Header("content-encoding"), "gzip");

  ASSERT_GE(sink.messages.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(sink.messages.begin(), sink.messages.begin() + 3),
            (std::vector<std::string>{"pos 0", "step 1", "range 0 10"}));
  EXPECT_EQ(sink.messages[sink.messages.size() - 2], "pos 10");  // the last work event
  EXPECT_EQ(sink.messages.back(), "pos 10");                     // the end
}

TEST_F(DownloadHttp, ReplacesAnExistingFileAndEncodesTheUrl) {
  const std::string target = local_ / "copy.ini";
  WriteFile(target, "an older and longer content");
  EXPECT_TRUE(TryDownloadHTTP(server_.Url("a b.ini"), target));
  EXPECT_EQ(ReadFile(target), "spaced");
  EXPECT_EQ(server_.Requests().back().path, "/a%20b.ini");
}

TEST_F(DownloadHttp, FailedProbeRaisesAndLeavesTheTargetAlone) {
  struct Case {
    std::string url;
    bool existing;
  };
  const std::vector<Case> cases = {
      {server_.Url("missing.ini"), false},
      {server_.Url("missing.ini"), true},
      {server_.Url("status/500"), true},
      {"http://127.0.0.1:1/recupbase.ini", true},  // nothing listens there
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    TempDir local("kovalocal");
    const std::string target = local / "recupbase.ini";
    if (c.existing) WriteFile(target, "kept");
    EXPECT_THROW(DownloadHTTP(c.url, target, nullptr), Error);
    EXPECT_FALSE(TryDownloadHTTP(c.url, target));
    if (c.existing)
      EXPECT_EQ(ReadFile(target), "kept");
    else
      EXPECT_FALSE(test::FileExists(target));
    EXPECT_TRUE(Leftovers(local, {"recupbase.ini"}).empty());
  }
  for (const auto& request : server_.Requests()) EXPECT_EQ(request.method, "HEAD");
}

TEST_F(DownloadHttp, FailedTransferLeavesAnEmptyTarget) {
  for (const std::string path : {"getfail/500/recupbase.ini", "getfail/404/recupbase.ini", "drop/big.txt"}) {
    SCOPED_TRACE(path);
    const std::string target = local_ / "recupbase.ini";
    WriteFile(target, "older content");
    EXPECT_FALSE(DownloadHTTP(server_.Url(path), target, nullptr));
    EXPECT_TRUE(test::FileExists(target));
    EXPECT_EQ(ReadFile(target), "");  // neither the old content, nor a half body, nor the error page
    EXPECT_TRUE(Leftovers(local_, {"recupbase.ini"}).empty());
  }
}

// A link planted under the target's name (the temporary folder is shared) is
// replaced, and the file it points to is never written.
TEST_F(DownloadHttp, LinkAtTheTargetIsReplacedNotFollowed) {
  const std::string victim = local_ / "victim";
  const std::string target = local_ / "recupbase.ini";
  for (const std::string path : {"recupbase.ini", "getfail/500/recupbase.ini"}) {
    SCOPED_TRACE(path);
    WriteFile(victim, "precious");
    std::filesystem::remove(target);
    std::filesystem::create_symlink(victim, target);
    EXPECT_EQ(TryDownloadHTTP(server_.Url(path), target), path == "recupbase.ini");
    EXPECT_EQ(ReadFile(victim), "precious");
    EXPECT_FALSE(std::filesystem::is_symlink(target));
    EXPECT_EQ(ReadFile(target), path == "recupbase.ini" ? kBody : "");
  }
}

TEST_F(DownloadHttp, TargetThatCannotBeWrittenGivesFalse) {
  EXPECT_FALSE(TryDownloadHTTP(server_.Url("recupbase.ini"), local_ / "no/such/folder/recupbase.ini"));
}

TEST_F(DownloadHttp, DecodesCompressedBodies) {
  for (const std::string kind : {"gzip", "deflate"}) {
    SCOPED_TRACE(kind);
    const std::string target = local_ / (kind + ".txt");
    ASSERT_TRUE(TryDownloadHTTP(server_.Url(kind + "/big.txt"), target));
    EXPECT_EQ(ReadFile(target), ReadFile(served_ / "big.txt"));
  }
}

TEST_F(DownloadHttp, FollowsUpToFifteenRedirects) {
  const std::string target = local_ / "recupbase.ini";
  ASSERT_TRUE(TryDownloadHTTP(server_.Url("redirect/15/recupbase.ini"), target));
  EXPECT_EQ(ReadFile(target), kBody);
  auto requests = server_.Requests();
  EXPECT_EQ(requests.front().method, "HEAD");
  EXPECT_EQ(requests.size(), 17u);  // the probe, 15 redirected GETs and the final one
  EXPECT_EQ(requests.back().path, "/redirect/0/recupbase.ini");

  EXPECT_FALSE(TryDownloadHTTP(server_.Url("redirect/16/recupbase.ini"), target));
  EXPECT_EQ(ReadFile(target), "");
}

TEST_F(DownloadHttp, BodyWithoutLengthSwitchesToMarquee) {
  test::RecordingProgressSink sink;
  const std::string target = local_ / "big.txt";
  ASSERT_TRUE(DownloadHTTP(server_.Url("nolength/big.txt"), target, &sink));
  EXPECT_EQ(ReadFile(target), ReadFile(served_ / "big.txt"));
  EXPECT_EQ(sink.messages, (std::vector<std::string>{"marquee 1 0"}));
}

TEST_F(DownloadHttp, CredentialsAnswerTheChallengeOnly) {
  struct Case {
    const char* path;
    const char* user;
    const char* password;
    bool ok;
  };
  const Case cases[] = {
      {"auth/kova/s3cret/ten.bin", "kova", "s3cret", true},
      {"auth/kova//ten.bin", "kova", "", true},  // a user with an empty password still logs in
      {"auth/kova/s3cret/ten.bin", "kova", "wrong", false},
      {"auth/ /x/ten.bin", " ", "  ", false},  // blanks only: no credentials at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    HttpServer server(served_.Path());
    const std::string target = local_ / "auth.bin";
    bool ok = false;
    try {
      ok = DownloadHTTP(server.Url(c.path), target, c.user, c.password, nullptr);
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()).find(c.password[0] ? c.password : "\x01"), std::string::npos);
    }
    EXPECT_EQ(ok, c.ok);
    auto requests = server.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_FALSE(requests[0].Has("authorization"));  // never sent before the server asks
    bool anyAuthorization = false;
    for (const auto& r : requests) anyAuthorization |= r.Has("authorization");
    EXPECT_EQ(anyAuthorization, std::string(c.user) != " ");
  }
}

// A peer that stops sending ends the transfer instead of hanging the run.
TEST_F(DownloadHttp, StalledPeerEndsTheTransfer) {
  test::ScopedEnv lowSpeedTime("KOVASPLIT_HTTPLOWSPEEDTIME", "2");
  const std::string target = local_ / "recupbase.ini";
  EXPECT_FALSE(TryDownloadHTTP(server_.Url("hang/recupbase.ini"), target));
  EXPECT_EQ(ReadFile(target), "");
  EXPECT_THROW(DownloadHTTP(server_.Url("hanghead/recupbase.ini"), local_ / "other.ini", nullptr), Error);
  EXPECT_FALSE(test::FileExists(local_ / "other.ini"));
}

// Bodies are refused beyond the setting Http/MaxBody, counted once decoded:
// a length announced beyond it fails the probe (the target is not touched);
// a body that grows beyond it, without a length or as a small gzip body that
// expands (a gzip bomb, here with the default limit of 16 MiB), fails the GET
// and leaves the target empty. The error names the limit.
TEST_F(DownloadHttp, BodiesBeyondTheLimitAreRefused) {
  struct Case {
    const char* path;
    const char* maxBody;  // nullptr: the default
    bool probeRefuses;
  };
  const Case cases[] = {
      {"big.txt", "100000", true},
      {"nolength/big.txt", "100000", false},
      {"gzip/big.txt", "100000", false},
      {"bomb/67108864", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    test::ScopedEnv maxBody("KOVASPLIT_MAXBODY",
                            c.maxBody ? std::optional<std::string>(c.maxBody) : std::nullopt);
    const std::string target = local_ / "recupbase.ini";
    WriteFile(target, "older content");
    std::string error;
    EXPECT_FALSE(TryDownloadHTTP(server_.Url(c.path), target, &error));
    maxBody.Restore();
    EXPECT_NE(error.find(std::string("larger than ") + (c.maxBody ? c.maxBody : "16777216") +
                         " bytes once decoded (setting Http/MaxBody)"),
              std::string::npos)
        << error;
    EXPECT_EQ(ReadFile(target), c.probeRefuses ? "older content" : "");
    EXPECT_TRUE(Leftovers(local_, {"recupbase.ini"}).empty());
  }
  // Under the limit, the same bodies come whole.
  test::ScopedEnv maxBody("KOVASPLIT_MAXBODY", "300000");
  for (const std::string path : {"big.txt", "nolength/big.txt", "gzip/big.txt"}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(TryDownloadHTTP(server_.Url(path), local_ / "whole.txt"));
    EXPECT_EQ(ReadFile(local_ / "whole.txt"), ReadFile(served_ / "big.txt"));
  }
}

// An https address is followed to https addresses only: a redirect to http is
// refused before anything is asked of the http server, and said so. The
// server's certificate is checked against the setting HttpCAFile.
TEST_F(DownloadHttp, HttpsIsNeverRedirectedToHttp) {
  test::TestCertificate certificate;
  HttpServer secure(served_.Path(), certificate.CertificateFile(), certificate.KeyFile());
  const std::string target = local_ / "recupbase.ini";
  std::string error;

  // Nothing vouches for the certificate: refused.
  EXPECT_FALSE(TryDownloadHTTP(secure.Url("recupbase.ini"), target, &error));
  EXPECT_NE(error.find("certificate"), std::string::npos) << error;

  test::ScopedEnv caFile("KOVASPLIT_HTTPCAFILE", certificate.CertificateFile());
  EXPECT_TRUE(TryDownloadHTTP(secure.Url("redirect/2/recupbase.ini"), target, &error)) << error;
  EXPECT_EQ(ReadFile(target), kBody);

  const size_t plainRequests = server_.Requests().size();
  const std::string toPlain = secure.Url("location/" + server_.Url("recupbase.ini"));
  EXPECT_FALSE(TryDownloadHTTP(toPlain, target, &error));
  caFile.Restore();
  EXPECT_NE(error.find("redirect to " + server_.Url("recupbase.ini") + " refused"), std::string::npos)
      << error;
  EXPECT_EQ(ReadFile(target), "");
  EXPECT_EQ(server_.Requests().size(), plainRequests) << "the http server was asked";

  // An http address may still be redirected (to http or https).
  EXPECT_TRUE(TryDownloadHTTP(server_.Url("location/" + server_.Url("ten.bin")), target, &error)) << error;
  EXPECT_EQ(ReadFile(target), "0123456789");
}

}  // namespace
}  // namespace kova
