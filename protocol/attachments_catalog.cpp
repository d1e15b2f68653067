// SPDX-License-Identifier: Apache-2.0
#include "protocol/attachments_catalog.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/coding.h"
#include "protocol/aead.h"
#include "protocol/compact_json.h"

namespace vorn {
namespace {

// Turns a sealed catalog blob into a map of entries in two stages. The opener checks the header
// field by field, decrypts exactly the announced number of bytes and passes the text to the
// parser, which pulls ids and fields from a single forward reader. The parsing helpers report
// failure as false, and their callers give up at once instead of resuming the reader. The
// outermost function folds an absent file and every failure into an empty map.
constexpr std::size_t kNonceOffset = 6;
constexpr std::size_t kSealedLengthOffset = 30;
constexpr std::string_view kCatalogAdLabel = "attachments-catalog";

// The decoded strings come back in SecretBuffers. The id, the file name, the media type and
// the folder are copied out into ordinary strings on purpose: the export writes them in clear
// as file names and paths. Everything else is compared in place.
std::string copied_out(const SecretBuffer& name) { return std::string(name.view()); }

// Reads one field value into `entry`; false fails the whole parse.
bool read_field(CompactJsonReader& reader, std::string_view name, AttachmentEntry& entry,
                unsigned& required_seen) {
  // One bit for each required field: a repeated key sets the same bit again, so two "size" values
  // (4 | 4 = 4) cannot make up for a missing "filename".
  constexpr unsigned kContentType = 1, kFilename = 2, kSize = 4, kCreatedAt = 8;
  const auto read_string_into = [&](std::string& field, unsigned bit) {
    auto value = reader.read_string();
    if (!value) return false;
    field = copied_out(*value);
    required_seen |= bit;
    return true;
  };
  const auto read_uint_into = [&](std::uint64_t& field, unsigned bit) {
    const auto value = reader.read_uint();
    if (!value) return false;
    field = *value;
    required_seen |= bit;
    return true;
  };
  if (name == "content_type") return read_string_into(entry.content_type, kContentType);
  if (name == "filename") return read_string_into(entry.filename, kFilename);
  if (name == "size") return read_uint_into(entry.size, kSize);
  if (name == "created_at") return read_uint_into(entry.created_at, kCreatedAt);
  // Bit 0 adds nothing to required_seen, so version may be absent, but a value that is not an
  // unsigned integer still fails.
  if (name == "version") return read_uint_into(entry.version, 0);
  if (name == "updated_at" || name == "deleted_at") {
    const auto value = reader.read_uint();
    if (!value) return false;
    (name == "updated_at" ? entry.updated_at : entry.deleted_at) = *value;
    return true;
  }
  // Only a string is taken here; a null or numeric folder falls through to skip_value below, which
  // still has to consume it.
  if ((name == "folder" || name == "scope") && reader.peek() == '"') {
    auto value = reader.read_string();
    if (!value) return false;
    if (name == "folder") {
      entry.folder = copied_out(*value);
    } else {
      entry.chat_scope = value->view() == "chat";
    }
    return true;
  }
  return reader.skip_value();
}

// Must stay equal to the union of the bits in read_field, here 15; a new required field needs its
// bit in both places.
constexpr unsigned kAllRequired = 1 | 2 | 4 | 8;

bool parse_entries(CompactJsonReader& reader, AttachmentsCatalog& catalog) {
  if (!reader.consume('{')) return false;
  if (reader.consume('}')) return reader.at_end();
  do {
    auto id = reader.read_string();
    if (!id || !reader.consume(':') || !reader.consume('{')) return false;
    AttachmentEntry entry;
    unsigned required_seen = 0;
    do {  // an empty entry fails here: a field name must follow "{"
      const auto name = reader.read_string();
      if (!name || !reader.consume(':') ||
          !read_field(reader, name->view(), entry, required_seen)) {
        return false;
      }
    } while (reader.consume(','));
    if (!reader.consume('}') || required_seen != kAllRequired) return false;
    catalog.insert_or_assign(copied_out(*id), std::move(entry));
  } while (reader.consume(','));
  return reader.consume('}') && reader.at_end();
}

}  // namespace

std::expected<AttachmentsCatalog, CatalogError> parse_catalog_text(std::string_view text) {
  CompactJsonReader reader(text);
  AttachmentsCatalog catalog;
  if (!parse_entries(reader, catalog)) return std::unexpected(CatalogError::Malformed);
  return catalog;
}

std::expected<AttachmentsCatalog, CatalogError> open_attachments_catalog(
    std::span<const std::uint8_t> blob, std::span<const std::uint8_t> catalog_key, Id16 vault_id) {
  // Only the magic is needed at first, so ten bytes of a foreign file give WrongMagic and ten
  // bytes starting with "VOC1" give TooShort.
  if (blob.size() < 4) return std::unexpected(CatalogError::TooShort);
  const std::string_view magic(reinterpret_cast<const char*>(blob.data()), 4);
  Scheme scheme = Scheme::V0_1;
  if (magic == "VOC5") {
    scheme = Scheme::V0_2;
  } else if (magic != "VOC1") {
    return std::unexpected(CatalogError::WrongMagic);
  }
  if (blob.size() < kCatalogHeaderSize) return std::unexpected(CatalogError::TooShort);
  if (blob[4] != 1) return std::unexpected(CatalogError::WrongVersion);
  if (blob[5] != 0) return std::unexpected(CatalogError::ReservedByteSet);
  const std::size_t sealed_size = read_be32(blob, kSealedLengthOffset);
  if (sealed_size > kMaxCatalogTextSize + kCommitmentTagSize) {
    return std::unexpected(CatalogError::LengthTooLarge);
  }
  // The subtraction cannot wrap because at least 34 bytes are known to be present. With n = 100
  // and a blob of 137 bytes, 103 bytes follow the header: the first 100 are opened and the last 3
  // ignored.
  if (blob.size() - kCatalogHeaderSize < sealed_size)
    return std::unexpected(CatalogError::Truncated);

  const auto ad = labelled_ad(scheme, kCatalogAdLabel, vault_id);
  if (!ad) return std::unexpected(CatalogError::Aead);  // cannot happen: the label is short
  // The text lives only in this SecretBuffer, wiped when it goes out of scope.
  const auto text = aead_open(catalog_key, blob.subspan(kNonceOffset, kAeadNonceSize),
                              blob.subspan(kCatalogHeaderSize, sealed_size), *ad);
  if (!text) return std::unexpected(CatalogError::Aead);
  // The parser reads through a view of text, and the catalog it returns owns its strings, so
  // nothing points into the buffer once it is wiped.
  return parse_catalog_text(text->view());
}

AttachmentsCatalog read_attachments_catalog(std::optional<std::span<const std::uint8_t>> file,
                                            std::span<const std::uint8_t> catalog_key,
                                            Id16 vault_id) {
  if (!file) return {};
  auto catalog = open_attachments_catalog(*file, catalog_key, vault_id);
  if (!catalog) return {};
  return std::move(*catalog);
}

}  // namespace vorn
