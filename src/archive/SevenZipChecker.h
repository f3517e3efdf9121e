// Reading back, with the 7-Zip library (7z.so), what the block packer wrote
// in the 7z format itself: 7-Zip's own LZMA2 decoder checks each compressed
// block against the bytes it came from, and 7-Zip's own archive reader lists
// a finished archive and, when asked, test-extracts it. What 7-Zip reads here
// is what the stores' 7-Zip will read.
//
// Ownership: the checker owns the library (unloaded on destruction).
// Threads: CheckLzma2Block and NewBlockChecker may be called from several
// threads at once; a BlockChecker is used by one thread at a time; List and
// Test from one thread at a time.
// Failures: kova::Error saying what the library found; never the password.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/ArchiveEntry.h"

namespace kova::archive {

// One entry of an archive as the library lists it: its name, size and CRC
// (no file on disk, no times), and how it is stored.
struct ListedEntry : ArchiveEntry {
  bool isDir = false;
  bool encrypted = false;
  std::string method;  // as 7-Zip shows it, for example "LZMA2:22 7zAES:19"
};

struct SevenZipListing {
  std::vector<ListedEntry> entries;
  std::uint64_t physicalSize = 0;  // the bytes the library takes as the archive
  std::uint32_t errorFlags = 0;    // the library's archive error flags; 0: none
};

class SevenZipChecker final {
 public:
  // Loads the library as SevenZipWriter does (same errors).
  explicit SevenZipChecker(const std::string& libraryName);
  ~SevenZipChecker();
  SevenZipChecker(const SevenZipChecker&) = delete;
  SevenZipChecker& operator=(const SevenZipChecker&) = delete;

  // 7-Zip's LZMA2 decoder, kept for checking one block after another on one
  // thread (its memory is reused). Must not outlive the checker.
  class BlockChecker {
   public:
    virtual ~BlockChecker() = default;
    // Decodes `packed`, one raw LZMA2 stream ending with its end marker,
    // given the dictionary property byte `dictionaryProperty`; throws unless
    // it decodes, whole, to exactly `expected`.
    virtual void Check(const void* packed, std::size_t packedSize, std::uint8_t dictionaryProperty,
                       const void* expected, std::size_t expectedSize) = 0;
  };
  std::unique_ptr<BlockChecker> NewBlockChecker() const;

  // One block checked by a decoder made for it.
  void CheckLzma2Block(const void* packed, std::size_t packedSize, std::uint8_t dictionaryProperty,
                       const void* expected, std::size_t expectedSize) const;

  // Opens the archive without a password and lists it. Throws when the
  // library cannot open it as a 7z archive.
  SevenZipListing List(const std::string& archivePath) const;

  // Test-extracts every entry with `password` (contents decrypted,
  // decompressed and checked against their CRCs, nothing written). Throws
  // with the library's verdict on the first entry that fails (a wrong
  // password fails too).
  void Test(const std::string& archivePath, const std::string& password) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kova::archive
