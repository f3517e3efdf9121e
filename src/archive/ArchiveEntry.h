// One entry of a 7z archive, whoever writes or lists it: the file it is
// packed from, its name in the archive, and what the archive records of it
// (size, Windows attributes, times, CRC32). Both packers describe the files
// they pack with DescribeFile; the checker lists an archive as entries.
// The 7-Zip library's strings, names and passwords are UTF-16 code units
// (ToLibraryString, FromLibraryString).
//
// Also the mode of every archive file written, by either packer:
// kArchiveFileMode.
//
// Threads: any; no shared state. Failures: DescribeFile throws kova::Error.
#pragma once

#include <cstdint>
#include <string>

namespace kova::archive {

// Mode of every archive written: it holds a whole store database, so no
// access for other accounts (less the umask, never more).
inline constexpr unsigned kArchiveFileMode = 0600;

// A Windows FILETIME: 100 ns ticks since 1601-01-01 UTC; `defined` is false
// when the time is not known (a file system without birth times).
struct ArchiveTime {
  bool defined = false;
  std::uint64_t ticks = 0;
};

// Unix seconds and nanoseconds as a FILETIME (times before 1601 give 0).
ArchiveTime ToArchiveTime(std::int64_t seconds, std::uint32_t nanoseconds);

struct ArchiveEntry {
  std::string diskPath;  // the file packed; empty in an archive's listing
  std::string name;      // in the archive, UTF-8: the file name, never a folder
  std::uint64_t size = 0;
  std::uint32_t attributes = 0;  // Windows attributes, the Unix mode in the high half
  ArchiveTime created;
  ArchiveTime accessed;
  ArchiveTime modified;
  bool hasCrc = false;
  std::uint32_t crc = 0;  // of the content (none for an empty file)

  // The file at `diskPath` under `name`, or under its own file name.
  static ArchiveEntry File(const std::string& diskPath, const std::string& name);
  static ArchiveEntry File(const std::string& diskPath);
};

// Fills `entry`'s size, attributes and times from its file on disk (the
// attributes as 7-Zip builds them on Unix). Returns false when the file does
// not exist; throws kova::Error when it cannot be examined or is no regular
// file.
bool DescribeFile(ArchiveEntry& entry);

// UTF-8 to UTF-16 code units held one per wchar_t, as the library expects
// them. Invalid UTF-8 bytes become U+FFFD.
std::wstring ToLibraryString(const std::string& utf8);
// The reverse: UTF-16 code units (zero-terminated; null gives "") to UTF-8.
// A lone surrogate becomes U+FFFD.
std::string FromLibraryString(const wchar_t* text);

}  // namespace kova::archive
