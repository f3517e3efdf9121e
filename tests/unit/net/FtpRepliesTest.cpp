// The server replies kept for error texts, and the masking of the password.
#include "net/FtpReplies.h"

#include <gtest/gtest.h>

#include <vector>

namespace kova {
namespace {

struct ReplyCase {
  const char* label;
  std::vector<std::string> lines;
  int code;
  std::string text;
};

class FtpRepliesTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(FtpRepliesTest, KeepsTheLastCompleteReply) {
  FtpReplies replies;
  replies.AddLine("220 welcome\r\n");
  replies.StartTransfer();
  for (const auto& line : GetParam().lines) replies.AddLine(line);
  EXPECT_EQ(replies.LastCode(), GetParam().code);
  EXPECT_EQ(replies.LastText(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, FtpRepliesTest,
    ::testing::Values(
        ReplyCase{"NoneInThisTransfer", {}, 0, ""},
        ReplyCase{
            "Single", {"331 Password required\r\n", "530 Login incorrect.\r\n"}, 530, "530 Login incorrect."},
        ReplyCase{"MultiLine",
                  {"550-Cannot create the folder:\r\n", " it exists\r\n", "550 End\r\n"},
                  550,
                  "550-Cannot create the folder:  it exists 550 End"},
        // A line of another code inside a multi-line reply does not end it.
        ReplyCase{"MultiLineWithInnerCode",
                  {"530-First\r\n", "220 inner\r\n", "530 Last\r\n"},
                  530,
                  "530-First 220 inner 530 Last"},
        // libcurl's own header lines for a size request are no replies.
        ReplyCase{"PseudoHeadersIgnored",
                  {"213 1000\r\n", "Content-Length: 1000\r\n", "Accept-ranges: bytes\r\n"},
                  213,
                  "213 1000"},
        ReplyCase{"CodeAlone", {"421\r\n"}, 421, "421"},
        ReplyCase{"ControlCharactersMasked", {"550 bad\x1b[31m name\r\n"}, 550, "550 bad?[31m name"},
        ReplyCase{"NotACode", {"600 nothing\r\n", "55 short\r\n", "abc def\r\n"}, 0, ""}),
    [](const auto& info) { return std::string(info.param.label); });

// A reply is read up to 64 KiB, whether one line or many: beyond, the line
// is refused (the transfer then fails) and nothing of it is kept.
TEST(FtpRepliesTest, AReplyBeyondTheBoundIsRefused) {
  const std::string chunk(1000, 'x');
  FtpReplies replies;
  replies.StartTransfer();
  EXPECT_TRUE(replies.AddLine("220-" + chunk + "\r\n"));
  bool accepted = true;
  int lines = 0;
  while (accepted && lines < 200) {
    accepted = replies.AddLine(chunk + "\r\n");
    ++lines;
  }
  EXPECT_FALSE(accepted);
  EXPECT_EQ(lines, 65);  // 64 lines of 1001 bytes fit beside the first
  EXPECT_TRUE(replies.TooLarge());
  EXPECT_EQ(replies.LastCode(), 0);

  replies.StartTransfer();
  EXPECT_FALSE(replies.TooLarge());
  EXPECT_FALSE(replies.AddLine("550 " + std::string(FtpReplies::kMaxReplyBytes, 'y')));
  EXPECT_TRUE(replies.TooLarge());

  // Right at the bound is still a reply.
  replies.StartTransfer();
  const std::string whole = "550 " + std::string(FtpReplies::kMaxReplyBytes - 4, 'z');
  EXPECT_TRUE(replies.AddLine(whole + "\r\n"));
  EXPECT_EQ(replies.LastCode(), 550);
  EXPECT_EQ(replies.LastText(), whole);
}

TEST(FtpSecretTest, PasswordIsMaskedWherever) {
  EXPECT_EQ(WithoutSecret("530 user kova pw hunter2 refused hunter2", "hunter2"),
            "530 user kova pw ****** refused ******");
  EXPECT_EQ(WithoutSecret("nothing to hide", ""), "nothing to hide");
  // A password that contains the mask itself does not loop.
  EXPECT_EQ(WithoutSecret("x **** y", "**"), "x ************ y");
}

}  // namespace
}  // namespace kova
