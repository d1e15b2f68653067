// SPDX-License-Identifier: Apache-2.0
#pragma once
// BIP-39 mnemonics over the English word list: each word carries 11 bits; the words spell the
// entropy followed by its checksum, the first (entropy bits / 32) bits of its SHA-256.
//
// Limits. A phrase of any length is read up to its 25th word at most: the decoding stops at
// the first word that is not in the list or at a 25th word, so it costs time linear in the
// bytes of those words (a word is looked up by binary search over the 2048 words) and no
// memory that grows with the input beyond the 24 word indexes.

#include <optional>
#include <span>
#include <string_view>

#include "platform/secret_buffer.h"

namespace vorn {

// The 2048 English words in list order (which is also byte order).
std::span<const std::string_view> bip39_english_words();

// The entropy that a mnemonic of 12, 15, 18, 21 or 24 English words separated by single
// spaces encodes (16 to 32 bytes), or nothing when a word is not in the list, the count is
// wrong, or the checksum bits do not match.
std::optional<SecretBuffer> bip39_entropy(std::string_view phrase);

}  // namespace vorn
