#include "protocol/blob.h"

#include <algorithm>

#include "protocol/aead.h"

namespace vorn {
namespace {

constexpr std::size_t kItemsKeyIdOffset = 6;
constexpr std::size_t kKeyNonceOffset = 22;
constexpr std::size_t kSealedKeyLengthOffset = 46;
constexpr std::size_t kSealedKeyOffset = 48;
constexpr std::size_t kBodyNonceOffset = 112;
constexpr std::size_t kSealedBodyLengthOffset = 136;

std::uint32_t read_be(std::span<const std::uint8_t> bytes) {
  std::uint32_t value = 0;
  for (std::uint8_t b : bytes) value = (value << 8) | b;
  return value;
}

// The sealed body, if the header is well formed.
std::optional<std::span<const std::uint8_t>> parse_header(const NoteBlobFormat& format,
                                                          std::span<const std::uint8_t> blob) {
  if (blob.size() < kNoteBlobHeaderSize) return std::nullopt;
  if (!std::equal(format.magic.begin(), format.magic.end(), blob.begin())) return std::nullopt;
  if (blob[4] != format.version || blob[5] != 0) return std::nullopt;
  if (read_be(blob.subspan(kSealedKeyLengthOffset, 2)) != kSealedKeySize) return std::nullopt;
  const std::size_t sealed_body_size = read_be(blob.subspan(kSealedBodyLengthOffset, 4));
  if (sealed_body_size < kCommitmentTagSize ||
      sealed_body_size > kMaxNoteBodySize + kCommitmentTagSize ||
      blob.size() != kNoteBlobHeaderSize + sealed_body_size) {
    return std::nullopt;
  }
  return blob.subspan(kNoteBlobHeaderSize);
}

}  // namespace

std::string_view blob_error_kind_name(BlobErrorKind kind) {
  switch (kind) {
    case BlobErrorKind::Parse: return "Parse";
    case BlobErrorKind::ItemsKeyIdMismatch: return "ItemsKeyIdMismatch";
    case BlobErrorKind::OuterAead: return "OuterAead";
    case BlobErrorKind::InnerAead: return "InnerAead";
  }
  return "Parse";
}

std::expected<SecretBuffer, BlobErrorKind> open_note_blob(const NoteBlobFormat& format,
                                                          std::span<const std::uint8_t> blob,
                                                          Id16 note_id,
                                                          std::span<const std::uint8_t> items_key,
                                                          Id16 items_key_id) {
  const auto sealed_body = parse_header(format, blob);
  if (!sealed_body) return std::unexpected(BlobErrorKind::Parse);

  const Id16 blob_items_key_id = blob.subspan<kItemsKeyIdOffset, 16>();
  if (!std::equal(blob_items_key_id.begin(), blob_items_key_id.end(), items_key_id.begin())) {
    return std::unexpected(BlobErrorKind::ItemsKeyIdMismatch);
  }

  // The note key lives only in this SecretBuffer, which wipes it on every return below.
  const auto note_key =
      open_key_wrap(items_key, blob.subspan(kKeyNonceOffset, kAeadNonceSize),
                    blob.subspan(kSealedKeyOffset, kSealedKeySize),
                    pair_ad(format.scheme, items_key_id, note_id));
  if (!note_key) return std::unexpected(BlobErrorKind::OuterAead);

  auto body = aead_open(note_key->span(), blob.subspan(kBodyNonceOffset, kAeadNonceSize),
                        *sealed_body, typed_pair_ad(format.scheme, items_key_id, note_id));
  if (!body) return std::unexpected(BlobErrorKind::InnerAead);
  return std::move(*body);
}

std::optional<SecretBuffer> decode_note(std::span<const std::uint8_t> blob, Id16 note_id,
                                        std::span<const std::uint8_t> items_key,
                                        Id16 items_key_id) {
  auto body = open_note_blob(kNoteBlobFormat, blob, note_id, items_key, items_key_id);
  if (!body) return std::nullopt;  // diagnostic: "protocol::blob", "decode_note failed"
  return std::move(*body);
}

}  // namespace vorn
