// SPDX-License-Identifier: Apache-2.0
#pragma once
// Fixed keys and sealing for the harnesses, so that a fuzz input can be the plaintext of a
// blob and reach the readers behind the envelope. The program never seals; these helpers are
// for fuzzing only and build every blob exactly as the readers expect it.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "protocol/blob.h"
#include "protocol/encoding.h"
#include "tests/support/aead_seal.h"

namespace vorn::fuzz {

// Builds blobs from fixed ids and nonces, in two layouts. In two_layer_blob the items key seals
// the body key and the body key seals the content; seal_note_blob and seal_attachment_blob only
// choose its magic, version and associated data. seal_labelled_blob has a single layer under the
// caller's key. Fields are appended in their final order and nothing is patched afterwards, so a
// change of order here changes the format.
inline constexpr std::array<std::uint8_t, 32> kItemsKey{
    0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f, 0x20,
    0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x2b, 0x2c, 0x2d, 0x2e, 0x2f, 0x30};
// Has two roles in two_layer_blob: the plaintext of the key layer and the key of the body layer.
// The catalog and preferences harnesses also pass it to seal_labelled_blob.
inline constexpr std::array<std::uint8_t, 32> kBodyKey{
    0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x5b, 0x5c, 0x5d, 0x5e, 0x5f, 0x60,
    0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x6b, 0x6c, 0x6d, 0x6e, 0x6f, 0x70};
inline constexpr std::array<std::uint8_t, 16> kItemsKeyId{
    0x1d, 0x1d, 0x1d, 0x1d, 0x2e, 0x2e, 0x2e, 0x2e, 0x3f, 0x3f, 0x3f, 0x3f, 0x40, 0x40, 0x40, 0x40};
inline constexpr std::array<std::uint8_t, 16> kNoteId{
    0x01, 0x92, 0xf0, 0xc4, 0x8a, 0x1b, 0x7c, 0x3d, 0x9e, 0x4f, 0x5a, 0x6b, 0x7c, 0x8d, 0x9e, 0x0f};
inline constexpr std::array<std::uint8_t, 16> kVaultId{
    0x01, 0x93, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10, 0x11};
inline constexpr std::array<std::uint8_t, 32> kAttachmentId{
    0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa,
    0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa};
inline constexpr std::array<std::uint8_t, 24> kNonceA{
    1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
inline constexpr std::array<std::uint8_t, 24> kNonceB{
    31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54};

inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Most significant byte first: put_be(out, 300, 4) appends 00 00 01 2c. A value too large for
// `width` bytes loses its high part, and `width` must not exceed 8, or the shift would pass 63
// bits.
inline void put_be(std::vector<std::uint8_t>& out, std::uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// `bytes` must not point into `out`, since growing the vector would invalidate it.
inline void append(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// The shared two-layer header (note, CRDT note and attachment blobs) and the sealed body.
inline std::vector<std::uint8_t> two_layer_blob(std::array<std::uint8_t, 4> magic,
                                                std::uint8_t version,
                                                std::span<const std::uint8_t> key_ad,
                                                std::span<const std::uint8_t> body_ad,
                                                std::span<const std::uint8_t> body) {
  std::vector<std::uint8_t> blob(magic.begin(), magic.end());
  blob.push_back(version);
  blob.push_back(0);
  append(blob, kItemsKeyId);
  append(blob, kNonceA);
  // Always 00 40, whereas the four length bytes before the body are computed from the sealed
  // result.
  put_be(blob, 64, 2);
  append(blob, test::aead_seal(kItemsKey, kNonceA, kBodyKey, key_ad));
  append(blob, kNonceB);
  // Sealed before it is appended, because its length goes in front of it.
  const auto sealed_body = test::aead_seal(kBodyKey, kNonceB, body, body_ad);
  put_be(blob, sealed_body.size(), 4);
  append(blob, sealed_body);
  return blob;
}

inline std::vector<std::uint8_t> seal_note_blob(const NoteBlobFormat& format,
                                                std::span<const std::uint8_t> body) {
  // Both layers are bound to the items key id and the note id, the key through pair_ad and the
  // body through typed_pair_ad.
  return two_layer_blob(format.magic, format.version, pair_ad(format.scheme, kItemsKeyId, kNoteId),
                        typed_pair_ad(format.scheme, kItemsKeyId, kNoteId), body);
}

// "VOA1" (v0.1) or "VOA5" (v0.2).
inline std::vector<std::uint8_t> seal_attachment_blob(bool v2, std::string_view content_type,
                                                      std::span<const std::uint8_t> content) {
  const Scheme scheme = v2 ? Scheme::V0_2 : Scheme::V0_1;
  // The content type is not stored in the blob; it enters only here, so opening needs the same
  // string. When no associated data can be built, the content is sealed with empty associated
  // data.
  const auto content_ad =
      attachment_content_ad(scheme, kItemsKeyId, kAttachmentId, bytes_of(content_type));
  return two_layer_blob(v2 ? std::array<std::uint8_t, 4>{'V', 'O', 'A', '5'}
                           : std::array<std::uint8_t, 4>{'V', 'O', 'A', '1'},
                        v2 ? 2 : 1, attachment_key_ad(scheme, kItemsKeyId, kAttachmentId),
                        content_ad.value_or(Bytes{}), content);
}

// The one-layer blob of the catalog and the preferences: magic, version 1, reserved 0, nonce,
// u32 length, the text sealed under `key` with the labelled associated data.
inline std::vector<std::uint8_t> seal_labelled_blob(std::array<std::uint8_t, 4> magic,
                                                    Scheme scheme, std::string_view label,
                                                    std::span<const std::uint8_t> key,
                                                    std::span<const std::uint8_t> text) {
  std::vector<std::uint8_t> blob(magic.begin(), magic.end());
  blob.push_back(1);
  blob.push_back(0);
  append(blob, kNonceA);
  // value() throws if no associated data can be built. kVaultId goes into that data and not into
  // the blob, so the reader has to be given the same id.
  const auto sealed =
      test::aead_seal(key, kNonceA, text, labelled_ad(scheme, label, kVaultId).value());
  put_be(blob, sealed.size(), 4);
  append(blob, sealed);
  return blob;
}

}  // namespace vorn::fuzz
