// SPDX-License-Identifier: Apache-2.0
#include "format/export_run.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "format/atomic_write.h"
#include "format/attachment_export.h"
#include "format/export_naming.h"
#include "format/export_walk.h"
#include "platform/forwarding_env.h"
#include "platform/path.h"
#include "platform/path_components.h"
#include "platform/utf8.h"

namespace vorn {
namespace {

// Whether `path` or one of its ancestors is the same directory as one of the
// roots (device and inode, links followed): a bind mount of a root, a hard-linked directory or
// a spelling that only a case-insensitive file system takes for the root's. Absent when a
// root or an ancestor cannot be looked at (a root that does not exist is skipped).
std::optional<bool> an_ancestor_is_a_root(Env& env, const std::string& path,
                                          std::span<const std::string> roots) {
  std::vector<FileInfo> root_files;
  for (const std::string& root : roots) {
    IoResult<FileInfo> info = env.stat(root);
    if (info) {
      root_files.push_back(*info);
    } else if (info.error().kind != IoErrorKind::NotFound) {
      return std::nullopt;
    }
  }
  if (root_files.empty()) return false;
  for (std::optional<std::string> at = path; at && !at->empty();) {
    IoResult<FileInfo> info = env.stat(*at);
    // An ancestor that is not there (the stand-in destination of --check below a TMPDIR that
    // points nowhere) is left to the comparison of canonical paths.
    if (!info && info.error().kind != IoErrorKind::NotFound) return std::nullopt;
    for (const FileInfo& root : root_files) {
      if (info && same_file(*info, root)) return true;
    }
    std::optional<std::string> up = path::parent(*at);
    if (up == at) break;  // a root is its own parent
    at = std::move(up);
  }
  return false;
}

// Removes a tree the export made; when that fails, the error carries the path left behind.
void remove_or_report(Env& env, const std::string& tree, ExportError& error) {
  IoResult<void> removed = env.remove_tree(tree);
  if (!removed && removed.error().kind != IoErrorKind::NotFound && error.left_behind.empty()) {
    error.left_behind = tree;
    error.left_behind_error = removed.error();
  }
}

// Whether the staging path still names the directory this run made (and that directory is
// still linked somewhere). A PendingExport made by hand, without a handle, is taken as ours.
// Fails when the path cannot be looked at for another reason than its absence.
IoResult<bool> staging_is_ours(Env& env, const std::string& staging, DirectoryHandle* handle) {
  if (handle == nullptr) return true;
  IoResult<FileInfo> there = env.lstat(staging);
  if (!there) {
    if (there.error().kind == IoErrorKind::NotFound) return false;
    return std::unexpected(there.error());
  }
  IoResult<FileInfo> held = handle->info();
  IoResult<bool> deleted = handle->deleted();
  if (!held) return std::unexpected(held.error());
  if (!deleted) return std::unexpected(deleted.error());
  return !*deleted && same_file(*held, *there);
}

// Removes the staging tree after a failure. While the path still names the directory this
// run made, the tree goes by its path; once it names something else (or nothing), that is
// not ours, and what this run made is emptied through the handle, wherever it was moved.
// What cannot be removed is reported with the staging path, its last known place.
void remove_staging(Env& env, const std::string& staging, DirectoryHandle* handle,
                    ExportError& error) {
  // A path that cannot be looked at is not known to be ours: only the handle is used.
  if (staging_is_ours(env, staging, handle).value_or(false)) {
    remove_or_report(env, staging, error);
    return;
  }
  IoResult<void> emptied = handle->remove_contents();
  IoResult<bool> deleted = handle->deleted();
  if (!emptied && !(deleted && *deleted) && error.left_behind.empty()) {
    error.left_behind = staging;
    error.left_behind_error = emptied.error();
  }
  // Something else at the staging path may hold what the run wrote by path after the swap:
  // it is not ours to remove, so it is named.
  if (env.lstat(staging) && error.left_behind.empty()) {
    error.left_behind = staging;
    error.left_behind_error = IoError::of_kind(IoErrorKind::AlreadyExists);
  }
}

// Runs one phase's work; on failure removes the staging directory and passes the error on
// (with the staging path when it could not be removed). A cancelled phase tells the observer
// first, since the removal may take a while.
template <class T>
std::expected<T, ExportError> removing_staging_on_failure(Env& env, const std::string& staging,
                                                          DirectoryHandle* handle,
                                                          ProgressObserver& observer,
                                                          std::expected<T, ExportError> result) {
  if (!result) {
    if (result.error().kind == ExportErrorKind::Cancelled) observer.stopping();
    remove_staging(env, staging, handle, result.error());
  }
  return result;
}

// The Env the export writes through: inside the staging tree, making a folder makes only the
// missing levels below the staging directory, never the staging directory itself or anything
// above it. Once the staging directory is gone (removed or moved by someone), every folder
// the export asks for fails with NotFound instead of a new, empty staging tree appearing.
class StagingEnv final : public ForwardingEnv {
 public:
  // `made` collects every name the run makes below the staging directory (see
  // PendingExport::staging_entries), as it is made, renamed and removed.
  StagingEnv(Env& inner, std::string staging, std::map<std::string, bool>& made)
      : ForwardingEnv(inner), staging_(std::move(staging)), made_(made) {}

