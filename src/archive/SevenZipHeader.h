// The 7z container around the block packer's one folder, written as the 7z
// format lays it out (7-Zip's DOC/7zFormat.txt): the 32-byte signature
// header, the packed stream, then the header, here never compressed nor
// encrypted (so that the entries' names list without the password, as in
// the archives of the 7-Zip library).
//
// The folder is 7zAES over LZMA2: coder 0 is 7zAES (its input is the packed
// stream), coder 1 is LZMA2, bound to coder 0's output; the unpack sizes are
// the LZMA2 stream's length, then the total of the files. Of each entry the
// header records the name, size, CRC32 (files of size 0: none), attributes
// and the creation and modification times where defined. Every size and
// offset is a 64-bit number. Files of size 0 are "empty streams" outside
// the folder; the others are its substreams, in order, each with its CRC32.
//
// Threads: any; no shared state. Failures: none.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/ArchiveEntry.h"

namespace kova::archive {

struct SevenZipFolder {
  std::uint64_t packedSize = 0;  // the encrypted stream, a multiple of 16 bytes
  std::uint64_t lzma2Size = 0;   // the LZMA2 stream before padding and encryption
  std::vector<std::uint8_t> aesProperties;
  std::uint8_t lzma2Property = 0;  // the dictionary size byte
};

inline constexpr std::size_t kSignatureHeaderSize = 32;

// The header for `entries`; `folder` describes the packed stream that holds
// the non-empty entries (ignored when every entry is empty). No entries: no
// header (an empty text).
std::string SevenZipHeaderBytes(const std::vector<ArchiveEntry>& entries, const SevenZipFolder& folder);

// The signature header: the header starts `headerOffset` bytes after it.
std::array<std::uint8_t, kSignatureHeaderSize> SevenZipSignatureHeader(std::uint64_t headerOffset,
                                                                       const std::string& header);

}  // namespace kova::archive
