/*
 * Builds the two pieces of a 7z archive that frame the packed data: the header that lists the
 * streams and files, and the 32-byte signature header that points to it. Writer puts the header
 * together in a string, in the order the format fixes: the folder and its streams first, then the
 * files. The signature header needs the finished header bytes for their size and CRC, so it is
 * made last although it stands at the start of the archive.
 */
#include "archive/SevenZipHeader.h"

#include "archive/Digest.h"

namespace kova::archive {
namespace {

// Property ids of the 7z header.
enum : std::uint8_t {
  kEnd = 0x00,
  kHeader = 0x01,
  kMainStreamsInfo = 0x04,
  kFilesInfo = 0x05,
  kPackInfo = 0x06,
  kUnpackInfo = 0x07,
  kSubStreamsInfo = 0x08,
  kSize = 0x09,
  kCrc = 0x0A,
  kFolder = 0x0B,
  kCodersUnpackSize = 0x0C,
  kNumUnpackStream = 0x0D,
  kEmptyStream = 0x0E,
  kEmptyFile = 0x0F,
  kName = 0x11,
  kCTime = 0x12,
  kMTime = 0x14,
  kWinAttributes = 0x15,
};

const std::uint8_t kAesMethod[] = {0x06, 0xF1, 0x07, 0x01};
const std::uint8_t kLzma2Method = 0x21;

class Writer {
 public:
  void Byte(std::uint8_t b) { bytes_.push_back(static_cast<char>(b)); }
  void Bytes(const std::uint8_t* data, std::size_t size) {
    bytes_.append(reinterpret_cast<const char*>(data), size);
  }
  void Append(const std::string& other) { bytes_ += other; }
  void UInt32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) Byte(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void UInt64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) Byte(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  // 7z's variable-length number: the count of leading one bits of the first
  // byte says how many little-endian bytes follow; the first byte's other
  // bits hold the number's high part.
  void Number(std::uint64_t v) {
    // 300 does not fit 7 bits, so the first byte gets its top bit, and 300 >> 8 = 1 joins it:
    // 0x81, then 0x2C. From 2^56 on, the loop runs out with 0xFF and eight bytes follow.
    std::uint8_t first = 0;
    std::uint8_t mask = 0x80;
    int extra = 0;
    for (; extra < 8; ++extra) {
      if (v < (std::uint64_t{1} << (7 * (extra + 1)))) {
        first |= static_cast<std::uint8_t>(v >> (8 * extra));
        break;
      }
      first |= mask;
      mask >>= 1;
    }
    Byte(first);
    for (int i = 0; i < extra; ++i) Byte(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  // Bits, the first in the high bit of the first byte.
  void BitField(const std::vector<bool>& bits) {
    std::uint8_t current = 0;
    for (std::size_t i = 0; i < bits.size(); ++i) {
      if (bits[i]) current |= static_cast<std::uint8_t>(0x80 >> (i % 8));
      // The last byte is written even when partly filled, with zeros in its low bits: 1, 0, 1
      // gives 0xA0.
      if (i % 8 == 7 || i + 1 == bits.size()) {
        Byte(current);
        current = 0;
      }
    }
  }
  // A property of the files' part: id, size, data.
  void Property(std::uint8_t id, const Writer& data) {
    // The data come in a Writer of their own because their size has to be written before them.
    Byte(id);
    Number(data.bytes_.size());
    Append(data.bytes_);
  }
  const std::string& Text() const { return bytes_; }

 private:
  std::string bytes_;
};

// Describes one packed stream and one folder of two coders in the order of decoding: AES first,
// then LZMA2 on its output.
void WriteFolder(Writer& w, const SevenZipFolder& folder, std::uint64_t unpackedTotal) {
  w.Byte(kPackInfo);
  w.Number(0);  // the packed stream follows the signature header
  w.Number(1);
  w.Byte(kSize);
  w.Number(folder.packedSize);
  w.Byte(kEnd);

  w.Byte(kUnpackInfo);
  w.Byte(kFolder);
  w.Number(1);
  w.Byte(0);  // not external
  w.Number(2);
  w.Byte(static_cast<std::uint8_t>(sizeof kAesMethod | 0x20));  // id size, properties follow
  w.Bytes(kAesMethod, sizeof kAesMethod);
  w.Number(folder.aesProperties.size());
  w.Bytes(folder.aesProperties.data(), folder.aesProperties.size());
  w.Byte(1 | 0x20);
  w.Byte(kLzma2Method);
  w.Number(1);
  w.Byte(folder.lzma2Property);
  // The one bind pair: coder 1's input (in stream 1) takes coder 0's output
  // (out stream 0).
  w.Number(1);
  w.Number(0);
  w.Byte(kCodersUnpackSize);
  // Unpack sizes in coder order: AES yields the LZMA2 stream without its zero padding, LZMA2 the
  // files' data.
  w.Number(folder.lzma2Size);
  w.Number(unpackedTotal);
  w.Byte(kEnd);
}

void WriteSubStreams(Writer& w, const std::vector<const ArchiveEntry*>& streams) {
  w.Byte(kSubStreamsInfo);
  // One stream per folder is what a reader assumes, so count and sizes are then left out. The last
  // size is never written, as the reader subtracts the others from the folder's total: for 100, 50
  // and 30, 100 and 50 are written and 180 - 150 gives 30.
  if (streams.size() != 1) {
    w.Byte(kNumUnpackStream);
    w.Number(streams.size());
    w.Byte(kSize);
    for (std::size_t i = 0; i + 1 < streams.size(); ++i) w.Number(streams[i]->size);
  }
  w.Byte(kCrc);
  w.Byte(1);  // all defined
  for (const auto* s : streams) w.UInt32(s->crc);
  w.Byte(kEnd);
}

// With times in the first and third of three entries, this gives 0x00, the bits 0xA0, 0x00 and two
// times of 8 bytes.
Writer Times(const std::vector<ArchiveEntry>& entries, ArchiveTime ArchiveEntry::*field) {
  Writer w;
  std::vector<bool> defined;
  bool all = true;
  for (const auto& e : entries) {
    defined.push_back((e.*field).defined);
    all = all && (e.*field).defined;
  }
  w.Byte(all ? 1 : 0);
  if (!all) w.BitField(defined);
  w.Byte(0);  // not external
  for (const auto& e : entries)
    if ((e.*field).defined) w.UInt64((e.*field).ticks);
  return w;
}

void WriteFiles(Writer& w, const std::vector<ArchiveEntry>& entries) {
  w.Byte(kFilesInfo);
  w.Number(entries.size());
  std::vector<bool> empty;
  bool anyEmpty = false;
  for (const auto& e : entries) {
    // The same test as in SevenZipHeaderBytes: an entry marked empty here must have no size or CRC
    // among the streams, or the reader pairs files with the wrong data.
    empty.push_back(e.size == 0);
    anyEmpty = anyEmpty || e.size == 0;
  }
  if (anyEmpty) {
    Writer streams;
    streams.BitField(empty);
    w.Property(kEmptyStream, streams);
    // Every empty stream is an empty file, not a folder.
    Writer files;
    // One bit per empty stream, not per entry: sizes 5, 0, 7, 0 give 0x50 for kEmptyStream and
    // 0xC0 here.
    std::vector<bool> allFiles;
    for (bool e : empty)
      if (e) allFiles.push_back(true);
    files.BitField(allFiles);
    w.Property(kEmptyFile, files);
  }
  Writer names;
  names.Byte(0);  // not external
  for (const auto& e : entries) {
    for (wchar_t unit : ToLibraryString(e.name)) {
      names.Byte(static_cast<std::uint8_t>(unit & 0xFF));
      names.Byte(static_cast<std::uint8_t>((unit >> 8) & 0xFF));
    }
    names.Byte(0);
    names.Byte(0);
  }
  w.Property(kName, names);
  bool anyCreated = false, anyModified = false;
  for (const auto& e : entries) {
    anyCreated = anyCreated || e.created.defined;
    anyModified = anyModified || e.modified.defined;
  }
  if (anyCreated) w.Property(kCTime, Times(entries, &ArchiveEntry::created));
  if (anyModified) w.Property(kMTime, Times(entries, &ArchiveEntry::modified));
  Writer attributes;
  attributes.Byte(1);  // all defined
  attributes.Byte(0);  // not external
  for (const auto& e : entries) attributes.UInt32(e.attributes);
  w.Property(kWinAttributes, attributes);
  w.Byte(kEnd);
}

}  // namespace

std::string SevenZipHeaderBytes(const std::vector<ArchiveEntry>& entries, const SevenZipFolder& folder) {
  // An archive without entries has no header at all, as 7-Zip writes it.
  if (entries.empty()) return {};
  std::vector<const ArchiveEntry*> streams;
  std::uint64_t total = 0;
  for (const auto& e : entries) {
    if (e.size == 0) continue;
    streams.push_back(&e);
    total += e.size;
  }
  Writer w;
  w.Byte(kHeader);
  // With nothing but empty files there is no packed data to describe, and `folder` goes unread.
  if (!streams.empty()) {
    w.Byte(kMainStreamsInfo);
    WriteFolder(w, folder, total);
    WriteSubStreams(w, streams);
    w.Byte(kEnd);
  }
  WriteFiles(w, entries);
  w.Byte(kEnd);
  return w.Text();
}

std::array<std::uint8_t, kSignatureHeaderSize> SevenZipSignatureHeader(std::uint64_t headerOffset,
                                                                       const std::string& header) {
  std::array<std::uint8_t, kSignatureHeaderSize> s{0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C, 0x00, 0x04};
  const auto put = [&s](std::size_t at, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put(12, headerOffset, 8);
  put(20, header.size(), 8);
  put(28, Crc32(header.data(), header.size()), 4);
  // Written last: it covers the 20 bytes from 12 to 31, which hold the offset, size and CRC put in
  // above.
  put(8, Crc32(s.data() + 12, 20), 4);
  return s;
}

}  // namespace kova::archive
