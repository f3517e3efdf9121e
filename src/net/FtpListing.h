// Parsing of an FTP LIST answer (RFC 959 leaves its format to the server).
// Dialects understood:
// - Unix "ls -l" lines, with or without the group column, numeric or named
//   owners, ACL marks after the permissions, dates as "Mon DD HH:MM",
//   "Mon DD YYYY" or "YYYY-MM-DD HH:MM", symbolic links "name -> target";
// - DOS / IIS lines: "MM-DD-YY  HH:MMAM  <DIR>  name" or with a size;
// - EPLF lines: "+facts,...\tname" ("/" marks a folder).
// "total N" lines, blank lines and lines of no known form are skipped, so an
// unknown entry never passes for a folder. Pure logic, no I/O.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kova {

enum class FtpEntryKind { kFile, kDirectory, kLink, kOther };

struct FtpListingEntry {
  std::string name;
  FtpEntryKind kind = FtpEntryKind::kOther;
  // The size in bytes the line gives (the size column, EPLF's "s" fact);
  // -1 when it gives none or one too large to hold.
  int64_t size = -1;
};

// The entries of a listing, in the order listed (CR LF or LF line ends).
std::vector<FtpListingEntry> ParseFtpListing(std::string_view listing);

}  // namespace kova
