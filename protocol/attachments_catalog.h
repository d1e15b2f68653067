// SPDX-License-Identifier: Apache-2.0
#pragma once
// The attachments catalog, "vault.attachments": one sealed compact-JSON object mapping each
// attachment id (64 hex digits) to its entry. Sealed directly under the subkey
// "attachments-catalog-key"; there is no items key id in the header.
//
//   0 magic "VOC1" | "VOC5" (4) | 4 version = 1 | 5 reserved 0 | 6 nonce (24)
//   | 30 sealed-text length n, u32 BE, n <= 16 MiB + 32 | 34 sealed text (n) | ignored bytes
//
// Associated data (48 bytes): the scheme header chosen by the magic ("vorn.v0.1|" 0x01 for
// VOC1, "vorn.v0.2|" 0x02 for VOC5), lp("attachments-catalog"), the vault id.
//
// Text: {"<id>":{"content_type":"...","filename":"...","size":N,"created_at":N,...},...}
// in the compact dialect of protocol/compact_json.h. Required per entry: content_type and
// filename (strings), size and created_at (unsigned integers). Optional: updated_at,
// deleted_at, version (unsigned integers), folder (a string; any other value is skipped and
// leaves the field), scope (a string; the chat flag is set by exactly "chat" and cleared by
// any other string; other values are skipped). Other keys are skipped. A repeated key
// replaces the earlier value, a repeated id the earlier entry. An empty entry "{}" fails.
//
// Anything wrong anywhere gives the empty catalog, never part of one. The decrypted text and
// every string decoded from it are wiped; the ids, file names, media types and folders copied
// out into the ordinary strings below are names the export writes in clear anyway.

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "protocol/encoding.h"

namespace vorn {

inline constexpr std::size_t kCatalogHeaderSize = 34;
inline constexpr std::size_t kMaxCatalogTextSize = 16 * 1024 * 1024;

// Ordinary strings on purpose: the export writes these names in clear.
struct AttachmentEntry {
  std::string content_type;
  std::string filename;
  std::uint64_t size = 0;
  std::uint64_t created_at = 0;
  std::optional<std::uint64_t> updated_at;
  std::optional<std::uint64_t> deleted_at;
  std::uint64_t version = 0;
  std::optional<std::string> folder;
  bool chat_scope = false;

  bool operator==(const AttachmentEntry&) const = default;
};

// Ordered bytewise by id (std::string compares as unsigned bytes, a prefix first).
using AttachmentsCatalog = std::map<std::string, AttachmentEntry>;

// Why a catalog came out empty, in the order the checks run. Only tests look at these: the
// export treats every one as the empty catalog.
enum class CatalogError {
  TooShort,  // under 4 bytes, or 33 or fewer once the magic is known
  WrongMagic,
  WrongVersion,
  ReservedByteSet,
  LengthTooLarge,  // n over 16 MiB + 32
  Truncated,       // fewer than 34 + n bytes
  Aead,            // the envelope does not open
  Malformed,       // the text is not a catalog in the dialect
};

// The catalog text parsed, or Malformed.
std::expected<AttachmentsCatalog, CatalogError> parse_catalog_text(std::string_view text);

// Opens and parses a catalog blob, or says which check failed.
std::expected<AttachmentsCatalog, CatalogError> open_attachments_catalog(
    std::span<const std::uint8_t> blob, std::span<const std::uint8_t> catalog_key, Id16 vault_id);

// The catalog of a vault: empty when the file is absent (nothing is decoded) or on any
// failure of open_attachments_catalog.
AttachmentsCatalog read_attachments_catalog(std::optional<std::span<const std::uint8_t>> file,
                                            std::span<const std::uint8_t> catalog_key,
                                            Id16 vault_id);

}  // namespace vorn