  IoResult<void> create_dir_all(const std::string& path, std::uint32_t mode) override {
    if (!strictly_below_staging(path)) return ForwardingEnv::create_dir_all(path, mode);
    return make_below_staging(path, mode);
  }
  IoResult<void> create_dir(const std::string& path, std::uint32_t mode) override {
    return noting(inner().create_dir(path, mode), path, true);
  }
  IoResult<std::unique_ptr<WritableFile>> create_exclusive(const std::string& path,
                                                           std::uint32_t mode) override {
    IoResult<std::unique_ptr<WritableFile>> file = inner().create_exclusive(path, mode);
    if (file && strictly_below_staging(path)) made_[path] = false;
    return file;
  }
  IoResult<void> rename_no_replace(const std::string& from, const std::string& to) override {
    return moving(inner().rename_no_replace(from, to), from, to);
  }
  IoResult<void> rename_no_replace_unsynced(const std::string& from,
                                            const std::string& to) override {
    return moving(inner().rename_no_replace_unsynced(from, to), from, to);
  }
  IoResult<void> rename_replacing(const std::string& from, const std::string& to) override {
    return moving(inner().rename_replacing(from, to), from, to);
  }
  IoResult<void> link_no_replace(const std::string& existing, const std::string& link) override {
    IoResult<void> linked = inner().link_no_replace(existing, link);
    if (linked && strictly_below_staging(link)) made_[link] = false;
    return linked;
  }
  IoResult<void> remove_file(const std::string& path) override {
    IoResult<void> removed = inner().remove_file(path);
    if (removed) made_.erase(path);
    return removed;
  }
  IoResult<void> remove_tree(const std::string& path) override {
    IoResult<void> removed = inner().remove_tree(path);
    if (removed) forget(path);
    return removed;
  }

 private:
  bool strictly_below_staging(const std::string& path) const {
    std::optional<std::string> at = path::parent(path);
    while (at && !at->empty()) {
      if (*at == staging_) return true;
      std::optional<std::string> up = path::parent(*at);
      if (up == at) break;  // a root is its own parent
      at = std::move(up);
    }
    return false;
  }

  IoResult<void> noting(IoResult<void> made, const std::string& path, bool folder) {
    if (made && strictly_below_staging(path)) made_[path] = folder;
    return made;
  }

  // A name strictly below `top`.
  static bool below(const std::string& name, const std::string& top) {
    if (name.size() <= top.size() || !name.starts_with(top)) return false;
    const char next = name[top.size()];
    return next == '/' || (next == '\\' && path::backslash_separates());
  }

  // `path` and every name below it, no longer the run's.
  void forget(const std::string& path) {
    made_.erase(path);
    std::erase_if(made_, [&](const auto& entry) { return below(entry.first, path); });
  }

  IoResult<void> moving(IoResult<void> renamed, const std::string& from, const std::string& to) {
    if (!renamed) return renamed;
    auto found = made_.find(from);
    if (found == made_.end()) return renamed;
    const bool folder = found->second;
    std::map<std::string, bool> moved;
    if (folder) {  // rare: only a folder's rename looks through every name
      for (const auto& [name, is_folder] : made_) {
        if (below(name, from)) moved[to + name.substr(from.size())] = is_folder;
      }
      forget(from);
    } else {
      made_.erase(found);
    }
    if (strictly_below_staging(to)) {
      moved[to] = folder;
      made_.merge(moved);
    }
    return renamed;
  }

