// The 7zAES coder of the 7z format, as 7-Zip writes it: AES-256 in CBC mode
// without padding (the data are zero-padded to a multiple of 16 bytes), no
// salt, a random 16-byte initialisation vector per archive, and the key
// derived from the password by SHA-256 over 2^19 rounds of (password in
// UTF-16LE, 8-byte little-endian round counter). OpenSSL does the
// cryptography.
//
// Ownership: an AesKey wipes its bytes on destruction. An AesCbcEncryptor
// holds OpenSSL's cipher state. Threads: one thread at a time per object.
// Failures: kova::Error (OpenSSL failing); never the password or the key.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kova::archive {

inline constexpr int kAesCyclesPower = 19;  // 2^19 rounds, what 7-Zip uses

class AesKey final {
 public:
  // Derives the key from `password` (UTF-8); takes about 0.1 s. A password
  // that is not UTF-8 throws: 7-Zip would read its bytes as U+FFFD, and
  // different passwords would give one key.
  explicit AesKey(const std::string& password);
  ~AesKey();
  AesKey(const AesKey&) = delete;
  AesKey& operator=(const AesKey&) = delete;
  const std::uint8_t* Data() const { return bytes_.data(); }

 private:
  std::array<std::uint8_t, 32> bytes_{};
};

using AesIv = std::array<std::uint8_t, 16>;

// A fresh random initialisation vector.
AesIv RandomAesIv();
// The coder properties of 7zAES in the folder: cycles power with the "IV
// follows" flag, the sizes byte, then the IV.
std::vector<std::uint8_t> AesCoderProperties(const AesIv& iv);

// Encrypts a stream given in pieces of any size.
class AesCbcEncryptor final {
 public:
  AesCbcEncryptor(const AesKey& key, const AesIv& iv);
  ~AesCbcEncryptor();
  AesCbcEncryptor(const AesCbcEncryptor&) = delete;
  AesCbcEncryptor& operator=(const AesCbcEncryptor&) = delete;

  // Encrypts `size` bytes; `out` receives the whole blocks ready so far (its
  // content replaced).
  void Update(const void* data, std::size_t size, std::vector<std::uint8_t>& out);
  // Pads what is left with zeros to a whole block and encrypts it into `out`.
  void Finish(std::vector<std::uint8_t>& out);
  // The plain bytes given so far (without the padding).
  std::uint64_t PlainSize() const { return plainSize_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::uint64_t plainSize_ = 0;
};

}  // namespace kova::archive
