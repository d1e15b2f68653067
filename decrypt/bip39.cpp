// SPDX-License-Identifier: Apache-2.0
#include "decrypt/bip39.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/crypto.h"

namespace vorn {
namespace {

// Decodes a mnemonic into its entropy. bip39_entropy looks up each word with word_index, packs the
// 11-bit indexes into one run of bits, and compares the bits after the entropy with the start of
// its SHA-256. The indexes and packed bits reveal the secret, so they are held in WipedIndexes and
// SecretBuffer.
constexpr std::string_view kEnglishWords[] = {
#include "decrypt/bip39_english.inc"
};
static_assert(std::size(kEnglishWords) == 2048);

constexpr std::size_t kMaxWords = 24;
constexpr std::size_t kBitsPerWord = 11;

std::optional<std::uint16_t> word_index(std::string_view word) {
  const auto* found = std::lower_bound(std::begin(kEnglishWords), std::end(kEnglishWords), word);
  // lower_bound gives the first word not less than the one sought, so a match must still be
  // confirmed.
  if (found == std::end(kEnglishWords) || *found != word) return std::nullopt;
  return static_cast<std::uint16_t>(found - std::begin(kEnglishWords));
}

// Clears the word indexes (they spell the entropy) however the decoding ends.
struct WipedIndexes {
  std::array<std::uint16_t, kMaxWords> values{};
  ~WipedIndexes() { secure_wipe(values.data(), sizeof values); }
};

}  // namespace

std::span<const std::string_view> bip39_english_words() { return kEnglishWords; }

std::optional<SecretBuffer> bip39_entropy(std::string_view phrase) {
  WipedIndexes indexes;
  std::size_t count = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(phrase.find(' ', start), phrase.size());
    // Checked before the store below, so a 25th word cannot write past values.
    if (count == kMaxWords) return std::nullopt;
    const std::optional<std::uint16_t> index = word_index(phrase.substr(start, end - start));
    if (!index) return std::nullopt;  // also an empty word: a leading, trailing or double space
    indexes.values[count++] = *index;
    if (end == phrase.size()) break;
    start = end + 1;
  }
  if (count < 12 || count % 3 != 0) return std::nullopt;

  // 11 bits per word, most significant first: entropy bytes, then the checksum bits.
  const std::size_t entropy_bits = count * kBitsPerWord * 32 / 33;
  // 12 words are 132 bits: 128 of entropy and 4 of checksum; 24 words are 264: 256 and 8.
  const std::size_t checksum_bits = entropy_bits / 32;
  SecretBuffer packed((count * kBitsPerWord + 7) / 8);
  std::size_t bit = 0;
  for (std::size_t w = 0; w < count; ++w) {
    for (std::size_t b = kBitsPerWord; b-- > 0; ++bit) {
      if ((indexes.values[w] >> b) & 1U)
        packed[bit / 8] |= static_cast<std::uint8_t>(0x80U >> (bit % 8));
    }
  }
  SecretBuffer entropy(packed.span().first(entropy_bits / 8));
  const SecretBuffer digest = sha256_secret(entropy.span());
  // Keeps only the checksum's bits of the byte: a shift of 4 for 12 words, 0 for 24.
  const unsigned shift = static_cast<unsigned>(8 - checksum_bits);
  const bool checksum_matches = (packed[entropy_bits / 8] >> shift) == (digest[0] >> shift);
  if (!checksum_matches) return std::nullopt;
  return entropy;
}

}  // namespace vorn