  // From the deepest level up to (not including) the staging directory: a level whose parent
  // is missing makes its parent first.
  IoResult<void> make_below_staging(const std::string& dir, std::uint32_t mode) {
    IoResult<void> made = create_dir(dir, mode);
    if (!made && made.error().kind == IoErrorKind::NotFound) {
      const std::optional<std::string> up = path::parent(dir);
      if (!up || *up == staging_) return made;  // the staging directory itself is gone
      if (IoResult<void> above = make_below_staging(*up, mode); !above) return above;
      made = create_dir(dir, mode);
    }
    if (made || made.error().kind != IoErrorKind::AlreadyExists) return made;
    // Something is there: accepted only when it is a directory (links followed). Unanswered,
    // what is made inside it decides.
    IoResult<FileInfo> there = inner().stat(dir);
    if (!there || there->type == FileType::Directory) return {};
    return made;
  }

  std::string staging_;
  std::map<std::string, bool>& made_;
};

// Whether every name the run made in the staging tree is still there, as the folder or file
// it made: one listing of each folder that holds one. A folder that is gone is a missing name;
// a listing that fails otherwise fails the export, which cannot prove its tree whole.
std::expected<void, ExportError> staging_holds_what_it_made(
    Env& env, const std::map<std::string, bool>& made) {
  const auto changed = [] {
    return std::unexpected(ExportError::of(ExportErrorKind::StagingChanged));
  };
  std::map<std::string, std::map<std::string, FileType>> listed;  // folder -> name -> type
  for (const auto& [name, folder] : made) {
    const std::optional<std::string> parent = path::parent(name);
    const std::optional<std::string> leaf = path::file_name(name);
    if (!parent || !leaf) return changed();
    auto found = listed.find(*parent);
    if (found == listed.end()) {
      IoResult<std::vector<DirEntry>> entries = env.list_dir(*parent);
      if (!entries) {
        if (entries.error().kind == IoErrorKind::NotFound) return changed();
        return std::unexpected(
            ExportError::from_io(IoOperation::Listing, *parent, entries.error()));
      }
      std::map<std::string, FileType> names;
      for (DirEntry& entry : *entries) names.emplace(std::move(entry.name), entry.type);
      found = listed.emplace(*parent, std::move(names)).first;
    }
    const auto there = found->second.find(*leaf);
    const FileType wanted = folder ? FileType::Directory : FileType::Regular;
    if (there == found->second.end() || there->second != wanted) return changed();
  }
  return {};
}

// How many names create_staging tries before it gives up.
constexpr int kStagingNameAttempts = 8;

struct Staging {
  std::string path;
  std::shared_ptr<DirectoryHandle> handle;
};

// Makes the staging directory: a new name each attempt (random bits beside the pid, so a pid
// that a container or a reboot reuses never meets an earlier run's leftover), made
// exclusively, then held open and locked for as long as the run lasts, which tells a later
// run that it is not a leftover. A name that exists, or whose lock another process holds (a
// later run's clean-up of leftovers got to it first), moves on to the next name; an
// existing directory is never used nor removed.
std::expected<Staging, ExportError> create_staging(Env& env, const std::string& destination) {
  std::string staging;
  for (int attempt = 0; attempt < kStagingNameAttempts; ++attempt) {
    std::array<std::uint8_t, 4> random{};
    if (IoResult<void> drawn = env.random_bytes(random); !drawn) {
      return std::unexpected(
          ExportError::from_io(IoOperation::Creating, destination, drawn.error()));
    }
    const std::uint32_t nonce = (std::uint32_t{random[0]} << 24) |
                                (std::uint32_t{random[1]} << 16) | (std::uint32_t{random[2]} << 8) |
                                random[3];
    const std::optional<std::string> name = staging_path(destination, env.process_id(), nonce);
    if (!name) return std::unexpected(ExportError::of(ExportErrorKind::InvalidDestination));
    staging = *name;
    if (IoResult<void> created = env.create_dir(staging, kExportDirMode); !created) {
      if (created.error().kind == IoErrorKind::AlreadyExists) continue;
      return std::unexpected(ExportError::from_io(IoOperation::Creating, staging, created.error()));
    }
    IoResult<std::unique_ptr<DirectoryHandle>> opened = env.open_directory(staging);
    if (!opened) {
      ExportError failure = ExportError::from_io(IoOperation::Inspecting, staging, opened.error());
      remove_or_report(env, staging, failure);
      return std::unexpected(std::move(failure));
    }
    // Opened right after its creation, without following a link: the directory just made.
    std::shared_ptr<DirectoryHandle> handle = std::move(*opened);
    if (IoResult<void> locked = handle->try_lock();
        !locked && locked.error().kind == IoErrorKind::AlreadyExists) {
      continue;  // another run holds it to remove it as a leftover: it removes it, too
    }
    // A file system without locks still exports; only a later run's search for leftovers
    // would take this directory for one and ask about it.
    return Staging{staging, std::move(handle)};
  }
  return std::unexpected(ExportError::from_io(IoOperation::Creating, staging,
                                              IoError::of_kind(IoErrorKind::AlreadyExists)));
}

// A rename that reports a failure may still have moved its entry: the system renamed it and
// then failed to make the rename durable. When the staging directory is gone for a failure
// other than a missing source or a taken target, the destination is that export (a rename
// that never replaces cannot have taken it from anyone), and it is removed as the staging
// directory would be: a failed export leaves nothing behind. It first leaves the final name
// in one durable rename, since the removal goes entry by entry and a crash part-way must
// not leave part of the export there; where even that fails, the complete export stays.
void remove_export_moved_by_failed_rename(Env& env, const PendingExport& pending,
                                          const IoError& error, ExportError& failure) {
  if (error.kind == IoErrorKind::NotFound || error.kind == IoErrorKind::AlreadyExists) return;
  IoResult<FileInfo> staging = env.lstat(pending.staging_dir);
  if (staging || staging.error().kind != IoErrorKind::NotFound) return;
  IoResult<void> moved_back = rename_no_replace(env, pending.destination, pending.staging_dir);
  if (!moved_back) {
    // The complete export stays under the final name: say where it is.
    if (failure.left_behind.empty()) {
      failure.left_behind = pending.destination;
      failure.left_behind_error = moved_back.error();
    }
    return;
  }
  remove_or_report(env, pending.staging_dir, failure);
}

}  // namespace

DestinationCheck check_destination(Env& env, const std::string& destination,
                                   std::span<const std::string> forbidden_roots) {
  const std::optional<std::string> parent = path::parent(destination);
  if (!parent || parent->empty()) return DestinationCheck::ParentUnusable;
  IoResult<FileInfo> info = env.stat(*parent);
  if (!info || info->type != FileType::Directory) return DestinationCheck::ParentUnusable;
  IoResult<std::string> canonical_parent = env.canonicalize(*parent);
  if (!canonical_parent) return DestinationCheck::ParentUnusable;
  for (const std::string& root : forbidden_roots) {
    IoResult<std::string> canonical_root = env.canonicalize(root);
    if (!canonical_root) {
      if (canonical_root.error().kind == IoErrorKind::NotFound) continue;
      return DestinationCheck::ParentUnusable;
    }
    if (path::is_at_or_below(*canonical_parent, *canonical_root)) {
      return DestinationCheck::InsideForbiddenRoot;
    }
  }
  // The canonical parent's ancestors all exist; the string check above covers the rest.
  const std::optional<bool> same = an_ancestor_is_a_root(env, *canonical_parent, forbidden_roots);
  if (!same) return DestinationCheck::ParentUnusable;
  return *same ? DestinationCheck::InsideForbiddenRoot : DestinationCheck::Acceptable;
}

std::optional<std::string> staging_path(const std::string& destination, std::uint32_t pid,
                                        std::uint32_t nonce) {
  const std::optional<std::string> name = path::file_name(destination);
  const std::optional<std::string> parent = path::parent(destination);
  if (!name || !parent || !is_valid_utf8(*name)) return std::nullopt;
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(nonce));
  std::string staging = std::string(kStagingPrefix) + std::to_string(pid) + "-" + hex;
  // A destination may be given exactly this name: the staging directory must still differ.
  if (name_key(*name) == name_key(staging)) staging += "-2";
  return path::join(*parent, staging);
}

