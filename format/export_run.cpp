#include "format/export_run.h"

#include <utility>
#include <vector>

#include "format/attachment_export.h"
#include "format/export_naming.h"
#include "format/export_walk.h"
#include "protocol/compact_json.h"  // is_valid_utf8
#include "platform/path.h"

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

// Runs one phase's work; on failure removes the staging directory (a failure of that removal
// is not reported) and passes the error on.
template <class T>
std::expected<T, ExportError> removing_staging_on_failure(Env& env, const std::string& staging,
                                                          std::expected<T, ExportError> result) {
  if (!result) (void)env.remove_tree(staging);
  return result;
}

// A rename that reports a failure may still have moved its entry: the system renamed it and
// then failed to make the rename durable. When the staging directory is gone for a failure
// other than a missing source or a taken target, the destination is that export (a rename
// that never replaces cannot have taken it from anyone), and it is removed as the staging
// directory would be: a failed export leaves nothing behind.
void remove_export_moved_by_failed_rename(Env& env, const PendingExport& pending,
                                          const IoError& error) {
  if (error.kind == IoErrorKind::NotFound || error.kind == IoErrorKind::AlreadyExists) return;
  IoResult<FileInfo> staging = env.lstat(pending.staging_dir);
  if (staging || staging.error().kind != IoErrorKind::NotFound) return;
  (void)env.remove_tree(pending.destination);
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

std::expected<PendingExport, ExportError> export_vault(Env& env, ExportRequest request,
                                                       ExportObserver& observer) {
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
    return std::unexpected(ExportError::from_io(created.error()));
  }
  return removing_staging_on_failure(env, *staging, walk_vault(env, request, observer, *staging));
}

std::expected<ExportReport, ExportError> finish_export(
    Env& env, PendingExport pending, const std::string& vault_dir, SecretBuffer items_key,
    const std::array<std::uint8_t, 16>& items_key_id, ExportObserver& observer) {
  auto copy_and_rename = [&]() -> std::expected<ExportReport, ExportError> {
    if (auto copied = copy_attachments(env, vault_dir, pending.staging_dir, pending.attachments,
                                       items_key, items_key_id, observer);
        !copied) {
      return std::unexpected(copied.error());
    }
    if (std::optional<ExportError> stop = observer.check_cancelled()) {
      return std::unexpected(*stop);
    }
    // Every byte and name of the staging tree reaches stable storage first; only then does
    // the rename (which flushes the destination's parent) make the tree visible.
    if (IoResult<void> synced = env.sync_tree(pending.staging_dir); !synced) {
      return std::unexpected(ExportError::from_io(synced.error()));
    }
    if (IoResult<void> renamed = rename_no_replace(env, pending.staging_dir, pending.destination);
        !renamed) {
      remove_export_moved_by_failed_rename(env, pending, renamed.error());
      return std::unexpected(ExportError::from_io(renamed.error()));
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

}  // namespace vorn
