// SPDX-License-Identifier: Apache-2.0
#include "platform/crypto.h"

#include <gcrypt.h>

#include <algorithm>
#include <mutex>

#include "platform/check.h"

namespace vorn {
namespace {

// Zero is libgcrypt's success code. Anything else ends the process with `what` as its message, so
// callers have no error path and release no handles on failure.
void check_gcrypt(gcry_error_t err, const char* what) {
  if (err != 0) internal_error(what);
}

}  // namespace

void crypto_init() {
  // Threads that arrive during the first call wait here until it has finished, so none of them
  // goes on with a half-configured library.
  static std::once_flag once;
  std::call_once(once, [] {
    // This has to be the first call into libgcrypt, because it also sets up the library's
    // internals; it returns null when the linked version is older than the one asked for.
    if (gcry_check_version(GCRYPT_VERSION) == nullptr) {
      internal_error("libgcrypt is older than the version this program was built with");
    }
    // A small locked pool for hash, MAC and cipher contexts that see key material. Locking
    // needs a privilege an ordinary user may lack; the contexts are wiped on close either
    // way, so an unlocked pool is acceptable and not worth a warning on every run.
    gcry_control(GCRYCTL_SUSPEND_SECMEM_WARN);
    // Suspending only postpones the warning until the resume below; disabling it is what keeps it
    // from appearing then.
    gcry_control(GCRYCTL_DISABLE_SECMEM_WARN);
    gcry_control(GCRYCTL_INIT_SECMEM, 32768, 0);
    // Lets the pool grow in further steps once the first 32768 bytes are in use, where opening one
    // more secure context would otherwise fail.
    gcry_control(GCRYCTL_AUTO_EXPAND_SECMEM, 32768);
    gcry_control(GCRYCTL_RESUME_SECMEM_WARN);
    // Must stay last: the pool has to be configured before initialisation is declared finished.
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

// --- SHA-2 -----------------------------------------------------------------------------

namespace {

// `out` holds the digest length of `algo`.
void digest_into(int algo, std::span<const std::uint8_t> data, std::uint8_t* out) {
  // The one-shot digests all pass through here, so this call covers them. The hash call after it
  // returns no status, which is why nothing is checked.
  crypto_init();
  gcry_md_hash_buffer(algo, out, data.data(), data.size());
}

}  // namespace

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 32> out{};
  digest_into(GCRY_MD_SHA256, data, out.data());
  return out;
}

std::array<std::uint8_t, 64> sha512(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 64> out{};
  digest_into(GCRY_MD_SHA512, data, out.data());
  return out;
}

// libgcrypt writes straight into the SecretBuffer, so the digest never passes through an ordinary
// array that would need wiping.
SecretBuffer sha256_secret(std::span<const std::uint8_t> data) {
  SecretBuffer out(32);
  digest_into(GCRY_MD_SHA256, data, out.data());
  return out;
}

SecretBuffer sha512_secret(std::span<const std::uint8_t> data) {
  SecretBuffer out(64);
  digest_into(GCRY_MD_SHA512, data, out.data());
  return out;
}

// A failed open stops the process, so a constructed object always has an open handle, and the
// other methods use it without a null check.
Sha256::Sha256() {
  crypto_init();
  check_gcrypt(gcry_md_open(&handle_, GCRY_MD_SHA256, GCRY_MD_FLAG_SECURE),
               "gcry_md_open(SHA-256)");
}

Sha256::~Sha256() { gcry_md_close(handle_); }

Sha256& Sha256::update(std::span<const std::uint8_t> data) {
  // An empty span may carry a null pointer, and it adds nothing to the digest, so it never reaches
  // the library.
  if (!data.empty()) gcry_md_write(handle_, data.data(), data.size());
  return *this;
}

std::array<std::uint8_t, 32> Sha256::finish() {
  std::array<std::uint8_t, 32> out{};
  // Reading finalises the hash and returns a pointer into the context itself, so the copy has to
  // be made before the reset.
  const unsigned char* digest = gcry_md_read(handle_, GCRY_MD_SHA256);
  if (digest == nullptr) internal_error("gcry_md_read(SHA-256)");
  std::copy_n(digest, out.size(), out.begin());
  gcry_md_reset(handle_);  // wipes the context's copy of the digest
  return out;
}

// --- HMAC and HKDF ---------------------------------------------------------------------

SecretBuffer hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
  crypto_init();
  gcry_mac_hd_t mac = nullptr;
  check_gcrypt(gcry_mac_open(&mac, GCRY_MAC_HMAC_SHA256, GCRY_MAC_FLAG_SECURE, nullptr),
               "gcry_mac_open(HMAC-SHA-256)");
  // libgcrypt rejects a null key pointer even for an empty key.
  static const std::uint8_t kNoKey = 0;
  check_gcrypt(gcry_mac_setkey(mac, key.empty() ? &kNoKey : key.data(), key.size()),
               "gcry_mac_setkey(HMAC-SHA-256)");
  // With an empty message the write is skipped, and the read still yields the MAC of zero bytes.
  if (!message.empty())
    check_gcrypt(gcry_mac_write(mac, message.data(), message.size()), "gcry_mac_write");
  SecretBuffer out(32);
  // Goes in as the room available in `out` and comes back as the number of bytes written, which is
  // checked after the close.
  std::size_t length = out.size();
  check_gcrypt(gcry_mac_read(mac, out.data(), &length), "gcry_mac_read(HMAC-SHA-256)");
  gcry_mac_close(mac);
  if (length != 32) internal_error("HMAC-SHA-256 output is 32 bytes");
  return out;
}

SecretBuffer hkdf_sha256_extract(std::span<const std::uint8_t> salt,
                                 std::span<const std::uint8_t> ikm) {
  static const std::array<std::uint8_t, 32> kZeroSalt{};
  return hmac_sha256(salt.empty() ? std::span<const std::uint8_t>(kZeroSalt) : salt, ikm);
}

SecretBuffer hkdf_sha256_expand(std::span<const std::uint8_t> prk,
                                std::span<const std::uint8_t> info, std::size_t length) {
  // The bound also protects the one-byte counter: 8160 bytes take blocks 1 to 255, while a 256th
  // block would wrap it to 0.
  if (length > 255 * 32) {
    internal_error("HKDF-Expand output length is within the SHA-256 8160-byte limit");
  }
  SecretBuffer out;
  out.reserve(length);
  SecretBuffer block;  // T(i-1) || info || i, then T(i)
  // Empty in the first round, so T(1) covers only info and the byte 1.
  SecretBuffer previous;
  // For a length of 42 the loop runs twice and takes 32 bytes, then 10. A length of 0 skips it and
  // returns an empty buffer.
  for (std::uint8_t counter = 1; out.size() < length; ++counter) {
    block.clear();
    block.append(previous.span());
    block.append(info);
    block.push_back(counter);
    previous = hmac_sha256(prk, block.span());
    const std::size_t take = std::min<std::size_t>(32, length - out.size());
    out.append(previous.span().first(take));
  }
  return out;
}

SecretBuffer hkdf_sha256(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                         std::span<const std::uint8_t> info, std::size_t length) {
  // Extract takes the salt first, while this function takes ikm first. Both are the same span
  // type, so the compiler would not notice a swap.
  const SecretBuffer prk = hkdf_sha256_extract(salt, ikm);
  return hkdf_sha256_expand(prk.span(), info, length);
}

// --- ChaCha20 and Poly1305 -------------------------------------------------------------

SecretBuffer chacha20_xor(std::span<const std::uint8_t, kChaCha20KeySize> key,
                          std::span<const std::uint8_t, kChaCha20NonceSize> nonce,
                          std::uint32_t initial_counter, std::span<const std::uint8_t> input) {
  crypto_init();
  // Blocks needed: ceil(size / 64); the last one used is initial_counter + blocks - 1.
  const std::uint64_t blocks = (static_cast<std::uint64_t>(input.size()) + 63) / 64;
  // The sum is done in 64 bits, so it cannot wrap before the comparison. Starting at 0xFFFFFFFF,
  // 64 bytes still fit in one block and 65 do not. Without the zero test, empty input at counter 0
  // would compute 0 - 1 and be refused.
  if (blocks != 0 && initial_counter + blocks - 1 > 0xFFFFFFFFull) {
    internal_error("ChaCha20 input fits the 32-bit block counter");
  }
  SecretBuffer out(input.size());
  // Leaves before a cipher is opened, so there is no handle to close on this path.
  if (input.empty()) return out;

  gcry_cipher_hd_t cipher = nullptr;
  check_gcrypt(
      gcry_cipher_open(&cipher, GCRY_CIPHER_CHACHA20, GCRY_CIPHER_MODE_STREAM, GCRY_CIPHER_SECURE),
      "gcry_cipher_open(ChaCha20)");
  check_gcrypt(gcry_cipher_setkey(cipher, key.data(), key.size()), "gcry_cipher_setkey(ChaCha20)");
  // A 16-byte IV is the whole counter row of the state: the 32-bit block counter
  // (little-endian) followed by the 96-bit nonce.
  std::array<std::uint8_t, 16> iv{};
  // Shifts fix the byte order whatever the machine's own: a counter of 1 becomes 01 00 00 00.
  iv[0] = static_cast<std::uint8_t>(initial_counter);
  iv[1] = static_cast<std::uint8_t>(initial_counter >> 8);
  iv[2] = static_cast<std::uint8_t>(initial_counter >> 16);
  iv[3] = static_cast<std::uint8_t>(initial_counter >> 24);
  // The nonce's fixed extent of 12 fills indexes 4 to 15 exactly.
  std::copy(nonce.begin(), nonce.end(), iv.begin() + 4);
  check_gcrypt(gcry_cipher_setiv(cipher, iv.data(), iv.size()), "gcry_cipher_setiv(ChaCha20)");
  // Encrypting is an XOR with the keystream, so the same call with the same key, nonce and counter
  // also decrypts.
  check_gcrypt(gcry_cipher_encrypt(cipher, out.data(), out.size(), input.data(), input.size()),
               "gcry_cipher_encrypt(ChaCha20)");
  gcry_cipher_close(cipher);
  return out;
}

Poly1305::Poly1305(std::span<const std::uint8_t, kPoly1305KeySize> key) {
  crypto_init();
  check_gcrypt(gcry_mac_open(&handle_, GCRY_MAC_POLY1305, GCRY_MAC_FLAG_SECURE, nullptr),
               "gcry_mac_open(Poly1305)");
  // The key is set once, here, before any update can run; its length is fixed by the span's type,
  // so it needs no check at run time.
  check_gcrypt(gcry_mac_setkey(handle_, key.data(), key.size()), "gcry_mac_setkey(Poly1305)");
}

// Copying is deleted, so each handle is closed exactly once.
Poly1305::~Poly1305() { gcry_mac_close(handle_); }

Poly1305& Poly1305::update(std::span<const std::uint8_t> data) {
  // Pieces are joined as one stream: where a message is split between updates does not change the
  // tag.
  if (!data.empty())
    check_gcrypt(gcry_mac_write(handle_, data.data(), data.size()), "gcry_mac_write(Poly1305)");
  return *this;
}

std::array<std::uint8_t, kPoly1305TagSize> Poly1305::finish() {
  std::array<std::uint8_t, kPoly1305TagSize> tag{};
  std::size_t length = tag.size();
  // The context is not reset after this read; it keeps its state until the destructor closes it.
  check_gcrypt(gcry_mac_read(handle_, tag.data(), &length), "gcry_mac_read(Poly1305)");
  if (length != tag.size()) internal_error("Poly1305 tag is 16 bytes");
  return tag;
}

std::array<std::uint8_t, kPoly1305TagSize> poly1305(
    std::span<const std::uint8_t, kPoly1305KeySize> key, std::span<const std::uint8_t> message) {
  // A fresh object for each call ties the key to this one message, and the context is closed on
  // return.
  Poly1305 mac(key);
  mac.update(message);
  return mac.finish();
}

}  // namespace vorn