std::expected<PendingExport, ExportError> export_vault(Env& env, const ExportRequest& request,
                                                       ProgressObserver& observer,
                                                       const CancelToken& cancel) {
  if (IoResult<FileInfo> meta = env.stat(path::join(request.vault_dir, "vault.meta"));
      !meta || meta->type != FileType::Regular) {
    return std::unexpected(ExportError::of(ExportErrorKind::NoVault));
  }
  if (env.lstat(request.destination)) {
    ExportError taken = ExportError::of(ExportErrorKind::DestinationAlreadyExists);
    taken.cause = IoCause{IoOperation::Creating, request.destination, IoError::from_errno(EEXIST)};
    return std::unexpected(std::move(taken));
  }
  switch (check_destination(env, request.destination, request.forbidden_roots)) {
    case DestinationCheck::ParentUnusable:
      return std::unexpected(ExportError::of(ExportErrorKind::InvalidDestination));
    case DestinationCheck::InsideForbiddenRoot:
      return std::unexpected(ExportError::of(ExportErrorKind::DestinationNotAllowed));
    case DestinationCheck::Acceptable:
      break;
  }
  std::expected<Staging, ExportError> staging = create_staging(env, request.destination);
  if (!staging) return std::unexpected(std::move(staging.error()));
  std::map<std::string, bool> made;
  StagingEnv staging_env(env, staging->path, made);
  std::expected<PendingExport, ExportError> pending = removing_staging_on_failure(
      env, staging->path, staging->handle.get(), observer,
      walk_vault(staging_env, request, observer, cancel, staging->path));
  if (pending) {
    pending->staging_handle = std::move(staging->handle);
    pending->staging_entries = std::move(made);
  }
  return pending;
}

