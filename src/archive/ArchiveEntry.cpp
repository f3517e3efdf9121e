/*
 * Turns a file's metadata and name into the forms a 7z archive records: statx results become
 * Windows attributes and FILETIME ticks, and text passes between UTF-8 and UTF-16 units held in
 * wchar_t. ArchiveEntry::File fills in only the two names; DescribeFile has to run afterwards to
 * take size, attributes and times from diskPath, and it leaves the CRC fields alone. The text
 * conversions report no errors: malformed input becomes U+FFFD.
 */
#include "archive/ArchiveEntry.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/Error.h"
#include "platform/FilePath.h"

namespace kova::archive {
namespace {

// Decodes one UTF-8 sequence at s[i]; returns U+FFFD for an invalid one and
// advances i past what was read.
char32_t DecodeUtf8(const std::string& s, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char lead = byte(i++);
  if (lead < 0x80) return lead;
  int extra = 0;
  char32_t code = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, code = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, code = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, code = lead & 0x07, minimum = 0x10000;
  } else {
    return 0xFFFD;
  }
  for (int k = 0; k < extra; ++k) {
    // A byte that continues nothing is left unread, so it starts the next sequence: 0xC3 0x41
    // gives U+FFFD and then 'A'.
    if (i >= s.size() || (byte(i) & 0xC0) != 0x80) return 0xFFFD;
    code = (code << 6) | (byte(i++) & 0x3F);
  }
  // Overlong forms are refused here: 0xC0 0xAF decodes to 0x2F, below the minimum of 0x80.
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0xFFFD;
  return code;
}

// Windows attributes as 7-Zip builds them on Unix: archive, "Unix extension"
// flag, the mode in the high half, read-only when no write bit is set.
std::uint32_t AttributesOf(std::uint32_t mode) {
  // A regular file of mode 0644 (0x81A4) gives 0x81A48020.
  std::uint32_t attributes = 0x20 | 0x8000 | ((mode & 0xFFFF) << 16);
  if ((mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attributes |= 0x1;
  return attributes;
}

ArchiveTime TimeOf(const struct statx_timestamp& t) { return ToArchiveTime(t.tv_sec, t.tv_nsec); }

}  // namespace

std::wstring ToLibraryString(const std::string& utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    char32_t code = DecodeUtf8(utf8, i);
    // U+1F600 leaves 0xF600 after the subtraction, which splits into 0xD83D and 0xDE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (code >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (code & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(code));
    }
  }
  return out;
}

std::string FromLibraryString(const wchar_t* text) {
  std::string out;
  if (!text) return out;
  const auto append = [&out](char32_t code) {
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (code >> 18)));
      out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  };
  for (const wchar_t* p = text; *p; ++p) {
    const auto unit = static_cast<char32_t>(*p & 0xFFFF);
    // Reading p[1] stays inside the string because *p is not the terminator; a high surrogate at
    // the very end sees the zero there and counts as lone.
    if (unit >= 0xD800 && unit <= 0xDBFF && (p[1] & 0xFFFF) >= 0xDC00 && (p[1] & 0xFFFF) <= 0xDFFF) {
      append(0x10000 + ((unit - 0xD800) << 10) + ((static_cast<char32_t>(p[1]) & 0xFFFF) - 0xDC00));
      ++p;
    } else {
      append(unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
    }
  }
  return out;
}

ArchiveTime ToArchiveTime(std::int64_t seconds, std::uint32_t nanoseconds) {
  constexpr std::int64_t kEpochDifference = 11644473600;  // 1601-01-01 to 1970-01-01
  // The Unix epoch itself gives 116444736000000000; what is left below 100 ns is cut off.
  std::int64_t ticks = (seconds + kEpochDifference) * 10000000 + nanoseconds / 100;
  if (ticks < 0) ticks = 0;
  return {true, static_cast<std::uint64_t>(ticks)};
}

ArchiveEntry ArchiveEntry::File(const std::string& diskPath, const std::string& name) {
  ArchiveEntry entry;
  entry.diskPath = diskPath;
  entry.name = name;
  return entry;
}

ArchiveEntry ArchiveEntry::File(const std::string& diskPath) { return File(diskPath, FileNameOf(diskPath)); }

bool DescribeFile(ArchiveEntry& entry) {
  struct statx st {};
  // Without flags statx follows a symbolic link, so type, size and times are those of its target.
  if (::statx(AT_FDCWD, entry.diskPath.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
    if (errno == ENOENT) return false;
    throw SystemError("Cannot examine", entry.diskPath, errno);
  }
  if (!S_ISREG(st.stx_mode)) throw Error("Cannot pack", entry.diskPath, "not a regular file");
  entry.size = st.stx_size;
  entry.attributes = AttributesOf(st.stx_mode);
  entry.modified = TimeOf(st.stx_mtime);
  entry.accessed = TimeOf(st.stx_atime);
  // A cleared mask bit means that the file system gave no birth time, and stx_btime must not be
  // used then.
  entry.created = (st.stx_mask & STATX_BTIME) != 0 ? TimeOf(st.stx_btime) : ArchiveTime{};
  return true;
}

}  // namespace kova::archive
