// What a Firebird database file says of itself on its header page: whether it
// is shut down, whether it is under a backup lock, and what identifies it.
//
// The state is read from the file, not from an attachment: a database in
// full shutdown accepts none, and one whose forced shutdown is under way
// still accepts them until the shutdown lands (the server writes the
// shutdown mode to the header page when it takes effect). What the header
// says is therefore what the database is, except while a forced shutdown is
// still pending, which only waiting out its delay settles.
//
// The header page is page 0 of the file: a 16-byte page header (page type 1
// for a header page), then the page size, the on-disk structure's version
// (with the Firebird flag 0x8000; 12 for Firebird 3, 13 for Firebird 4 and
// 5), and at byte 42 the flags (forced writes 0x2, shutdown mode 0x1080,
// backup state 0xC00) and
// at byte 44 the creation time stamp. Fields are in the machine's byte order,
// as the server writes them.
//
// The file is outside input: a short file, another page type or an unknown
// version is refused with a kova::Error naming the file. Threads: any.
#pragma once

#include <sys/types.h>
#include <cstdint>
#include <string>

namespace kova {

enum class DatabaseShutdown { kOnline, kMulti, kSingle, kFull };
enum class DatabaseBackup { kNormal, kStalled, kMerge };

struct DatabaseHeader {
  DatabaseShutdown shutdown = DatabaseShutdown::kOnline;
  DatabaseBackup backup = DatabaseBackup::kNormal;
  bool forcedWrites = false;  // every page written through to the disk ("gfix -write sync")
  std::string creation;       // the creation time stamp, 16 hexadecimal digits
  dev_t device = 0;           // the file's device and inode
  ino_t inode = 0;

  bool ShutDown() const { return shutdown != DatabaseShutdown::kOnline; }
};

// Reads the header of the database file `path` (never through a symbolic
// link). Throws kova::Error when the file cannot be read or is not a
// Firebird database of a known version.
DatabaseHeader ReadDatabaseHeader(const std::string& path);

// Parses the first bytes of a database file (at least 52); throws
// kova::Error naming `path` when they are not a Firebird database header.
DatabaseHeader ParseDatabaseHeader(const std::string& path, const unsigned char* bytes, size_t size);

// "en ligne", "arrêt complet", ... for a status line or the log.
std::string DescribeShutdown(DatabaseShutdown shutdown);

}  // namespace kova
