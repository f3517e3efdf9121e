/*
 * Stateless checksum helpers over zlib and OpenSSL for data held in memory.
 */
#include "archive/Digest.h"

#include <openssl/evp.h>
#include <zlib.h>

#include "platform/Error.h"

namespace kova::archive {

std::uint32_t Crc32(const void* data, std::size_t size, std::uint32_t crc) {
  // crc32_z takes a size_t length, where crc32 would cut it to 32 bits.
  return static_cast<std::uint32_t>(::crc32_z(crc, static_cast<const Bytef*>(data), size));
}

// Sizes past 4 GiB: a database can be larger.
static_assert(sizeof(z_off_t) == 8, "zlib's offsets must be 64-bit");

// For "ab" followed by "c", lengthB is 1: the length of the second part, not the total.
std::uint32_t Crc32Combine(std::uint32_t crcA, std::uint32_t crcB, std::uint64_t lengthB) {
  return static_cast<std::uint32_t>(::crc32_combine(crcA, crcB, static_cast<z_off_t>(lengthB)));
}

Sha256Digest Sha256(const void* data, std::size_t size) {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (::EVP_Digest(data, size, digest.data(), &length, ::EVP_sha256(), nullptr) != 1 ||
      length != digest.size())
    throw Error("SHA-256 failed");
  return digest;
}

}  // namespace kova::archive
