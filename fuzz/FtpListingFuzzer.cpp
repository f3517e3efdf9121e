// Fuzz target: what the FTP server sends: the LIST answer (net/FtpListing.h)
// and the reply lines of the control connection (net/FtpReplies.h), with the
// scrubbing of texts that leave the client.
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "net/FtpListing.h"
#include "net/FtpReplies.h"

namespace {

bool HasControls(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

void CheckListing(std::string_view listing) {
  const std::vector<kova::FtpListingEntry> entries = kova::ParseFtpListing(listing);
  for (const kova::FtpListingEntry& entry : entries) {
    KOVA_FUZZ_CHECK(!entry.name.empty());
    KOVA_FUZZ_CHECK(entry.name.find('\n') == std::string::npos);
    KOVA_FUZZ_CHECK(listing.find(entry.name) != std::string_view::npos);
    if (entry.kind == kova::FtpEntryKind::kLink)
      KOVA_FUZZ_CHECK(entry.name.find(" -> ") == std::string::npos);
  }
  // Each line is read on its own, and only a line that says so is a folder.
  size_t next = 0, start = 0;
  while (start < listing.size()) {
    size_t end = listing.find('\n', start);
    end = end == std::string_view::npos ? listing.size() : end + 1;
    const std::string_view line = listing.substr(start, end - start);
    start = end;
    for (const kova::FtpListingEntry& entry : kova::ParseFtpListing(line)) {
      KOVA_FUZZ_CHECK(next < entries.size());
      KOVA_FUZZ_CHECK(entries[next].name == entry.name && entries[next].kind == entry.kind);
      ++next;
      if (entry.kind == kova::FtpEntryKind::kDirectory)
        KOVA_FUZZ_CHECK(line[0] == 'd' || line[0] == '+' || line.find("<DIR>") != std::string_view::npos);
    }
  }
  KOVA_FUZZ_CHECK(next == entries.size());
}

void CheckReplies(std::string_view text) {
  kova::FtpReplies replies;
  replies.StartTransfer();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    replies.AddLine(std::string(text.substr(start, end - start)));
    start = end;
    const int code = replies.LastCode();
    KOVA_FUZZ_CHECK(code == 0 || (code >= 100 && code <= 599));
    KOVA_FUZZ_CHECK(!HasControls(replies.LastText()));
  }
}

// A password found in a server's text never leaves the client.
void CheckSecret(std::string_view text) {
  if (text.empty()) return;
  const std::string secret(text.substr(0, 1 + static_cast<unsigned char>(text[0]) % 8));
  if (secret.find('*') != std::string::npos) return;  // the mask itself could spell it
  const std::string scrubbed = kova::WithoutSecret(std::string(text), secret);
  KOVA_FUZZ_CHECK(scrubbed.find(secret) == std::string::npos);
  KOVA_FUZZ_CHECK(!HasControls(kova::WithoutControls(scrubbed)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = kova::fuzz::AsText(data, size);
  CheckListing(text);
  CheckReplies(text);
  CheckSecret(text);
  return 0;
}
