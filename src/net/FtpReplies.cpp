/*
 * Assembles control-connection lines into replies and scrubs texts for messages. While
 * pendingCode_ is nonzero, AddLine appends to the open multi-line reply; only a finished reply
 * reaches lastCode_ and lastText_. StartTransfer separates transfers, so that an earlier reply is
 * not reported for a later one.
 */
#include "net/FtpReplies.h"

namespace kova {
namespace {

// The code of a reply line "ddd text" / "ddd-text" / "ddd", or 0.
int ReplyCode(const std::string& line, char* separator) {
  if (line.size() < 3) return 0;
  for (int i = 0; i < 3; ++i)
    if (line[i] < '0' || line[i] > '9') return 0;
  if (line[0] < '1' || line[0] > '5') return 0;
  *separator = line.size() > 3 ? line[3] : ' ';
  if (*separator != ' ' && *separator != '-') return 0;
  return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

}  // namespace

void FtpReplies::StartTransfer() {
  lastCode_ = 0;
  lastText_.clear();
  // A half-read reply left open would swallow the next transfer's lines.
  pendingCode_ = 0;
  pendingText_.clear();
  tooLarge_ = false;
}

bool FtpReplies::AddLine(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  char separator = ' ';
  const int code = ReplyCode(line, &separator);
  if (pendingCode_ != 0) {
    // The 1 is the joining blank: 65000 bytes held plus a line of 535 make 65536 and pass; 536
    // fail.
    if (pendingText_.size() + 1 + line.size() > kMaxReplyBytes) {
      tooLarge_ = true;
      pendingCode_ = 0;
      pendingText_.clear();
      pendingText_.shrink_to_fit();
      return false;
    }
    pendingText_ += ' ';
    pendingText_ += line;
    // Another code, or the same one with "-", is just text inside the reply.
    if (code == pendingCode_ && separator == ' ') {
      lastCode_ = pendingCode_;
      lastText_ = WithoutControls(pendingText_);
      pendingCode_ = 0;
      pendingText_.clear();
    }
    return true;
  }
  if (code == 0) return true;
  if (line.size() > kMaxReplyBytes) {
    tooLarge_ = true;
    return false;
  }
  if (separator == '-') {
    pendingCode_ = code;
    pendingText_ = line;
    return true;
  }
  lastCode_ = code;
  lastText_ = WithoutControls(line);
  return true;
}

std::string WithoutSecret(std::string text, const std::string& secret) {
  if (secret.empty()) return text;
  static const std::string kMask = "******";
  // Resuming past the mask keeps a secret such as "*" from matching its own replacement forever.
  for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kMask.size()))
    text.replace(at, secret.size(), kMask);
  return text;
}

std::string WithoutControls(std::string text) {
  // Without the unsigned cast, bytes from 0x80 up (UTF-8) would be negative where char is signed,
  // and be replaced.
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return text;
}

}  // namespace kova
