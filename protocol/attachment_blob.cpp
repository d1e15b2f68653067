#include "protocol/attachment_blob.h"

#include <algorithm>
#include <array>

#include "protocol/aead.h"

namespace vorn {
namespace {

constexpr std::size_t kItemsKeyIdOffset = 6;
constexpr std::size_t kKeyNonceOffset = 22;
constexpr std::size_t kSealedKeyLengthOffset = 46;
constexpr std::size_t kSealedKeyOffset = 48;
constexpr std::size_t kContentNonceOffset = 112;
constexpr std::size_t kSealedContentLengthOffset = 136;

struct AttachmentBlobFormat {
  std::array<std::uint8_t, 4> magic;
  std::uint8_t version;
  Scheme scheme;
};

constexpr AttachmentBlobFormat kFirstGeneration{{'V', 'O', 'A', '1'}, 1, Scheme::V0_1};
constexpr AttachmentBlobFormat kSecondGeneration{{'V', 'O', 'A', '5'}, 2, Scheme::V0_2};

std::uint32_t read_be(std::span<const std::uint8_t> bytes) {
  std::uint32_t value = 0;
  for (std::uint8_t b : bytes) value = (value << 8) | b;
  return value;
}

bool header_is_valid(const AttachmentBlobFormat& format, std::span<const std::uint8_t> blob) {
  if (blob.size() < kAttachmentBlobHeaderSize) return false;
  if (!std::equal(format.magic.begin(), format.magic.end(), blob.begin())) return false;
  if (blob[4] != format.version || blob[5] != 0) return false;
  if (read_be(blob.subspan(kSealedKeyLengthOffset, 2)) != kSealedKeySize) return false;
  const std::size_t sealed_size = read_be(blob.subspan(kSealedContentLengthOffset, 4));
  return sealed_size >= kCommitmentTagSize &&
         sealed_size <= kMaxAttachmentSize + kCommitmentTagSize &&
         blob.size() == kAttachmentBlobHeaderSize + sealed_size;
}

}  // namespace

std::expected<SecretBuffer, BlobErrorKind> decode_attachment_blob(
    std::span<const std::uint8_t> blob, Value32 attachment_id, std::string_view content_type,
    std::span<const std::uint8_t> items_key, Id16 items_key_id) {
  if (blob.size() < 4) return std::unexpected(BlobErrorKind::Parse);
  // Anything that does not say "VOA5" is read as "VOA1" and fails there if it is not.
  const bool second = std::equal(kSecondGeneration.magic.begin(), kSecondGeneration.magic.end(),
                                 blob.begin());
  const AttachmentBlobFormat& format = second ? kSecondGeneration : kFirstGeneration;
  if (!header_is_valid(format, blob)) return std::unexpected(BlobErrorKind::Parse);

  const auto content_ad = attachment_content_ad(
      format.scheme, items_key_id, attachment_id,
      std::span(reinterpret_cast<const std::uint8_t*>(content_type.data()), content_type.size()));
  if (!content_ad) return std::unexpected(BlobErrorKind::Parse);  // content type over 65,535

  const Id16 blob_items_key_id = blob.subspan<kItemsKeyIdOffset, 16>();
  if (!std::equal(blob_items_key_id.begin(), blob_items_key_id.end(), items_key_id.begin())) {
    return std::unexpected(BlobErrorKind::ItemsKeyIdMismatch);
  }

  // The attachment key lives only in this SecretBuffer, which wipes it on every return.
  const auto attachment_key =
      open_key_wrap(items_key, blob.subspan(kKeyNonceOffset, kAeadNonceSize),
                    blob.subspan(kSealedKeyOffset, kSealedKeySize),
                    attachment_key_ad(format.scheme, items_key_id, attachment_id));
  if (!attachment_key) return std::unexpected(BlobErrorKind::OuterAead);

  auto content = aead_open(attachment_key->span(), blob.subspan(kContentNonceOffset, kAeadNonceSize),
                           blob.subspan(kAttachmentBlobHeaderSize), *content_ad);
  if (!content) return std::unexpected(BlobErrorKind::InnerAead);
  return std::move(*content);
}

}  // namespace vorn
