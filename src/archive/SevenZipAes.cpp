/*
 * Derives an AES-256 key from a password and encrypts a stream of pieces with it through OpenSSL.
 * One AesKey and one IV start an AesCbcEncryptor; Update is then called for the pieces in order,
 * and Finish once at the end, since it closes the cipher. AesCoderProperties must get the same IV
 * as the encryptor, or the reader decrypts the first block wrongly.
 */
#include "archive/SevenZipAes.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <string.h>

#include <algorithm>

#include "archive/ArchiveEntry.h"
#include "platform/CodePage.h"
#include "platform/Error.h"

namespace kova::archive {

AesKey::AesKey(const std::string& password) {
  if (!IsUtf8(password)) throw Error("Cannot derive the archive key", "", "the password is not UTF-8");
  // The password as 7-Zip hands it to the key derivation: UTF-16LE units.
  std::wstring units = ToLibraryString(password);
  std::vector<std::uint8_t> text;
  // Room for the counter is reserved too: a reallocation would leave a copy of the password in
  // freed memory that the wipe below does not reach.
  text.reserve(units.size() * 2 + 8);
  for (wchar_t unit : units) {
    text.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    text.push_back(static_cast<std::uint8_t>((unit >> 8) & 0xFF));
  }
  const std::size_t counterAt = text.size();
  text.resize(counterAt + 8);
  EVP_MD_CTX* context = ::EVP_MD_CTX_new();
  bool ok = context && ::EVP_DigestInit_ex(context, ::EVP_sha256(), nullptr) == 1;
  for (std::uint64_t round = 0; ok && round < (std::uint64_t{1} << kAesCyclesPower); ++round) {
    // Only the last 8 bytes change from round to round: round 258 puts 02 01 and six zeros behind
    // the password.
    for (int i = 0; i < 8; ++i) text[counterAt + i] = static_cast<std::uint8_t>(round >> (8 * i));
    ok = ::EVP_DigestUpdate(context, text.data(), text.size()) == 1;
  }
  unsigned int length = 0;
  ok = ok && ::EVP_DigestFinal_ex(context, bytes_.data(), &length) == 1 && length == bytes_.size();
  ::EVP_MD_CTX_free(context);
  ::explicit_bzero(units.data(), units.size() * sizeof(wchar_t));
  ::explicit_bzero(text.data(), text.size());
  if (!ok) throw Error("Cannot derive the archive key", "", "SHA-256 failed");
}

AesKey::~AesKey() { ::explicit_bzero(bytes_.data(), bytes_.size()); }

AesIv RandomAesIv() {
  AesIv iv{};
  if (::RAND_bytes(iv.data(), static_cast<int>(iv.size())) != 1)
    throw Error("Cannot draw an initialisation vector", "", "no random bytes");
  return iv;
}

std::vector<std::uint8_t> AesCoderProperties(const AesIv& iv) {
  std::vector<std::uint8_t> properties(2 + iv.size());
  properties[0] = static_cast<std::uint8_t>(kAesCyclesPower | 0x40);  // no salt, an IV
  // The flag 0x40 counts as one IV byte and the low half of this byte as 15 more, which makes 16.
  properties[1] = static_cast<std::uint8_t>(iv.size() - 1);           // salt 0, IV 16 bytes
  std::copy(iv.begin(), iv.end(), properties.begin() + 2);
  return properties;
}

struct AesCbcEncryptor::Impl {
  EVP_CIPHER_CTX* context = ::EVP_CIPHER_CTX_new();
  ~Impl() { ::EVP_CIPHER_CTX_free(context); }
};

AesCbcEncryptor::AesCbcEncryptor(const AesKey& key, const AesIv& iv) : impl_(std::make_unique<Impl>()) {
  if (!impl_->context ||
      ::EVP_EncryptInit_ex(impl_->context, ::EVP_aes_256_cbc(), nullptr, key.Data(), iv.data()) != 1 ||
      ::EVP_CIPHER_CTX_set_padding(impl_->context, 0) != 1)
    throw Error("Cannot set up AES-256", "", "OpenSSL refused");
}

AesCbcEncryptor::~AesCbcEncryptor() = default;

void AesCbcEncryptor::Update(const void* data, std::size_t size, std::vector<std::uint8_t>& out) {
  // Up to 15 bytes held from earlier calls can come out with these: 10 held and 10 given yield 16
  // and leave 4.
  out.resize(size + 16);
  std::size_t done = 0;
  const auto* in = static_cast<const std::uint8_t*>(data);
  // OpenSSL takes an int length.
  constexpr std::size_t kPiece = std::size_t{1} << 30;
  for (std::size_t at = 0; at < size; at += kPiece) {
    const int piece = static_cast<int>(std::min(kPiece, size - at));
    int written = 0;
    if (::EVP_EncryptUpdate(impl_->context, out.data() + done, &written, in + at, piece) != 1)
      throw Error("Cannot encrypt the archive", "", "OpenSSL refused");
    done += static_cast<std::size_t>(written);
  }
  out.resize(done);
  plainSize_ += size;
}

void AesCbcEncryptor::Finish(std::vector<std::uint8_t>& out) {
  const std::uint8_t zeros[16] = {};
  // 20 plain bytes need 12 zeros; 32 need none, and `out` is then empty.
  const std::size_t pad = (16 - plainSize_ % 16) % 16;
  const std::uint64_t plain = plainSize_;
  Update(zeros, pad, out);
  // Update counted the zeros; PlainSize must not.
  plainSize_ = plain;
  int written = 0;
  std::uint8_t rest[16];
  // With padding off, OpenSSL refuses here if a partial block is still held.
  if (::EVP_EncryptFinal_ex(impl_->context, rest, &written) != 1 || written != 0)
    throw Error("Cannot encrypt the archive", "", "OpenSSL refused the end");
}

}  // namespace kova::archive