std::expected<ExportReport, ExportError> finish_export(
    Env& env, PendingExport pending, const std::string& vault_dir, SecretBuffer items_key,
    const std::array<std::uint8_t, 16>& items_key_id, ProgressObserver& observer,
    const CancelToken& cancel) {
  StagingEnv staging_env(env, pending.staging_dir, pending.staging_entries);
  DirectoryHandle* const handle = pending.staging_handle.get();
  auto copy_and_rename = [&]() -> std::expected<ExportReport, ExportError> {
    if (auto copied =
            copy_attachments(staging_env, vault_dir, pending.staging_dir, pending.attachments,
                             items_key, items_key_id, observer, cancel);
        !copied) {
      return std::unexpected(copied.error());
    }
    if (cancel.cancelled()) return std::unexpected(ExportError::of(ExportErrorKind::Cancelled));
    // Every byte and name of the staging tree reaches stable storage first; only then does
    // the rename (which flushes the destination's parent) make the tree visible.
    if (IoResult<void> synced = env.sync_tree(pending.staging_dir); !synced) {
      return std::unexpected(
          ExportError::from_io(IoOperation::Syncing, pending.staging_dir, synced.error()));
    }
    // Only the directory this run made, and filled, may become the destination: someone may
    // have removed the staging directory (and something re-made the name) or moved it away.
    IoResult<bool> ours = staging_is_ours(env, pending.staging_dir, handle);
    if (!ours) {
      return std::unexpected(
          ExportError::from_io(IoOperation::Inspecting, pending.staging_dir, ours.error()));
    }
    if (!*ours) return std::unexpected(ExportError::of(ExportErrorKind::StagingLost));
    // And it still holds everything the run made in it: someone may have deleted inside it.
    if (auto whole = staging_holds_what_it_made(env, pending.staging_entries); !whole) {
      return std::unexpected(std::move(whole.error()));
    }
    const auto attachments = static_cast<std::uint32_t>(pending.attachments.size());
    if (IoResult<void> renamed = rename_no_replace(env, pending.staging_dir, pending.destination);
        !renamed) {
      // Renamed, and then the parent refused to be opened for its flush: the export is whole
      // under its final name. It stays, with a warning, rather than being taken back (what the
      // destination names is checked to be this run's directory).
      if (renamed.error().kind == IoErrorKind::PermissionDenied && handle != nullptr &&
          staging_is_ours(env, pending.destination, handle).value_or(false)) {
        return ExportReport{.counts = pending.counts,
                            .attachments = attachments,
                            .not_durable = IoCause{IoOperation::Syncing,
                                                   path::parent(pending.destination).value_or(""),
                                                   renamed.error()}};
      }
      ExportError failure =
          ExportError::from_io(IoOperation::Renaming, pending.staging_dir, renamed.error());
      remove_export_moved_by_failed_rename(env, pending, renamed.error(), failure);
      return std::unexpected(std::move(failure));
    }
    return ExportReport{.counts = pending.counts, .attachments = attachments};
  };
  std::expected<ExportReport, ExportError> result =
      removing_staging_on_failure(env, pending.staging_dir, handle, observer, copy_and_rename());
  items_key.release();
  return result;
}

bool lies_inside_a_root(Env& env, const std::string& path, std::span<const std::string> roots) {
  // The nearest ancestor that exists: whatever would be created below it lies where it lies.
  std::optional<std::string> existing = path::parent(path);
  while (existing && !existing->empty() && !env.lstat(*existing)) {
    std::optional<std::string> up = path::parent(*existing);
    if (up == existing) break;
    existing = std::move(up);
  }
  if (!existing || existing->empty()) return false;
  IoResult<std::string> canonical = env.canonicalize(*existing);
  if (!canonical) return false;
  for (const std::string& root : roots) {
    IoResult<std::string> canonical_root = env.canonicalize(root);
    if (canonical_root && path::is_at_or_below(*canonical, *canonical_root)) return true;
  }
  return an_ancestor_is_a_root(env, *canonical, roots).value_or(false);
}

}  // namespace vorn
