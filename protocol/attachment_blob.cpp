// SPDX-License-Identifier: Apache-2.0
#include "protocol/attachment_blob.h"

#include <algorithm>
#include <array>

#include "protocol/sealed_pair.h"

namespace vorn {
namespace {

// Opens an attachment blob by picking one of two formats from its first four bytes, checking the
// fixed header against that format, then handing the blob and two associated-data values to the
// shared two-layer opener. No decryption starts until the header and the length of the content
// type have been accepted.
struct AttachmentBlobFormat {
  std::array<std::uint8_t, 4> magic;
  std::uint8_t version;
  Scheme scheme;
};

constexpr AttachmentBlobFormat kFirstGeneration{{'V', 'O', 'A', '1'}, 1, Scheme::V0_1};
constexpr AttachmentBlobFormat kSecondGeneration{{'V', 'O', 'A', '5'}, 2, Scheme::V0_2};

}  // namespace

std::expected<SecretBuffer, BlobErrorKind> decode_attachment_blob(
    std::span<const std::uint8_t> blob, Value32 attachment_id, std::string_view content_type,
    std::span<const std::uint8_t> items_key, Id16 items_key_id) {
  if (blob.size() < 4) return std::unexpected(BlobErrorKind::Parse);
  // Anything that does not say "VOA5" is read as "VOA1" and fails there if it is not.
  const bool second =
      std::equal(kSecondGeneration.magic.begin(), kSecondGeneration.magic.end(), blob.begin());
  // Magic, version and scheme travel as one row, so "VOA5" with version byte 1 fails the header
  // check and is not tried with the other scheme.
  const AttachmentBlobFormat& format = second ? kSecondGeneration : kFirstGeneration;
  const SealedPairHeader header{format.magic, format.version, kMaxAttachmentSize};
  if (!sealed_pair_header_is_valid(header, blob)) return std::unexpected(BlobErrorKind::Parse);

  const auto content_ad = attachment_content_ad(
      format.scheme, items_key_id, attachment_id,
      std::span(reinterpret_cast<const std::uint8_t*>(content_type.data()), content_type.size()));
  if (!content_ad) return std::unexpected(BlobErrorKind::Parse);  // content type over 65,535

  return open_sealed_pair(blob, items_key, items_key_id,
                          attachment_key_ad(format.scheme, items_key_id, attachment_id),
                          *content_ad);
}

}  // namespace vorn
