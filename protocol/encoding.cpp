// SPDX-License-Identifier: Apache-2.0
#include "protocol/encoding.h"

#include <cstring>
#include <string_view>

#include "platform/coding.h"

namespace vorn {
namespace {

// Builds associated data by appending to one growing vector: with_header writes the scheme header,
// then each builder adds its fields in a fixed order. Sealing and opening must produce identical
// bytes, so a changed order, width or label makes existing envelopes fail to authenticate. Values
// of variable length go through append_length_prefixed, the one step that can fail.
std::span<const std::uint8_t> ascii(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// resize + memcpy rather than insert: GCC 12 at -O3 reports a false stringop-overflow for
// an insert into a freshly reserved vector.
void append(Bytes& out, std::span<const std::uint8_t> bytes) {
  // An empty span may hold a null pointer, which memcpy must not receive even for zero bytes.
  if (bytes.empty()) return;
  const std::size_t old_size = out.size();
  out.resize(old_size + bytes.size());
  std::memcpy(out.data() + old_size, bytes.data(), bytes.size());
}

// The reserve only sets capacity; a wrong figure costs a reallocation and doesn't alter the bytes.
Bytes with_header(Scheme scheme, std::size_t reserve) {
  Bytes out;
  out.reserve(reserve);
  append(out, scheme_header(scheme));
  return out;
}

// For the fixed labels of this file, which always fit their prefix.
void append_label(Bytes& out, std::string_view label) {
  (void)append_length_prefixed(out, ascii(label));
}

}  // namespace

std::array<std::uint8_t, kSchemeHeaderSize> scheme_header(Scheme scheme) {
  const std::string_view text = scheme == Scheme::V0_1 ? "vorn.v0.1|" : "vorn.v0.2|";
  std::array<std::uint8_t, kSchemeHeaderSize> header{};
  for (std::size_t i = 0; i < text.size(); ++i) header[i] = static_cast<std::uint8_t>(text[i]);
  // The text fills indexes 0 to 9, which leaves the last of the 11 bytes for the version.
  header[10] = scheme == Scheme::V0_1 ? 0x01 : 0x02;
  return header;
}

std::expected<void, EncodingError> append_length_prefixed(Bytes& out,
                                                          std::span<const std::uint8_t> value) {
  // Checked before anything is written, so a failure leaves out unchanged; 65535 bytes pass and
  // 65536 don't.
  if (value.size() > kMaxLengthPrefixed) return std::unexpected(EncodingError::TooLong);
  append_be<2>(out, value.size());
  append(out, value);
  return {};
}

Bytes credential_wrap_ad(Scheme scheme, CredentialWrapKind kind, const Argon2Params& params) {
  // Both labels have 13 characters, so either kind gives 11 + 2 + 13 + 1 + 4 + 4 + 1 + 1 = 37
  // bytes.
  Bytes out = with_header(scheme, 37);
  append_label(out, kind == CredentialWrapKind::Password ? "password-wrap" : "recovery-wrap");
  out.push_back(0x01);  // Argon2id
  append_be<4>(out, params.memory_kib);
  append_be<4>(out, params.passes);
  out.push_back(params.lanes);
  out.push_back(params.version);
  return out;
}

Bytes items_key_wrap_ad(Scheme scheme, Id16 items_key_id) {
  Bytes out = with_header(scheme, 27);
  append(out, items_key_id);
  return out;
}

Bytes group_key_wrap_ad(Scheme scheme, std::uint64_t group_key_number, Id16 vault_id) {
  // 11 + 2 + 14 + 8 + 16 = 51.
  Bytes out = with_header(scheme, 51);
  append_label(out, "group-key-wrap");
  append_be<8>(out, group_key_number);
  append(out, vault_id);
  return out;
}

Bytes person_wrap_ad(Scheme scheme, Value32 fingerprint, Id16 items_key_id) {
  Bytes out = with_header(scheme, 81);
  append_label(out, "person-wrap-root-key");
  append(out, fingerprint);
  append(out, items_key_id);
  return out;
}

std::expected<Bytes, EncodingError> labelled_ad(Scheme scheme, std::string_view label, Id16 id) {
  Bytes out = with_header(scheme, 29 + label.size());
  // On a label that is too long the partly built buffer is dropped, so no caller sees truncated
  // data.
  if (auto ok = append_length_prefixed(out, ascii(label)); !ok) return std::unexpected(ok.error());
  append(out, id);
  return out;
}

Bytes pair_ad(Scheme scheme, Id16 first, Id16 second) {
  // Reserves 58 although this layout takes 43, leaving the 15 bytes (2 + 13) that typed_pair_ad
  // appends.
  Bytes out = with_header(scheme, 58);
  append(out, first);
  append(out, second);
  return out;
}

Bytes typed_pair_ad(Scheme scheme, Id16 first, Id16 second) {
  Bytes out = pair_ad(scheme, first, second);
  append_label(out, "text/markdown");
  return out;
}

Bytes attachment_key_ad(Scheme scheme, Id16 id, Value32 value) {
  // Two bytes more than the 59 written here, room for the length prefix that attachment_content_ad
  // adds.
  Bytes out = with_header(scheme, 61);
  append(out, id);
  append(out, value);
  return out;
}

std::expected<Bytes, EncodingError> attachment_content_ad(Scheme scheme, Id16 id, Value32 value,
                                                          std::span<const std::uint8_t> bytes) {
  // Tested up front, which is why the result of the later append can be ignored.
  if (bytes.size() > kMaxLengthPrefixed) return std::unexpected(EncodingError::TooLong);
  Bytes out = attachment_key_ad(scheme, id, value);
  (void)append_length_prefixed(out, bytes);
  return out;
}

std::optional<std::array<std::uint8_t, 32>> decode_hex32(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  std::array<std::uint8_t, 32> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int high = lowercase_hex_digit_value(text[2 * i]);
    const int low = lowercase_hex_digit_value(text[2 * i + 1]);
    // Must come before the shift, since a negative value marks a character that isn't a digit; for
    // "1f" the next line gives 1 << 4 | 15 = 31.
    if (high < 0 || low < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return out;
}

}  // namespace vorn
