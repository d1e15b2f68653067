// SPDX-License-Identifier: Apache-2.0
#pragma once
// Byte encodings of the vault protocol: the 11-byte scheme header, 16-bit length-prefixed
// values, and one builder per associated-data layout. Fixed-size fields are written raw,
// integers big-endian, with no separators. Nothing here is secret; all functions are pure.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "protocol/argon2_params.h"
#include "protocol/unlocked_keys.h"

namespace vorn {

// A value longer than 65535 bytes cannot carry a 16-bit length prefix; the builder then
// produces no associated data at all.
enum class EncodingError { TooLong };

using Bytes = std::vector<std::uint8_t>;
using Id16 = std::span<const std::uint8_t, 16>;
using Value32 = std::span<const std::uint8_t, 32>;

inline constexpr std::size_t kSchemeHeaderSize = 11;
inline constexpr std::size_t kMaxLengthPrefixed = 0xFFFF;

// "vorn.v0.1|" 0x01 or "vorn.v0.2|" 0x02.
std::array<std::uint8_t, kSchemeHeaderSize> scheme_header(Scheme scheme);

// Appends the 16-bit big-endian length of `value` and then `value`.
std::expected<void, EncodingError> append_length_prefixed(Bytes& out,
                                                          std::span<const std::uint8_t> value);

// Which credential a credential wrap belongs to: its label is "password-wrap" or
// "recovery-wrap".
enum class CredentialWrapKind { Password, Recovery };

// header, lp(label), 0x01 (Argon2id), memory KiB (u32), passes (u32), lanes, version: 37 bytes.
Bytes credential_wrap_ad(Scheme scheme, CredentialWrapKind kind, const Argon2Params& params);
// header, items key id: 27 bytes.
Bytes items_key_wrap_ad(Scheme scheme, Id16 items_key_id);
// header, lp("group-key-wrap"), group key number (u64), vault id: 51 bytes.
Bytes group_key_wrap_ad(Scheme scheme, std::uint64_t group_key_number, Id16 vault_id);
// header, lp("person-wrap-root-key"), fingerprint, items key id: 81 bytes.
Bytes person_wrap_ad(Scheme scheme, Value32 fingerprint, Id16 items_key_id);
// header, lp(label), id: 29 + label length ("prefs-blob", "attachments-catalog").
std::expected<Bytes, EncodingError> labelled_ad(Scheme scheme, std::string_view label, Id16 id);
// header, first, second: 43 bytes.
Bytes pair_ad(Scheme scheme, Id16 first, Id16 second);
// header, first, second, lp("text/markdown"): 58 bytes.
Bytes typed_pair_ad(Scheme scheme, Id16 first, Id16 second);
// header, id, value: 59 bytes.
Bytes attachment_key_ad(Scheme scheme, Id16 id, Value32 value);
// header, id, value, lp(bytes): 61 + bytes.
std::expected<Bytes, EncodingError> attachment_content_ad(Scheme scheme, Id16 id, Value32 value,
                                                          std::span<const std::uint8_t> bytes);

// Exactly 64 lower-case hex digits to 32 bytes; anything else is absent.
std::optional<std::array<std::uint8_t, 32>> decode_hex32(std::string_view text);

}  // namespace vorn
