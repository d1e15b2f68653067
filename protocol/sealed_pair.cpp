// SPDX-License-Identifier: Apache-2.0
#include "protocol/sealed_pair.h"

#include <algorithm>

#include "platform/coding.h"
#include "protocol/aead.h"

namespace vorn {
namespace {

// Checks and opens a two-layer sealed blob with a fixed header. sealed_pair_header_is_valid must
// pass first, because open_sealed_pair slices at the same fixed offsets without testing the size
// again. Opening runs from the outside in: the key id is compared, the item key is unwrapped with
// the items key, and that item key opens the body.
constexpr std::size_t kItemsKeyIdOffset = 6;
constexpr std::size_t kKeyNonceOffset = 22;
constexpr std::size_t kSealedKeyLengthOffset = 46;
constexpr std::size_t kSealedKeyOffset = 48;
constexpr std::size_t kBodyNonceOffset = 112;
constexpr std::size_t kSealedBodyLengthOffset = 136;

}  // namespace

bool sealed_pair_header_is_valid(const SealedPairHeader& header,
                                 std::span<const std::uint8_t> blob) {
  // This comes first so that the reads below, up to the length field at 136..140, stay inside the
  // blob.
  if (blob.size() < kSealedPairHeaderSize) return false;
  if (!std::equal(header.magic.begin(), header.magic.end(), blob.begin())) return false;
  if (blob[4] != header.version || blob[5] != 0) return false;
  if (read_be16(blob, kSealedKeyLengthOffset) != kSealedKeySize) return false;
  const std::size_t sealed_body_size = read_be32(blob, kSealedBodyLengthOffset);
  // With a body limit of 1000, the largest sealed body is 1032 bytes and its blob 140 + 1032 =
  // 1172.
  return sealed_body_size >= kCommitmentTagSize &&
         sealed_body_size <= header.max_body_size + kCommitmentTagSize &&
         blob.size() == kSealedPairHeaderSize + sealed_body_size;
}

std::expected<SecretBuffer, BlobErrorKind> open_sealed_pair(std::span<const std::uint8_t> blob,
                                                            std::span<const std::uint8_t> items_key,
                                                            Id16 items_key_id,
                                                            std::span<const std::uint8_t> key_ad,
                                                            std::span<const std::uint8_t> body_ad) {
  const Id16 blob_items_key_id = blob.subspan<kItemsKeyIdOffset, 16>();
  // The id is stored in the clear, so a wrong key is reported as such and not as a failed
  // decryption.
  if (!std::equal(blob_items_key_id.begin(), blob_items_key_id.end(), items_key_id.begin())) {
    return std::unexpected(BlobErrorKind::ItemsKeyIdMismatch);
  }

  // The item key lives only in this SecretBuffer, which wipes it on every return below.
  const auto item_key = open_key_wrap(items_key, blob.subspan(kKeyNonceOffset, kAeadNonceSize),
                                      blob.subspan(kSealedKeyOffset, kSealedKeySize), key_ad);
  if (!item_key) return std::unexpected(BlobErrorKind::OuterAead);

  // The body is whatever follows the header; the exact-length check has already ruled out trailing
  // bytes.
  auto body = aead_open(item_key->span(), blob.subspan(kBodyNonceOffset, kAeadNonceSize),
                        blob.subspan(kSealedPairHeaderSize), body_ad);
  if (!body) return std::unexpected(BlobErrorKind::InnerAead);
  return std::move(*body);
}

}  // namespace vorn
