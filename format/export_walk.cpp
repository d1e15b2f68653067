// SPDX-License-Identifier: Apache-2.0
#include "format/export_walk.h"

#include <algorithm>
#include <array>
#include <unordered_set>
#include <utility>

#include "format/atomic_write.h"
#include "format/attachment_export.h"
#include "format/export_naming.h"
#include "format/notes/export_mtime.h"
#include "format/notes/note_placement.h"
#include "format/vault_file_caps.h"
#include "format/work_ahead.h"
#include "platform/name_limits.h"
#include "platform/path.h"
#include "platform/secret_buffer.h"
#include "platform/utf8.h"
#include "protocol/crdt_note_blob.h"
#include "protocol/kdf.h"
#include "protocol/prefs.h"
#include "protocol/vault_meta.h"

namespace vorn {
namespace {

std::unexpected<ExportError> io_failure(IoOperation operation, const std::string& path,
                                        const IoError& error) {
  return std::unexpected(ExportError::from_io(operation, path, error));
}

std::unexpected<ExportError> failure(ExportErrorKind kind) {
  return std::unexpected(ExportError::of(kind));
}

// A missing directory lists as empty; any other failure is the caller's Io.
IoResult<std::vector<DirEntry>> list_or_empty(Env& env, const std::string& dir) {
  IoResult<std::vector<DirEntry>> entries = env.list_dir(dir);
  if (!entries && entries.error().kind == IoErrorKind::NotFound) return std::vector<DirEntry>{};
  return entries;
}

// The plain write of "_undecodable" copies and "_FAILED.txt": create or truncate. The
// staging directory is fresh, so an existing file can only be an earlier copy of this walk.
IoResult<std::unique_ptr<WritableFile>> create_plain_file(Env& env, const std::string& target) {
  IoResult<std::unique_ptr<WritableFile>> file = env.create_exclusive(target, kExportFileMode);
  if (!file && file.error().kind == IoErrorKind::AlreadyExists) {
    if (IoResult<void> removed = env.remove_file(target); !removed) {
      return std::unexpected(removed.error());
    }
    file = env.create_exclusive(target, kExportFileMode);
  }
  return file;
}

// Not flushed: the staging tree is made durable as a whole before its final rename.
IoResult<void> finish_plain_file(WritableFile& file) { return file.close(); }

IoResult<void> write_plain_file(Env& env, const std::string& target,
                                std::span<const std::uint8_t> bytes) {
  IoResult<std::unique_ptr<WritableFile>> file = create_plain_file(env, target);
  if (!file) return std::unexpected(file.error());
  if (IoResult<void> written = (*file)->write_all(bytes); !written) return written;
  return finish_plain_file(**file);
}

// The plain write of a file too large to hold: its bytes are copied in chunks.
IoResult<void> copy_plain_file(Env& env, const std::string& source, const std::string& target) {
  IoResult<std::unique_ptr<ReadableFile>> input = env.open_entry_sequential(source);
  if (!input) return std::unexpected(input.error());
  IoResult<std::unique_ptr<WritableFile>> file = create_plain_file(env, target);
  if (!file) return std::unexpected(file.error());
  std::vector<std::uint8_t> chunk(1 << 20);
  for (;;) {
    IoResult<std::size_t> got = (*input)->read(chunk);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    if (IoResult<void> written = (*file)->write_all(std::span(chunk).first(*got)); !written) {
      return written;
    }
  }
  return finish_plain_file(**file);
}

// A note or snapshot file as read: its bytes, or why it was refused before being read.
enum class ItemRefusal { None, TooLarge, NotRegular };
struct ItemBytes {
  std::vector<std::uint8_t> bytes;
  ItemRefusal refusal = ItemRefusal::None;
};

// Reads a note or snapshot file within its cap. A directory in its place stays the export's
// Io failure; a FIFO, device or socket, a link put in its place after the listing, or a file
// over the cap, is an undecodable item.
std::expected<ItemBytes, ExportError> read_item(Env& env, const std::string& file_path,
                                                std::uint64_t cap) {
  // Never through a link: an entry swapped for one after the listing is refused, not read.
  IoResult<std::vector<std::uint8_t>> bytes = env.read_entry_capped(file_path, cap);
  if (bytes) return ItemBytes{std::move(*bytes), ItemRefusal::None};
  if (bytes.error().kind == IoErrorKind::FileTooLarge) return ItemBytes{{}, ItemRefusal::TooLarge};
  if (bytes.error().kind == IoErrorKind::NotARegularFile) {
    if (IoResult<FileInfo> info = env.lstat(file_path); info && info->type == FileType::Directory) {
      return io_failure(IoOperation::Reading, file_path,
                        IoError::of_kind(IoErrorKind::IsADirectory));
    }
    return ItemBytes{{}, ItemRefusal::NotRegular};
  }
  return io_failure(IoOperation::Reading, file_path, bytes.error());
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Everything the walk holds from start to end.
class Walk {
 public:
  Walk(Env& env, const ExportRequest& request, ProgressObserver& observer,
       const CancelToken& cancel, const std::string& export_root)
      : env_(env),
        request_(request),
        observer_(observer),
        cancel_(cancel),
        root_(export_root),
        root_units_(std::max(path::length_in_units(export_root),
                             path::length_in_units(request.destination))),
        attachments_(env, request.vault_dir, request.keys, used_names_,
                     name_max_in(kAttachmentsFolder)) {
    pending_.staging_dir = export_root;
    pending_.destination = request.destination;
    outside_keys_.insert(name_key(kFailedListFile));
    attachments_.watch_outside_names(outside_keys_);
  }

  std::expected<PendingExport, ExportError> run() {
    if (auto r = reserve_export_names(); !r) return std::unexpected(r.error());
    std::expected<std::vector<Uuid>, ExportError> note_ids = list_notes();
    if (!note_ids) return std::unexpected(note_ids.error());
    std::expected<std::vector<SnapshotFile>, ExportError> snapshots = list_snapshots();
    if (!snapshots) return std::unexpected(snapshots.error());
    pending_.counts.snapshots_found = static_cast<std::uint32_t>(snapshots->size());
    if (request_.include_history) {
      if (auto r = export_snapshots(*snapshots); !r) return std::unexpected(r.error());
    }
    std::expected<std::vector<std::string>, ExportError> deliberate = read_deliberate_folders();
    if (!deliberate) return std::unexpected(deliberate.error());
    if (auto r = export_notes(*note_ids); !r) return std::unexpected(r.error());
    if (auto r = rewrite_shadowed_embeds(); !r) return std::unexpected(r.error());
    if (auto r = write_failed_list(); !r) return std::unexpected(r.error());
    if (auto r = create_deliberate_folders(*deliberate); !r) return std::unexpected(r.error());

    pending_.attachments = attachments_.take_attachments();
    pending_.counts.folders = static_cast<std::uint32_t>(folders_.size());
    pending_.counts.failed = static_cast<std::uint32_t>(failed_.size());
    return std::move(pending_);
  }

 private:
  // The longest name a file in `folder` (a folder of the root) may take so that its whole
  // path fits: shorter than one name may be only under a very long destination. When not
  // even the temporary name fits, nothing helps and the system's limit is kept.
  std::size_t name_max_in(std::string_view folder) const {
    const std::size_t used = root_units_ + 1 + path::length_in_units(folder) + 1;
    const std::size_t limit = path::path_max_units();
    if (used + kTempNameMaxBytes > limit) return path::kNameMaxUnits;
    return std::min(limit - used, path::kNameMaxUnits);
  }

  std::string vault_path(std::string_view relative) const {
    return path::join(request_.vault_dir, relative);
  }

  // The names the export writes itself keep them: user folders and files come later, so a
  // folder "_FAILED.txt" is suffixed, and a folder "attachments" or "_trash" joins ours.
  std::expected<void, ExportError> reserve_export_names() {
    for (const std::string_view folder :
         {kTrashFolder, kUndecodableDir, kAttachmentsFolder, kSnapshotsDir}) {
      if (auto r = used_names_.settle_folder(UsedNames::kRootDir, folder); !r) {
        return std::unexpected(r.error());
      }
    }
    if (auto r = used_names_.settle_file(UsedNames::kRootDir, kFailedListFile); !r) {
      return std::unexpected(r.error());
    }
    return {};
  }

  std::expected<void, ExportError> ask_cancelled() {
    if (cancel_.cancelled()) return failure(ExportErrorKind::Cancelled);
    return {};
  }

  std::expected<std::vector<Uuid>, ExportError> list_notes() {
    const std::string dir = vault_path(kNotesDir);
    IoResult<std::vector<DirEntry>> entries = list_or_empty(env_, dir);
    if (!entries) return io_failure(IoOperation::Listing, dir, entries.error());
    std::vector<Uuid> ids;
    for (const DirEntry& entry : *entries) {
      // A link is not a note of this vault, wherever it points (as in "snapshots").
      if (entry.type == FileType::Symlink) continue;
      if (std::optional<Uuid> id = note_id_of_file_name(entry.name)) ids.push_back(*id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  struct SnapshotFile {
    std::string name;     // as text, invalid sequences replaced: the exported name
    std::string on_disk;  // the name as listed, for reading
  };

  // The snapshot files, listed once: regular files (links excluded) whose name as text ends
  // with ".vrn". They are counted whether or not they are exported.
  std::expected<std::vector<SnapshotFile>, ExportError> list_snapshots() {
    const std::string dir = vault_path(kSnapshotsDir);
    IoResult<std::vector<DirEntry>> entries = list_or_empty(env_, dir);
    if (!entries) return io_failure(IoOperation::Listing, dir, entries.error());
    std::vector<SnapshotFile> snapshots;
    for (DirEntry& entry : *entries) {
      if (entry.type != FileType::Regular) continue;
      std::string name = path::display(entry.name);
      if (!is_snapshot_file_name(name)) continue;
      snapshots.push_back(SnapshotFile{std::move(name), std::move(entry.name)});
    }
    // Names that read alike as text are ordered by their bytes, so which one keeps the plain
    // name (the other is suffixed) is the same in every run.
    std::sort(snapshots.begin(), snapshots.end(), [](const SnapshotFile& a, const SnapshotFile& b) {
      return a.name != b.name ? a.name < b.name : a.on_disk < b.on_disk;
    });
    return snapshots;
  }

  std::expected<void, ExportError> export_snapshots(const std::vector<SnapshotFile>& snapshots) {
    const auto total = static_cast<std::uint32_t>(snapshots.size());
    std::uint32_t processed = 0;
    const std::string dir = path::join(root_, kSnapshotsDir);
    for (const SnapshotFile& snapshot : snapshots) {
      if (auto r = ask_cancelled(); !r) return r;
      const std::string source = path::join(vault_path(kSnapshotsDir), snapshot.on_disk);
      std::expected<ItemBytes, ExportError> item = read_item(env_, source, kSnapshotFileMaxBytes);
      if (!item) return std::unexpected(item.error());
      ++processed;
      if (item->refusal != ItemRefusal::None) {
        if (auto r = preserve_refused(snapshot.name, source, item->refusal); !r) return r;
        continue;
      }
      std::vector<std::uint8_t>& blob = item->bytes;
      std::optional<SecretBuffer> text;
      if (std::optional<Uuid> id = snapshot_note_id(snapshot.name)) {
        text = decode_note_text(blob, id->bytes, request_.keys.items_key.span(),
                                request_.keys.items_key_id);
      }
      if (!text) {
        if (auto r = preserve_undecodable(snapshot.name, blob); !r) return r;
        continue;
      }
      blob.clear();
      blob.shrink_to_fit();
      if (auto created = env_.create_dir_all(dir, kExportDirMode); !created) {
        return io_failure(IoOperation::Creating, dir, created.error());
      }
      // Two vault names that differ only in bytes that are not UTF-8 read alike as text:
      // the later one is suffixed.
      std::expected<std::string, ExportError> name =
          used_names_.settle(kSnapshotsDir, snapshot.name, name_max_in(kSnapshotsDir));
      if (!name) return std::unexpected(name.error());
      outside_keys_.insert(name_key(*name));
      const std::string target = path::join(dir, *name);
      if (auto written = write_file_atomic(env_, target, text->span()); !written) {
        return io_failure(IoOperation::Writing, target, written.error());
      }
      observer_.progress(processed, total, "snapshots");
      text->release();
      ++pending_.counts.snapshots;
    }
    return {};
  }

  // Steps 4 and 5: the vault id, then the preferences' deliberate folders (empty on any
  // failure to read or decode them).
  std::expected<std::vector<std::string>, ExportError> read_deliberate_folders() {
    const std::string meta_path = vault_path("vault.meta");
    IoResult<std::vector<std::uint8_t>> meta_bytes =
        env_.read_file_capped(meta_path, kVaultMetaMaxBytes);
    if (!meta_bytes) {
      const IoErrorKind kind = meta_bytes.error().kind;
      if (kind == IoErrorKind::FileTooLarge || kind == IoErrorKind::NotARegularFile) {
        return failure(ExportErrorKind::InvalidVaultMeta);
      }
      return io_failure(IoOperation::Reading, meta_path, meta_bytes.error());
    }
    std::expected<VaultMeta, MetaError> meta = parse_vault_meta(*meta_bytes);
    if (!meta) return failure(ExportErrorKind::InvalidVaultMeta);
    const std::array<std::uint8_t, 16> vault_id = meta->vault_id;

    if (!request_.keys.group_key && request_.keys.root_key.size() != 32) {
      // A group-less export must carry a root key: a programming error of the caller.
      return failure(ExportErrorKind::Internal);
    }
    const SecretBuffer prefs_key = vault_subkey(request_.keys, VaultSubkey::PrefsKey);
    IoResult<std::vector<std::uint8_t>> prefs_bytes =
        env_.read_file_capped(vault_path("vault.prefs"), kVaultPrefsMaxBytes);
    if (!prefs_bytes) return std::vector<std::string>{};
    std::optional<Preferences> prefs = read_preferences(*prefs_bytes, prefs_key, vault_id);
    if (!prefs) return std::vector<std::string>{};
    return std::move(prefs->deliberate_folders);
  }

  // One note on its way: its file as read on the walk's thread, then its text once decoded
  // beside it.
  struct NoteInFlight {
    Uuid id;
    std::string file_name;
    std::string source;
    std::expected<ItemBytes, ExportError> item;
    std::optional<SecretBuffer> text;
    bool text_is_utf8 = false;
  };

  NoteInFlight read_note(const Uuid& id) {
    std::string file_name = id.to_string() + ".vrn";
    std::string source = path::join(vault_path(kNotesDir), file_name);
    std::expected<ItemBytes, ExportError> item = read_item(env_, source, kNoteFileMaxBytes);
    return NoteInFlight{
        id, std::move(file_name), std::move(source), std::move(item), std::nullopt, false};
  }

  // Touches no Env: runs beside the walk. The ciphertext is kept only where it may still be
  // preserved.
  void decode_note(NoteInFlight& note) const {
    if (!note.item || note.item->refusal != ItemRefusal::None) return;
    std::vector<std::uint8_t>& blob = note.item->bytes;
    note.text = decode_note_text(blob, note.id.bytes, request_.keys.items_key.span(),
                                 request_.keys.items_key_id);
    note.text_is_utf8 = note.text && is_valid_utf8(note.text->view());
    if (note.text_is_utf8) {
      blob.clear();
      blob.shrink_to_fit();
    }
  }

  static std::size_t held_bytes(const NoteInFlight& note) {
    return (note.item ? note.item->bytes.size() : 0) + (note.text ? note.text->size() : 0);
  }

  // Note k is placed and written while note k + 1 is decoded: the next file is read before
  // the current note is written (after it, when the current one is over the budget), so at
  // most two notes are held. The slots outlive the worker.
  std::expected<void, ExportError> export_notes(const std::vector<Uuid>& ids) {
    const auto total = static_cast<std::uint32_t>(ids.size());
    std::array<std::optional<NoteInFlight>, 2> slots;
    WorkAhead ahead;
    const auto read_ahead = [&](std::uint32_t k) {
      NoteInFlight& note = slots[k % 2].emplace(read_note(ids[k]));
      if (note.item && note.item->bytes.size() >= kWorkAheadMinBytes) {
        ahead.start([this, &note] { decode_note(note); });
      } else {
        decode_note(note);
      }
    };
    if (total == 0) return {};
    // The token is asked once before each note is read, as without the worker.
    if (auto r = ask_cancelled(); !r) return r;
    read_ahead(0);
    for (std::uint32_t k = 0; k < total; ++k) {
      ahead.wait();
      NoteInFlight current = std::move(*slots[k % 2]);
      slots[k % 2].reset();
      if (!current.item) return std::unexpected(current.item.error());
      const bool more = k + 1 < total;
      const bool stop = more && cancel_.cancelled();
      const bool ahead_now = held_bytes(current) <= kWorkAheadBudgetBytes;
      if (more && !stop && ahead_now) read_ahead(k + 1);
      if (auto r = export_note(current, k + 1, total); !r) return r;
      if (stop) return failure(ExportErrorKind::Cancelled);
      if (more && !ahead_now) read_ahead(k + 1);
    }
    return {};
  }

  std::expected<void, ExportError> export_note(NoteInFlight& current, std::uint32_t done,
                                               std::uint32_t total) {
    const Uuid& id = current.id;
    const std::string& file_name = current.file_name;
    const std::string& source = current.source;
    std::expected<ItemBytes, ExportError>& item = current.item;
    if (item->refusal != ItemRefusal::None) {
      if (auto r = preserve_refused(file_name, source, item->refusal); !r) return r;
      observer_.progress(done, total, "notes");
      return {};
    }
    std::vector<std::uint8_t>& blob = item->bytes;
    std::optional<SecretBuffer>& text = current.text;
    if (!text) {
      if (auto r = preserve_undecodable(file_name, blob); !r) return r;
      observer_.progress(done, total, "notes");
      return {};
    }
    const std::string_view note = text->view();
    if (!current.text_is_utf8) {
      // Not text: no name, folder or embed can be read from it. Kept as the vault holds it,
      // like a note that does not decode, and every other note is exported.
      text->release();
      if (auto r = preserve_undecodable(file_name, blob); !r) return r;
      observer_.progress(done, total, "notes");
      return {};
    }

    const NoteHeader header = read_note_header(note);
    const std::optional<std::size_t> depth =
        scope_depth(request_.folder_scope, header.folder_components);
    if (!depth) {
      observer_.progress(done, total, "notes");
      return {};
    }
    if (header.trashed && !request_.include_trashed) {
      ++pending_.counts.trashed_skipped;
      observer_.progress(done, total, "notes");
      return {};
    }
    std::expected<NotePlacement, ExportError> placement =
        place_note(env_, root_, root_units_, header, *depth, folders_, used_names_);
    if (!placement) return std::unexpected(placement.error());
    if (placement->placed_higher) ++pending_.counts.placed_higher;
    outside_keys_.insert(name_key(path::file_name(placement->relative_path).value_or("")));

    std::expected<std::optional<SecretBuffer>, ExportError> rewritten =
        attachments_.resolve_note_embeds(note);
    if (!rewritten) return std::unexpected(rewritten.error());
    for (AttachmentFailure& failed : attachments_.take_failures()) {
      if (auto r = preserve_attachment(failed, file_name); !r) return r;
    }
    const std::string target = path::join(root_, placement->relative_path);
    const std::span<const std::uint8_t> content =
        rewritten->has_value() ? (*rewritten)->span() : text->span();
    if (auto written = write_file_atomic(env_, target, content); !written) {
      return io_failure(IoOperation::Writing, target, written.error());
    }
    if (header.frontmatter) {
      set_file_modified(env_, target, frontmatter_timestamp(*header.frontmatter, "updated:"));
    }
    if (!attachments_.bare_names().empty()) {
      written_with_bare_names_.push_back(
          WrittenNote{id, source, target, attachments_.bare_names()});
    }
    observer_.progress(done, total, "notes");
    if (header.trashed) {
      ++pending_.counts.trashed;
    } else {
      ++pending_.counts.notes;
    }
    return {};
  }

  // The "_undecodable" copy of an item: its name settled there (a name taken already, or
  // one that reads alike as text, is suffixed), its folder made; CannotDecrypt when the
  // request does not preserve undecodable items.
  struct UndecodableCopy {
    std::string name;  // as written, and as listed in "_FAILED.txt"
    std::string path;
  };
  std::expected<UndecodableCopy, ExportError> undecodable_target(const std::string& file_name) {
    if (!request_.preserve_undecodable) return failure(ExportErrorKind::CannotDecrypt);
    const std::string dir = path::join(root_, kUndecodableDir);
    if (auto created = env_.create_dir_all(dir, kExportDirMode); !created) {
      return io_failure(IoOperation::Creating, dir, created.error());
    }
    std::expected<std::string, ExportError> name =
        used_names_.settle(kUndecodableDir, file_name, name_max_in(kUndecodableDir));
    if (!name) return std::unexpected(name.error());
    outside_keys_.insert(name_key(*name));
    std::string target = path::join(dir, *name);
    return UndecodableCopy{std::move(*name), std::move(target)};
  }

  std::expected<void, ExportError> preserve_undecodable(const std::string& file_name,
                                                        std::span<const std::uint8_t> bytes) {
    std::expected<UndecodableCopy, ExportError> copy = undecodable_target(file_name);
    if (!copy) return std::unexpected(copy.error());
    if (auto written = write_plain_file(env_, copy->path, bytes); !written) {
      return io_failure(IoOperation::Writing, copy->path, written.error());
    }
    failed_.push_back(std::move(copy->name));
    return {};
  }

  // An item refused before it was read: a file over its cap is copied by streaming; a FIFO,
  // device or socket has no bytes to keep, so its copy is empty (it is still listed).
  std::expected<void, ExportError> preserve_refused(const std::string& file_name,
                                                    const std::string& source,
                                                    ItemRefusal refusal) {
    std::expected<UndecodableCopy, ExportError> copy = undecodable_target(file_name);
    if (!copy) return std::unexpected(copy.error());
    IoResult<void> written = refusal == ItemRefusal::TooLarge
                                 ? copy_plain_file(env_, source, copy->path)
                                 : write_plain_file(env_, copy->path, {});
    if (!written) return io_failure(IoOperation::Writing, copy->path, written.error());
    failed_.push_back(std::move(copy->name));
    return {};
  }

  // A note written before a later file took the name of an attachment it embeds: written
  // again, from its vault file, with that embed's folder, so that every embed opens its own
  // file whatever the order of the notes.
  std::expected<void, ExportError> rewrite_shadowed_embeds() {
    for (const WrittenNote& note : written_with_bare_names_) {
      if (std::none_of(note.bare_names.begin(), note.bare_names.end(),
                       [&](const std::string& name) { return attachments_.shadowed(name); })) {
        continue;
      }
      if (auto r = ask_cancelled(); !r) return r;
      std::expected<ItemBytes, ExportError> item = read_item(env_, note.source, kNoteFileMaxBytes);
      if (!item) return std::unexpected(item.error());
      std::optional<SecretBuffer> text = decode_note_text(
          item->bytes, note.id.bytes, request_.keys.items_key.span(), request_.keys.items_key_id);
      // The vault file changed under the export: its first rendering stays.
      if (!text || !is_valid_utf8(text->view())) continue;
      std::expected<std::optional<SecretBuffer>, ExportError> rewritten =
          attachments_.resolve_note_embeds(text->view());
      if (!rewritten) return std::unexpected(rewritten.error());
      for (AttachmentFailure& failed : attachments_.take_failures()) {
        if (auto r = preserve_attachment(failed, path::file_name(note.source).value_or("")); !r) {
          return r;
        }
      }
      if (!rewritten->has_value()) continue;
      if (IoResult<void> removed = env_.remove_file(note.target); !removed) {
        return io_failure(IoOperation::Removing, note.target, removed.error());
      }
      if (auto written = write_file_atomic(env_, note.target, (*rewritten)->span()); !written) {
        return io_failure(IoOperation::Writing, note.target, written.error());
      }
      const NoteHeader header = read_note_header(text->view());
      if (header.frontmatter) {
        set_file_modified(env_, note.target,
                          frontmatter_timestamp(*header.frontmatter, "updated:"));
      }
    }
    return {};
  }

  // An embedded attachment that cannot be exported: listed (its damaged blob preserved), or
  // the end of the export when undecodable items are not preserved.
  std::expected<void, ExportError> preserve_attachment(AttachmentFailure& failed,
                                                       const std::string& note_file_name) {
    if (!request_.preserve_undecodable) {
      return failure(failed.fault == AttachmentFault::Undecryptable
                         ? ExportErrorKind::AttachmentCorrupt
                         : ExportErrorKind::AttachmentMissing);
    }
    std::string preserved_as;
    if (failed.fault == AttachmentFault::Undecryptable) {
      std::expected<UndecodableCopy, ExportError> copy = undecodable_target(failed.id);
      if (!copy) return std::unexpected(copy.error());
      IoResult<void> written = failed.too_large
                                   ? copy_plain_file(env_, failed.blob_path, copy->path)
                                   : write_plain_file(env_, copy->path, failed.blob);
      if (!written) return io_failure(IoOperation::Writing, copy->path, written.error());
      preserved_as = std::move(copy->name);
    }
    failed_.push_back(
        failed_attachment_line(failed.id, note_file_name, failed.fault, preserved_as));
    return {};
  }

  std::expected<void, ExportError> write_failed_list() {
    if (failed_.empty()) return {};
    std::string list(kFailedListHeading);
    list += '\n';
    for (const std::string& name : failed_) {
      list += name;
      list += '\n';
    }
    const std::string target = path::join(root_, kFailedListFile);
    if (auto written = write_plain_file(env_, target, bytes_of(list)); !written) {
      return io_failure(IoOperation::Writing, target, written.error());
    }
    return {};
  }

  std::expected<void, ExportError> create_deliberate_folders(
      const std::vector<std::string>& deliberate) {
    for (const std::string& value : deliberate) {
      const std::vector<std::string_view> components = split_folder_value(value);
      const std::optional<std::size_t> depth = scope_depth(request_.folder_scope, components);
      if (!depth || *depth >= components.size()) continue;  // outside, or the scope itself
      // Named in the same namespaces as the notes' folders: shortened, or suffixed beside a
      // file of the same name, alike; cut where the path limit is reached.
      std::expected<SettledFolder, ExportError> settled =
          settle_folder_path(used_names_, std::span(components).subspan(*depth), root_units_, 0);
      if (!settled) return std::unexpected(settled.error());
      const std::string& folder = settled->path;
      if (folder.empty()) continue;
      add_folder_with_ancestors(folders_, folder);
      const std::string dir = path::join(root_, folder);
      if (auto created = env_.create_dir_all(dir, kExportDirMode); !created) {
        return io_failure(IoOperation::Creating, dir, created.error());
      }
    }
    return {};
  }

  Env& env_;
  const ExportRequest& request_;
  ProgressObserver& observer_;
  const CancelToken& cancel_;
  const std::string root_;
  const std::size_t root_units_;  // the longer of root_ and the destination, in system units
  PendingExport pending_;
  std::vector<std::string> failed_;
  // The name keys of every file written outside "attachments" so far.
  std::unordered_set<std::string> outside_keys_;
  struct WrittenNote {
    Uuid id;
    std::string source;                   // the vault file
    std::string target;                   // the exported file
    std::vector<std::string> bare_names;  // attachments its embeds name without their folder
  };
  std::vector<WrittenNote> written_with_bare_names_;
  FolderSet folders_;
  UsedNames used_names_;
  AttachmentResolver attachments_;  // shares used_names_ with the notes
};

}  // namespace

std::optional<Uuid> note_id_of_file_name(std::string_view name) {
  if (name.size() != 40 || !name.ends_with(".vrn")) return std::nullopt;
  std::optional<Uuid> id = Uuid::parse_canonical(name.substr(0, 36));
  if (!id || id->version() != 7) return std::nullopt;
  return id;
}

bool is_snapshot_file_name(std::string_view name) { return name.ends_with(".vrn"); }

std::string failed_attachment_line(std::string_view id, std::string_view note_file_name,
                                   AttachmentFault fault, std::string_view preserved_as) {
  std::string line(kFailedAttachmentPrefix);
  line += id;
  line += ", embedded in ";
  line += kNotesDir;
  line += '/';
  line += note_file_name;
  switch (fault) {
    case AttachmentFault::NotInCatalog:
      line += ": not in the attachments catalog";
      break;
    case AttachmentFault::FileMissing:
      line += ": its file is missing from the vault";
      break;
    case AttachmentFault::Undecryptable:
      line += ": could not be decrypted; preserved as ";
      line += kUndecodableDir;
      line += '/';
      line += preserved_as;
      break;
  }
  return line;
}

std::optional<Uuid> snapshot_note_id(std::string_view name) {
  return Uuid::parse(name.substr(0, name.find("__")));
}

std::optional<std::size_t> scope_depth(const std::optional<std::vector<std::string>>& scope,
                                       std::span<const std::string_view> components) {
  if (!scope) return 0;
  if (components.size() < scope->size()) return std::nullopt;
  for (std::size_t i = 0; i < scope->size(); ++i) {
    if (components[i] != (*scope)[i]) return std::nullopt;
  }
  return scope->size();
}

std::expected<PendingExport, ExportError> walk_vault(Env& env, const ExportRequest& request,
                                                     ProgressObserver& observer,
                                                     const CancelToken& cancel,
                                                     const std::string& export_root) {
  Walk walk(env, request, observer, cancel, export_root);
  return walk.run();
}

}  // namespace vorn
