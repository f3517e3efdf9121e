/*
 * Turns the first 52 bytes of a Firebird database file into its shutdown mode, backup state,
 * forced-writes flag and creation stamp. ReadDatabaseHeader gathers the bytes and passes them with
 * their count to ParseDatabaseHeader, which checks size, page type, page size and structure
 * version before it decodes a state. The device and inode are added last, from the descriptor the
 * bytes came from. A refusal leaves as an exception, so a returned header has passed every check.
 */
#include "data/DatabaseHeader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/Error.h"
#include "platform/FileUtil.h"

namespace kova {
namespace {

// The stamp starts at byte 44 and takes 8 bytes: 44 + 8 = 52.
constexpr size_t kHeaderBytes = 52;  // through the creation time stamp
constexpr unsigned char kHeaderPageType = 1;
constexpr uint16_t kFirebirdOdsFlag = 0x8000;
constexpr uint16_t kForcedWrites = 0x2;
constexpr uint16_t kShutdownMask = 0x1080;
constexpr uint16_t kShutdownMulti = 0x0080;
constexpr uint16_t kShutdownFull = 0x1000;
constexpr uint16_t kShutdownSingle = 0x1080;
constexpr uint16_t kBackupMask = 0x0C00;
constexpr uint16_t kBackupStalled = 0x0400;
constexpr uint16_t kBackupMerge = 0x0800;

// Copies instead of casting because the buffer has no alignment guarantee; the caller must have
// checked that offset + 2 lies within it.
uint16_t ReadU16(const unsigned char* bytes, size_t offset) {
  uint16_t value = 0;
  std::memcpy(&value, bytes + offset, sizeof value);
  return value;
}

Error NotADatabase(const std::string& path, const std::string& why) {
  return Error("En-tête de base illisible", path, why);
}

}  // namespace

DatabaseHeader ParseDatabaseHeader(const std::string& path, const unsigned char* bytes, size_t size) {
  if (size < kHeaderBytes) throw NotADatabase(path, "fichier trop court");
  if (bytes[0] != kHeaderPageType) throw NotADatabase(path, "pas une base Firebird");
  const uint16_t pageSize = ReadU16(bytes, 16);
  const uint16_t ods = ReadU16(bytes, 18);
  const int odsMajor = ods & 0xFF;
  // A power of two shares no bit with its predecessor: 8192 & 8191 is 0, while 5000 & 4999 is not.
  if (pageSize < 1024 || (pageSize & (pageSize - 1)) != 0)
    throw NotADatabase(path, "taille de page " + std::to_string(pageSize));
  if ((ods & kFirebirdOdsFlag) == 0 || odsMajor < 12 || odsMajor > 13)
    throw NotADatabase(path, "version de structure " + std::to_string(odsMajor) + " inconnue");

  DatabaseHeader header;
  const uint16_t flags = ReadU16(bytes, 42);
  header.forcedWrites = (flags & kForcedWrites) != 0;
  // Both bits are compared together, since single is full and multi combined: flags 0x1082 give
  // single, with forced writes on.
  switch (flags & kShutdownMask) {
    case kShutdownSingle:
      header.shutdown = DatabaseShutdown::kSingle;
      break;
    case kShutdownFull:
      header.shutdown = DatabaseShutdown::kFull;
      break;
    case kShutdownMulti:
      header.shutdown = DatabaseShutdown::kMulti;
      break;
    default:
      header.shutdown = DatabaseShutdown::kOnline;
  }
  switch (flags & kBackupMask) {
    case 0:
      header.backup = DatabaseBackup::kNormal;
      break;
    case kBackupStalled:
      header.backup = DatabaseBackup::kStalled;
      break;
    default:  // merge, or both bits: a backup state that is not normal
      header.backup = DatabaseBackup::kMerge;
  }
  static_assert(kBackupMerge == 0x0800);
  char hex[17];
  // Each call writes two digits and a terminator that the next call overwrites; the last one lands
  // in hex[16].
  for (int i = 0; i < 8; ++i) std::snprintf(hex + 2 * i, 3, "%02x", bytes[44 + i]);
  header.creation = hex;
  return header;
}

DatabaseHeader ReadDatabaseHeader(const std::string& path) {
  // O_NONBLOCK keeps the open from hanging on a FIFO, which the S_ISREG test then refuses.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Valid()) throw SystemError("Cannot read", path, errno);
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) throw SystemError("Cannot read", path, errno);
  if (!S_ISREG(st.st_mode)) throw NotADatabase(path, "pas un fichier ordinaire");
  unsigned char bytes[kHeaderBytes];
  size_t got = 0;
  // A read may return fewer bytes than asked; at end of file the short count goes to the parser,
  // which refuses it.
  while (got < sizeof bytes) {
    const ssize_t n = ::pread(fd.Get(), bytes + got, sizeof bytes - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw SystemError("Cannot read", path, errno);
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  DatabaseHeader header = ParseDatabaseHeader(path, bytes, got);
  header.device = st.st_dev;
  header.inode = st.st_ino;
  return header;
}

std::string DescribeShutdown(DatabaseShutdown shutdown) {
  switch (shutdown) {
    case DatabaseShutdown::kOnline:
      return "en ligne";
    case DatabaseShutdown::kMulti:
      return "arrêt multi";
    case DatabaseShutdown::kSingle:
      return "arrêt single";
    case DatabaseShutdown::kFull:
      return "arrêt complet";
  }
  return "inconnu";
}

}  // namespace kova
