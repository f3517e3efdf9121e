// Checksums of the block packer: CRC32 (zlib), as the 7z format stores it for
// each file, combined from the blocks' CRCs without reading the data again;
// SHA-256 (OpenSSL), by which a store database's blocks are recognised as
// those of the working copy.
//
// Threads: any; no shared state. Failures: none (OpenSSL failing to hash
// throws kova::Error).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kova::archive {

using Sha256Digest = std::array<std::uint8_t, 32>;

// CRC32 of `size` bytes, continuing from `crc` (0 to start).
std::uint32_t Crc32(const void* data, std::size_t size, std::uint32_t crc = 0);
// The CRC32 of A followed by B, from the CRC32 of A, that of B and B's length.
std::uint32_t Crc32Combine(std::uint32_t crcA, std::uint32_t crcB, std::uint64_t lengthB);

Sha256Digest Sha256(const void* data, std::size_t size);

}  // namespace kova::archive
