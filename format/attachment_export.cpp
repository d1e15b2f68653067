// SPDX-License-Identifier: Apache-2.0
#include "format/attachment_export.h"

#include <array>
#include <optional>
#include <utility>

#include "format/atomic_write.h"
#include "format/vault_file_caps.h"
#include "format/work_ahead.h"
#include "platform/path.h"
#include "protocol/aead.h"
#include "protocol/attachment_blob.h"
#include "protocol/encoding.h"
#include "protocol/kdf.h"
#include "protocol/vault_meta.h"

namespace vorn {
namespace {

constexpr std::string_view kVaultMetaFile = "vault.meta";
constexpr std::string_view kCatalogFile = "vault.attachments";
constexpr std::uint64_t kMaxAttachmentBlobSize =
    kAttachmentBlobHeaderSize + kMaxAttachmentSize + kCommitmentTagSize;
// A blob is read within the tighter of its file cap and the largest blob that can decode.
static_assert(kMaxAttachmentBlobSize <= kAttachmentFileMaxBytes);

bool refused_by_cap(const IoError& error) {
  return error.kind == IoErrorKind::FileTooLarge || error.kind == IoErrorKind::NotARegularFile;
}

std::unexpected<ExportError> fail(ExportErrorKind kind) {
  return std::unexpected(ExportError::of(kind));
}

}  // namespace

AttachmentResolver::AttachmentResolver(Env& env, std::string vault_dir, const UnlockedKeys& keys,
                                       UsedNames& used_names, std::size_t name_max)
    : env_(env),
      vault_dir_(std::move(vault_dir)),
      keys_(keys),
      used_names_(used_names),
      name_max_(name_max) {}

std::expected<void, ExportError> AttachmentResolver::load_catalog() {
  const std::string meta_path = path::join(vault_dir_, kVaultMetaFile);
  const auto meta_bytes = env_.read_file_capped(meta_path, kVaultMetaMaxBytes);
  if (!meta_bytes) {
    if (refused_by_cap(meta_bytes.error())) return fail(ExportErrorKind::InvalidVaultMeta);
    return std::unexpected(
        ExportError::from_io(IoOperation::Reading, meta_path, meta_bytes.error()));
  }
  const auto meta = parse_vault_meta(*meta_bytes);
  if (!meta) return fail(ExportErrorKind::InvalidVaultMeta);

  // A catalog refused by its cap reads as absent: every embed is then a missing attachment.
  const std::string catalog_path = path::join(vault_dir_, kCatalogFile);
  const auto file = env_.read_file_capped(catalog_path, kAttachmentsCatalogMaxBytes);
  if (!file && file.error().kind != IoErrorKind::NotFound && !refused_by_cap(file.error())) {
    return std::unexpected(ExportError::from_io(IoOperation::Reading, catalog_path, file.error()));
  }
  std::optional<std::span<const std::uint8_t>> bytes;
  if (file) bytes = std::span<const std::uint8_t>(*file);
  // The subkey is a SecretBuffer: wiped when this scope ends.
  const SecretBuffer catalog_key = vault_subkey(keys_, VaultSubkey::AttachmentsCatalogKey);
  catalog_ = read_attachments_catalog(bytes, catalog_key.span(), meta->vault_id);
  return {};
}

std::expected<std::optional<SecretBuffer>, ExportError> AttachmentResolver::resolve_note_embeds(
    std::string_view note_text) {
  bare_names_.clear();
  const std::vector<EmbedSpan> spans = find_embeds(note_text);
  if (spans.empty()) return std::optional<SecretBuffer>();

  for (const EmbedSpan& span : spans) {
    if (names_.contains(span.id) || failed_ids_.contains(span.id)) continue;
    if (!catalog_) {
      if (auto loaded = load_catalog(); !loaded) return std::unexpected(loaded.error());
    }
    const std::string id(span.id);
    const auto entry = catalog_->find(id);
    if (entry == catalog_->end()) {
      failures_.push_back(AttachmentFailure{id, AttachmentFault::NotInCatalog, {}, false, {}});
      failed_ids_.insert(id);
      continue;
    }
    auto checked = check_blob(id, entry->second.content_type);
    if (!checked) return std::unexpected(checked.error());
    if (*checked) {
      failures_.push_back(std::move(**checked));
      failed_ids_.insert(id);
      continue;
    }

    auto name = used_names_.settle(kAttachmentsFolder, attachment_file_name(entry->second.filename),
                                   name_max_);
    if (!name) return std::unexpected(name.error());
    attachments_.push_back(AttachmentExport{std::string(span.id), entry->second.content_type,
                                            std::string(kAttachmentsFolder) + "/" + *name});
    names_.emplace(std::string(span.id), std::move(*name));
  }
  // What each embed names: the exported name, with its folder where the name alone would
  // also answer to a file outside "attachments".
  EmbedNameMap targets;
  for (const EmbedSpan& span : spans) {
    const auto name = names_.find(span.id);
    if (name == names_.end() || targets.contains(span.id)) continue;
    if (shadowed(name->second)) {
      targets.emplace(name->first, std::string(kAttachmentsFolder) + "/" + name->second);
    } else {
      targets.emplace(name->first, name->second);
      bare_names_.push_back(name->second);
    }
  }
  return std::optional<SecretBuffer>(rewrite_embeds(note_text, spans, targets));
}

bool AttachmentResolver::shadowed(std::string_view name) const {
  if (outside_ == nullptr) return false;
  return outside_->contains(name_key(name)) ||
         outside_->contains(name_key(std::string(name) + ".md"));
}

std::vector<AttachmentExport> AttachmentResolver::take_attachments() {
  return std::exchange(attachments_, {});
}

std::vector<AttachmentFailure> AttachmentResolver::take_failures() {
  return std::exchange(failures_, {});
}

std::expected<std::optional<AttachmentFailure>, ExportError> AttachmentResolver::check_blob(
    const std::string& id, const std::string& content_type) {
  AttachmentFailure failure{id,
                            AttachmentFault::Undecryptable,
                            {},
                            false,
                            path::join(path::join(vault_dir_, kAttachmentsFolder), id)};
  auto blob = env_.read_file_capped(failure.blob_path, kMaxAttachmentBlobSize);
  if (!blob) {
    if (blob.error().kind == IoErrorKind::NotFound) {
      failure.fault = AttachmentFault::FileMissing;
      return failure;
    }
    if (!refused_by_cap(blob.error())) {
      return std::unexpected(
          ExportError::from_io(IoOperation::Reading, failure.blob_path, blob.error()));
    }
    failure.too_large = blob.error().kind == IoErrorKind::FileTooLarge;
    return failure;
  }
  const auto binary_id = decode_hex32(id);
  if (!binary_id) return failure;  // cannot happen for an id find_embeds found
  // The content is a SecretBuffer: wiped when this scope ends.
  const auto content = decode_attachment_blob(*blob, *binary_id, content_type,
                                              keys_.items_key.span(), keys_.items_key_id);
  if (content) return std::optional<AttachmentFailure>();
  failure.blob = std::move(*blob);
  return failure;
}

namespace {

// One attachment on its way: its blob as read, then its content once decrypted beside the
// writer. The ciphertext is dropped as soon as the content is there.
struct AttachmentInFlight {
  std::expected<std::vector<std::uint8_t>, ExportError> blob;
  std::optional<SecretBuffer> content;
};

// The blob of one entry, read on the caller's thread: AttachmentMissing (no such id or no
// file), AttachmentCorrupt (refused by its cap) or Io.
std::expected<std::vector<std::uint8_t>, ExportError> read_attachment_blob(
    Env& env, const std::string& vault_dir, const AttachmentExport& entry) {
  if (!decode_hex32(entry.attachment_id)) return fail(ExportErrorKind::AttachmentMissing);
  const std::string blob_path =
      path::join(path::join(vault_dir, kAttachmentsFolder), entry.attachment_id);
  // A file larger than the largest blob cannot decode, and a FIFO or device has no blob to
  // give: both are refused before anything is read.
  auto blob = env.read_file_capped(blob_path, kMaxAttachmentBlobSize);
  if (!blob) {
    if (refused_by_cap(blob.error())) return fail(ExportErrorKind::AttachmentCorrupt);
    if (blob.error().kind == IoErrorKind::NotFound) return fail(ExportErrorKind::AttachmentMissing);
    return std::unexpected(ExportError::from_io(IoOperation::Reading, blob_path, blob.error()));
  }
  return std::move(*blob);
}

// Touches no Env: safe beside the caller's thread.
void decrypt_attachment(AttachmentInFlight& item, const AttachmentExport& entry,
                        const SecretBuffer& items_key,
                        const std::array<std::uint8_t, 16>& items_key_id) {
  if (!item.blob) return;
  const auto id = decode_hex32(entry.attachment_id);
  auto content =
      decode_attachment_blob(*item.blob, *id, entry.content_type, items_key.span(), items_key_id);
  if (content) item.content.emplace(std::move(*content));
  item.blob->clear();
  item.blob->shrink_to_fit();
}

// Writes a decrypted attachment; the content is wiped when `item` ends, whatever the outcome.
std::expected<void, ExportError> write_attachment(Env& env, const std::string& staging_dir,
                                                  const AttachmentExport& entry,
                                                  const AttachmentInFlight& item) {
  if (!item.blob) return std::unexpected(item.blob.error());
  if (!item.content) return fail(ExportErrorKind::AttachmentCorrupt);
  const std::string target = path::join(staging_dir, entry.relative_path);
  const auto written = write_file_atomic(env, target, item.content->span());
  if (!written) {
    return std::unexpected(ExportError::from_io(IoOperation::Writing, target, written.error()));
  }
  return {};
}

}  // namespace

std::expected<void, ExportError> copy_attachment(Env& env, const std::string& vault_dir,
                                                 const std::string& staging_dir,
                                                 const AttachmentExport& entry,
                                                 const SecretBuffer& items_key,
                                                 const std::array<std::uint8_t, 16>& items_key_id) {
  AttachmentInFlight item{read_attachment_blob(env, vault_dir, entry), std::nullopt};
  decrypt_attachment(item, entry, items_key, items_key_id);
  return write_attachment(env, staging_dir, entry, item);
}

std::expected<void, ExportError> copy_attachments(Env& env, const std::string& vault_dir,
                                                  const std::string& staging_dir,
                                                  const std::vector<AttachmentExport>& entries,
                                                  const SecretBuffer& items_key,
                                                  const std::array<std::uint8_t, 16>& items_key_id,
                                                  ProgressObserver& observer,
                                                  const CancelToken& cancel) {
  if (entries.empty()) return {};
  // A notes folder of that name may already be there; it is shared.
  const std::string folder = path::join(staging_dir, kAttachmentsFolder);
  if (auto made = env.create_dir_all(folder, kExportDirMode); !made) {
    return std::unexpected(ExportError::from_io(IoOperation::Creating, folder, made.error()));
  }
  const auto total = static_cast<std::uint32_t>(entries.size());
  // Attachment i is written while i + 1 is decrypted: the next blob is read before the current
  // content is written (after it, when the current one is over the budget), so at most two
  // attachments are held. The slots outlive the worker.
  std::array<std::optional<AttachmentInFlight>, 2> slots;
  WorkAhead ahead;
  const auto read_ahead = [&](std::uint32_t i) {
    AttachmentInFlight& item = slots[i % 2].emplace(
        AttachmentInFlight{read_attachment_blob(env, vault_dir, entries[i]), std::nullopt});
    const auto decrypt = [&item, &entry = entries[i], &items_key, &items_key_id] {
      decrypt_attachment(item, entry, items_key, items_key_id);
    };
    if (item.blob && item.blob->size() >= kWorkAheadMinBytes) {
      ahead.start(decrypt);
    } else {
      decrypt();
    }
  };
  // The token is asked once before each attachment is read, as without the worker.
  if (cancel.cancelled()) return fail(ExportErrorKind::Cancelled);
  read_ahead(0);
  for (std::uint32_t i = 0; i < total; ++i) {
    ahead.wait();
    const AttachmentInFlight current = std::move(*slots[i % 2]);
    slots[i % 2].reset();
    if (!current.blob) return std::unexpected(current.blob.error());
    const bool more = i + 1 < total;
    const bool stop = more && cancel.cancelled();
    const bool ahead_now = current.content && current.content->size() <= kWorkAheadBudgetBytes;
    if (more && !stop && ahead_now) read_ahead(i + 1);
    if (auto written = write_attachment(env, staging_dir, entries[i], current); !written) {
      return written;
    }
    observer.progress(i + 1, total, "attachments");
    if (stop) return fail(ExportErrorKind::Cancelled);
    if (more && !ahead_now) read_ahead(i + 1);
  }
  return {};
}

}  // namespace vorn
