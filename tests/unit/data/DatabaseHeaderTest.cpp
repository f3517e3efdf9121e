// The header page of a database file: shutdown mode, backup state and
// creation stamp from the flags, and anything that is not a Firebird 3-5
// header refused with the file's name.
#include "data/DatabaseHeader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/Error.h"

namespace kova {
namespace {

// Builds a page whose defaults the parser accepts, so a test changes just the field it is about.
// The numbers are copied in the machine's own byte order: type at byte 0, page size at 16, version
// at 18, flags at 42, creation stamp at 44 to 51.
std::vector<unsigned char> Header(uint16_t flags, uint16_t ods = 0x800C, unsigned char type = 1,
                                  uint16_t pageSize = 8192) {
  std::vector<unsigned char> page(8192, 0);
  page[0] = type;
  std::memcpy(&page[16], &pageSize, 2);
  std::memcpy(&page[18], &ods, 2);
  std::memcpy(&page[42], &flags, 2);
  const unsigned char created[8] = {0xcf, 0xef, 0, 0, 0x7a, 0x7c, 0x94, 0x0b};
  std::memcpy(&page[44], created, 8);
  return page;
}

TEST(DatabaseHeaderTest, FlagsGiveShutdownAndBackupState) {
  // Shutdown shows in the bits 0x1080 and backup in 0x0C00. 0x1092 is 0x1000 + 0x80 + 0x12, so
  // single; 0x1412 is 0x1000 + 0x400 + 0x12, so full and stalled at once.
  struct Case {
    uint16_t flags;
    DatabaseShutdown shutdown;
    DatabaseBackup backup;
  };
  // 0x12: forced writes and dialect 3, as a fresh database has them.
  const Case cases[] = {
      {0x0012, DatabaseShutdown::kOnline, DatabaseBackup::kNormal},
      {0x1012, DatabaseShutdown::kFull, DatabaseBackup::kNormal},
      {0x1092, DatabaseShutdown::kSingle, DatabaseBackup::kNormal},
      {0x0092, DatabaseShutdown::kMulti, DatabaseBackup::kNormal},
      {0x0412, DatabaseShutdown::kOnline, DatabaseBackup::kStalled},
      {0x0812, DatabaseShutdown::kOnline, DatabaseBackup::kMerge},
      {0x1412, DatabaseShutdown::kFull, DatabaseBackup::kStalled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    const auto page = Header(c.flags);
    const DatabaseHeader header = ParseDatabaseHeader("db.ib", page.data(), page.size());
    EXPECT_EQ(header.shutdown, c.shutdown);
    EXPECT_EQ(header.backup, c.backup);
    EXPECT_EQ(header.ShutDown(), c.shutdown != DatabaseShutdown::kOnline);
    // The stamp is the eight bytes in stored order, two lower-case hex digits each, with zero
    // bytes kept: cf, ef, 00, 00 and so on.
    EXPECT_EQ(header.creation, "cfef00007a7c940b");
  }
  // Forced writes: 0x2 ("gfix -write sync"), off in an "async" database.
  const auto sync = Header(0x0012);
  const auto async = Header(0x1090);
  EXPECT_TRUE(ParseDatabaseHeader("db.ib", sync.data(), sync.size()).forcedWrites);
  EXPECT_FALSE(ParseDatabaseHeader("db.ib", async.data(), async.size()).forcedWrites);
  // Firebird 4 and 5 write version 13.
  const auto ods13 = Header(0x1012, 0x800D);
  EXPECT_TRUE(ParseDatabaseHeader("db.ib", ods13.data(), ods13.size()).ShutDown());
}

TEST(DatabaseHeaderTest, WhatIsNoFirebirdHeaderIsRefused) {
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
  };
  // Forty bytes end before the flags at byte 42. 0x000C is version 12 without the bit 0x8000,
  // 0x800B is version 11 with it, and 5000 lies between the powers 4096 and 8192.
  const Case cases[] = {
      {"short file", std::vector<unsigned char>(40, 0)},
      {"another page type", Header(0x12, 0x800C, 5)},
      {"an InterBase version without the Firebird flag", Header(0x12, 0x000C)},
      {"an older Firebird", Header(0x12, 0x800B)},
      {"a page size that is no power of two", Header(0x12, 0x800C, 1, 5000)},
      {"text", std::vector<unsigned char>(100, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      ParseDatabaseHeader("/data/db.ib", c.bytes.data(), c.bytes.size());
      // Reached only if the parser returned. The failure is recorded without a throw, so the loop
      // goes on to the next case.
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find("/data/db.ib"), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(ReadDatabaseHeader("/nowhere/db.ib"), Error);
}

}  // namespace
}  // namespace kova
