// SPDX-License-Identifier: Apache-2.0
#include "format/leftover_search.h"

#include <utility>

#include "format/export_run.h"
#include "platform/path.h"

namespace vorn {
namespace {

bool is_decimal(char c) { return c >= '0' && c <= '9'; }
bool is_lower_hex(char c) { return is_decimal(c) || (c >= 'a' && c <= 'f'); }

// One more directory for the list, or nothing when `path` is not one of ours to report.
std::unique_ptr<DirectoryHandle> held_leftover(Env& env, const std::string& path) {
  IoResult<FileInfo> there = env.lstat(path);
  if (!there || there->type != FileType::Directory) return nullptr;
  // Refuses a link in the last component, so an entry swapped for a link since the lstat is
  // never followed; the identity check below catches any other swap.
  IoResult<std::unique_ptr<DirectoryHandle>> opened = env.open_directory(path);
  if (!opened) return nullptr;
  std::unique_ptr<DirectoryHandle> handle = std::move(*opened);
  IoResult<FileInfo> held = handle->info();
  if (!held || !same_file(*held, *there)) return nullptr;
  IoResult<bool> owned = handle->owned_by_current_user();
  if (!owned || !*owned) return nullptr;
  // Held by a live run (AlreadyExists), or a file system that cannot lock, where a live owner
  // cannot be told from a dead one: never reported, so never removed.
  if (!handle->try_lock()) return nullptr;
  return handle;
}

}  // namespace

bool is_staging_name(std::string_view name) {
  if (!name.starts_with(kStagingPrefix)) return false;
  std::string_view rest = name.substr(kStagingPrefix.size());
  std::size_t digits = 0;
  while (digits < rest.size() && is_decimal(rest[digits])) ++digits;
  // A pid is at most 10 digits (32 bits).
  if (digits == 0 || digits > 10) return false;
  rest.remove_prefix(digits);
  if (rest.size() < 9 || rest[0] != '-') return false;
  for (std::size_t i = 1; i < 9; ++i) {
    if (!is_lower_hex(rest[i])) return false;
  }
  rest.remove_prefix(9);
  return rest.empty() || rest == "-2";
}

IoResult<std::vector<Leftover>> find_leftovers(Env& env, const std::string& dir,
                                               LeftoverName is_ours) {
  std::vector<Leftover> found;
  IoResult<std::vector<DirEntry>> entries = env.list_dir(dir);
  if (!entries) {
    if (entries.error().kind == IoErrorKind::NotFound) return found;
    return std::unexpected(entries.error());
  }
  for (const DirEntry& entry : *entries) {
    if (!is_ours(entry.name) || entry.type != FileType::Directory) continue;
    std::string path = path::join(dir, entry.name);
    if (std::unique_ptr<DirectoryHandle> held = held_leftover(env, path)) {
      found.push_back(Leftover{std::move(path), std::move(held)});
    }
  }
  return found;
}

IoResult<void> remove_leftover(Env& env, const Leftover& leftover) {
  if (IoResult<void> emptied = leftover.held->remove_contents(); !emptied) return emptied;
  IoResult<FileInfo> there = env.lstat(leftover.path);
  if (!there) {
    if (there.error().kind == IoErrorKind::NotFound) return {};
    return std::unexpected(there.error());
  }
  IoResult<FileInfo> held = leftover.held->info();
  if (!held) return std::unexpected(held.error());
  // Moved away since it was found: what it held is gone, and the path is not ours.
  if (!same_file(*held, *there)) return {};
  return env.remove_tree(leftover.path);
}

}  // namespace vorn
