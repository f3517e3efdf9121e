// Packing one store's files into an encrypted 7z archive built from LZMA2
// blocks, the same kind of archive the 7-Zip library writes at level 3
// (one solid folder, 7zAES over LZMA2, headers in the clear).
//
// The files are cut into blocks of the cache's block size. A block of the
// first file (the store database) whose SHA-256 is that of the cache's block
// at the same place is taken from the cache as it is; a block of it that
// the store changed is laid out from the cache's sub-blocks of that block
// (BlockCache::SubBlocksOf), only those holding a changed page compressed
// anew; every other block (a tail the working copy does not have, the
// information file, a changed block the cache cannot cut) is compressed anew
// on all cores. Whatever is compressed is checked by 7-Zip's decoder. The
// blocks, each an independent LZMA2 stream, are laid end to end into one
// LZMA2 stream, encrypted and written in order (the writing on a thread of
// its own, beside the encryption of the next bytes); each file's CRC32 is
// combined from its blocks'. The archive is written under a temporary name;
// before it is renamed to its final name the 7-Zip library lists it (names,
// sizes, CRCs, encryption, methods, the archive's size) and, when asked,
// test-extracts it with the password: 7-Zip then decrypts the AES layer,
// decodes the joined blocks and checks every file's CRC, which the listing
// alone does not. A failed check leaves nothing.
//
// Files: a file missing when packing starts is an error, as for the library
// (no archive goes out without one of its files); an empty file is stored
// as an empty entry.
//
// Ownership: the packer holds the key derived from the password (wiped on
// destruction) and, until ForgetPassword, the password itself for the tests
// (wiped then, or on destruction). The compressor and the checker must
// outlive it. Threads: one Pack at a time; it runs on the compressor's
// workers and a writing thread of its own, all ended when it returns.
// Failures: kova::Error; BlockCacheError when the cache itself cannot be
// read or is damaged (the caller should stop using it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/ArchiveEntry.h"
#include "archive/BlockCache.h"
#include "platform/AtomicFile.h"

namespace kova::archive {

class BlockCompressor;
class SevenZipChecker;

struct BlockPackResult {
  std::size_t entries = 0;
  std::size_t firstFileBlocks = 0;      // blocks of the first file
  std::size_t recompressedBlocks = 0;   // of those, compressed anew, in whole or in part
  std::uint64_t recompressedBytes = 0;  // of their data, compressed anew
  std::size_t provenBlocks = 0;         // of those, taken as on the same disk blocks, unread
  std::uint64_t archiveSize = 0;
};

class BlockPacker final {
 public:
  BlockPacker(BlockCompressor& compressor, const SevenZipChecker& checker, const std::string& password);
  ~BlockPacker();
  BlockPacker(const BlockPacker&) = delete;
  BlockPacker& operator=(const BlockPacker&) = delete;

  // Packs `files` (their file on disk and name in the archive; DescribeFile
  // fills in the rest) into `archivePath` (replaced), mode kArchiveFileMode. `cache` may be null (every
  // block compressed, in blocks of `blockSize`); with a cache, its block
  // size is used. `testExtract`: the library test-extracts the archive too
  // (an error once the password is forgotten). `sync`: whether the archive
  // is forced to the disk before it takes its name (kNoFlush: the caller
  // does it before the archive takes its final place).
  BlockPackResult Pack(const std::vector<ArchiveEntry>& files, const std::string& archivePath,
                       const BlockCache* cache, std::uint32_t blockSize, bool testExtract,
                       FileSync sync = FileSync::kFlush);
  // Wipes the password: no archive will be test-extracted any more (the
  // key stays, the archives are still encrypted).
  void ForgetPassword();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kova::archive
