// SPDX-License-Identifier: Apache-2.0
#pragma once
// The attachments of one export. During the walk, each note's embeds are looked up in the
// attachments catalog (read at the first embed that needs it, at most once) and given a
// unique exported name in "attachments"; the note is written with its embeds rewritten.
// In the second phase each named attachment is read, decrypted and written whole.
//
// Secrets: note texts and attachment contents are plaintext and live only in SecretBuffers;
// the catalog subkey is wiped as soon as the catalog is read. Catalog file names and media
// types become exported names and are kept in ordinary strings.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "format/embed_span.h"
#include "format/export_naming.h"
#include "format/export_types.h"
#include "platform/cancel_token.h"
#include "platform/env.h"
#include "platform/secret_buffer.h"
#include "protocol/attachments_catalog.h"
#include "protocol/unlocked_keys.h"

namespace vorn {

// The export's folder for attachments, and the fallback name of an attachment whose file
// name sanitises to nothing.
inline constexpr std::string_view kAttachmentsFolder = "attachments";
inline constexpr std::string_view kAttachmentFallbackName = "attachment";

// Why an embedded attachment cannot be exported. Its embeds then keep their text as written,
// the note is exported, and the walk lists the attachment as a failed item.
enum class AttachmentFault {
  NotInCatalog,   // the catalog does not list the id (every id, without a usable catalog)
  FileMissing,    // listed, but its blob file is not in the vault's "attachments"
  Undecryptable,  // the blob file does not decode, or is no blob (too large, not a file)
};

// One attachment that cannot be exported, met in a note's embeds (once per id and export).
struct AttachmentFailure {
  std::string id;  // 64 lowercase hex digits: the blob file's name
  AttachmentFault fault = AttachmentFault::NotInCatalog;
  // Undecryptable: the blob file's bytes as read (ciphertext), to be preserved; empty when
  // the file was refused before being read. `too_large`: refused by its size, so its bytes
  // are to be copied from `blob_path` by streaming.
  std::vector<std::uint8_t> blob;
  bool too_large = false;
  std::string blob_path;
};

// The attachment state of one export walk. Holds references: the Env, the keys and the
// used-name sets (shared with the notes) must outlive it.
class AttachmentResolver {
 public:
  // name_max: the longest exported name, when the whole path leaves less room than the
  // system's limit on one name.
  AttachmentResolver(Env& env, std::string vault_dir, const UnlockedKeys& keys,
                     UsedNames& used_names, std::size_t name_max = path::kNameMaxUnits);

  // The text to write for a note: absent when it has no embed (write it unchanged), else the
  // rewritten text; or the error that ends the export:
  //   InvalidVaultMeta   "vault.meta" does not parse when the catalog is loaded
  //   Io                 "vault.meta", "vault.attachments" (other than absent) or a blob file
  //                      (other than absent) unreadable, or no free name in "attachments"
  // Each attachment met for the first time is checked whole: listed in the catalog, and its
  // blob file decoding (the content is wiped at once; the second phase decodes it again to
  // write it). One that fails is not named: its embeds keep their text, and it is added to
  // the failures (see take_failures), every embedded id at most once per export.
  std::expected<std::optional<SecretBuffer>, ExportError> resolve_note_embeds(
      std::string_view note_text);

  // The attachments found unexportable since the last call, in the order met, and empties
  // the list.
  std::vector<AttachmentFailure> take_failures();

  // Every attachment named so far, in the order first embedded, and empties the list. The
  // names stay settled: later notes still get the same names for the same ids.
  std::vector<AttachmentExport> take_attachments();

  bool catalog_loaded() const { return catalog_.has_value(); }

  // The name keys of the export's files outside "attachments" (notes, snapshots, kept copies,
  // "_FAILED.txt"), kept up to date by the walk. An embed whose name would also answer to one
  // of them, as a wiki link reads it (name key, ".md" implied), is written with its folder:
  // "![[attachments/Plan.md]]".
  void watch_outside_names(const std::unordered_set<std::string>& keys) { outside_ = &keys; }
  bool shadowed(std::string_view name) const;
  // The exported names the last resolved note wrote without their folder.
  const std::vector<std::string>& bare_names() const { return bare_names_; }

 private:
  std::expected<void, ExportError> load_catalog();
  // Absent when the blob file decodes; else why not; Io when it cannot be read.
  std::expected<std::optional<AttachmentFailure>, ExportError> check_blob(
      const std::string& id, const std::string& content_type);

  Env& env_;
  std::string vault_dir_;
  const UnlockedKeys& keys_;
  UsedNames& used_names_;
  std::size_t name_max_;
  std::optional<AttachmentsCatalog> catalog_;
  EmbedNameMap names_;
  std::vector<AttachmentExport> attachments_;
  std::set<std::string, std::less<>> failed_ids_;
  std::vector<AttachmentFailure> failures_;
  const std::unordered_set<std::string>* outside_ = nullptr;
  std::vector<std::string> bare_names_;
};

// Decrypts one attachment into <staging_dir>/<entry.relative_path> (mode 0600, never
// replacing a file). The caller creates "attachments", asks the cancellation token and
// calls progress. Errors: AttachmentMissing (id not 64 hex digits, or no blob file),
// AttachmentCorrupt (the blob does not decode, including a blob file too large to be one),
// Io (any other read failure, or the write). The content is wiped on every path.
std::expected<void, ExportError> copy_attachment(Env& env, const std::string& vault_dir,
                                                 const std::string& staging_dir,
                                                 const AttachmentExport& entry,
                                                 const SecretBuffer& items_key,
                                                 const std::array<std::uint8_t, 16>& items_key_id);

// The whole copy step: when the list is not empty, creates "attachments" in the staging
// directory, then for each entry in order asks `cancel` (true ends the copy with
// Cancelled), copies it, and reports progress (i, n, "attachments"), i from 1. The next
// blob is read before the current content is written and decrypted beside the writer; every
// Env call is made on the caller's thread.
std::expected<void, ExportError> copy_attachments(Env& env, const std::string& vault_dir,
                                                  const std::string& staging_dir,
                                                  const std::vector<AttachmentExport>& entries,
                                                  const SecretBuffer& items_key,
                                                  const std::array<std::uint8_t, 16>& items_key_id,
                                                  ProgressObserver& observer,
                                                  const CancelToken& cancel);

}  // namespace vorn
