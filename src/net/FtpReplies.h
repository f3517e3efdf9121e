// The FTP server's replies as read on the control connection, so that a
// failure can be reported with the server's own words; and the scrubbing of
// texts that leave the FTP client. Pure logic, no I/O.
#pragma once

#include <cstddef>
#include <string>

namespace kova {

// Collects reply lines ("550 No such file.", multi-line "530-..." up to
// "530 ..."); other lines are ignored. A reply is read up to kMaxReplyBytes:
// a server that sends more is refused. Used by one thread at a time.
class FtpReplies {
 public:
  static constexpr size_t kMaxReplyBytes = 64 * 1024;

  // Forgets the last reply: a new transfer begins.
  void StartTransfer();
  // One line as received, with or without its CR LF. False, and the reply
  // is dropped, when the reply it belongs to grows beyond kMaxReplyBytes.
  bool AddLine(std::string line);
  // Whether a reply of this transfer was too large.
  bool TooLarge() const { return tooLarge_; }
  // Code of the last complete reply, 0 when none came in this transfer.
  int LastCode() const { return lastCode_; }
  // Its text, the lines of a multi-line reply joined by a blank.
  const std::string& LastText() const { return lastText_; }

 private:
  int lastCode_ = 0;
  std::string lastText_;
  int pendingCode_ = 0;  // a multi-line reply being read
  std::string pendingText_;
  bool tooLarge_ = false;
};

// `text` with every occurrence of `secret` (when not empty) masked.
std::string WithoutSecret(std::string text, const std::string& secret);
// `text` with control characters replaced by "?".
std::string WithoutControls(std::string text);

}  // namespace kova
