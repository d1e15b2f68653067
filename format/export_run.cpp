#include "format/export_run.h"

#include <utility>
#include <vector>

#include "format/atomic_write.h"
#include "format/attachment_export.h"
#include "format/export_naming.h"
#include "format/export_walk.h"
#include "platform/path.h"
#include "platform/utf8.h"

namespace vorn {
namespace {

std::vector<std::string_view> components_of(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

bool is_at_or_below(std::string_view canonical, std::string_view canonical_root) {
  const std::vector<std::string_view> inner = components_of(canonical);
  const std::vector<std::string_view> outer = components_of(canonical_root);
  if (inner.size() < outer.size()) return false;
  for (std::size_t i = 0; i < outer.size(); ++i) {
    if (inner[i] != outer[i]) return false;
  }
  return true;
}

// Removes a tree the export made; when that fails, the error carries the path left behind.
void remove_or_report(Env& env, const std::string& tree, ExportError& error) {
  IoResult<void> removed = env.remove_tree(tree);
  if (!removed && removed.error().kind != IoErrorKind::NotFound && error.left_behind.empty()) {
    error.left_behind = tree;
    error.left_behind_error = removed.error();
  }
}

// Runs one phase's work; on failure removes the staging directory and passes the error on
// (with the staging path when it could not be removed).
template <class T>
std::expected<T, ExportError> removing_staging_on_failure(Env& env, const std::string& staging,
                                                          std::expected<T, ExportError> result) {
  if (!result) remove_or_report(env, staging, result.error());
  return result;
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
    if (is_at_or_below(*canonical_parent, *canonical_root)) {
      return DestinationCheck::InsideForbiddenRoot;
    }
  }
  return DestinationCheck::Acceptable;
}

std::optional<std::string> staging_path(const std::string& destination, std::uint32_t pid) {
  const std::optional<std::string> name = path::file_name(destination);
  const std::optional<std::string> parent = path::parent(destination);
  if (!name || !parent || !is_valid_utf8(*name)) return std::nullopt;
  std::string staging = std::string(kStagingPrefix) + std::to_string(pid);
  // A destination may be given exactly this name: the staging directory must still differ.
  if (name_key(*name) == name_key(staging)) staging += "-2";
  return path::join(*parent, staging);
}

std::expected<PendingExport, ExportError> export_vault(Env& env, const ExportRequest& request,
                                                       ExportObserver& observer,
                                                       const CancelToken& cancel) {
  if (IoResult<FileInfo> meta = env.stat(path::join(request.vault_dir, "vault.meta"));
      !meta || meta->type != FileType::Regular) {
    return std::unexpected(ExportError::of(ExportErrorKind::NoVault));
  }
  if (env.lstat(request.destination)) {
    return std::unexpected(ExportError::of(ExportErrorKind::DestinationAlreadyExists));
  }
  switch (check_destination(env, request.destination, request.forbidden_roots)) {
    case DestinationCheck::ParentUnusable:
      return std::unexpected(ExportError::of(ExportErrorKind::InvalidDestination));
    case DestinationCheck::InsideForbiddenRoot:
      return std::unexpected(ExportError::of(ExportErrorKind::DestinationNotAllowed));
    case DestinationCheck::Acceptable:
      break;
  }
  const std::optional<std::string> staging = staging_path(request.destination, env.process_id());
  if (!staging) return std::unexpected(ExportError::of(ExportErrorKind::InvalidDestination));
  // A plain create: a leftover of the same name is not ours, so it is neither used nor removed.
  if (IoResult<void> created = env.create_dir(*staging, kExportDirMode); !created) {
    return std::unexpected(ExportError::from_io(IoOperation::Creating, *staging, created.error()));
  }
  return removing_staging_on_failure(env, *staging,
                                     walk_vault(env, request, observer, cancel, *staging));
}

std::expected<ExportReport, ExportError> finish_export(
    Env& env, PendingExport pending, const std::string& vault_dir, SecretBuffer items_key,
    const std::array<std::uint8_t, 16>& items_key_id, ExportObserver& observer,
    const CancelToken& cancel) {
  auto copy_and_rename = [&]() -> std::expected<ExportReport, ExportError> {
    if (auto copied = copy_attachments(env, vault_dir, pending.staging_dir, pending.attachments,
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
    if (IoResult<void> renamed = rename_no_replace(env, pending.staging_dir, pending.destination);
        !renamed) {
      ExportError failure =
          ExportError::from_io(IoOperation::Renaming, pending.staging_dir, renamed.error());
      remove_export_moved_by_failed_rename(env, pending, renamed.error(), failure);
      return std::unexpected(std::move(failure));
    }
    ExportReport report;
    report.notes = pending.notes;
    report.attachments = static_cast<std::uint32_t>(pending.attachments.size());
    report.folders = pending.folders;
    report.trashed_skipped = pending.trashed_skipped;
    report.snapshots_found = pending.snapshots_found;
    report.failed = pending.failed;
    report.trashed = pending.trashed;
    report.snapshots = pending.snapshots;
    report.placed_higher = pending.placed_higher;
    return report;
  };
  std::expected<ExportReport, ExportError> result =
      removing_staging_on_failure(env, pending.staging_dir, copy_and_rename());
  items_key.release();
  return result;
}

bool lies_inside_a_root(Env& env, const std::string& path,
                        std::span<const std::string> roots) {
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
    if (canonical_root && is_at_or_below(*canonical, *canonical_root)) return true;
  }
  return false;
}

}  // namespace vorn
