// SPDX-License-Identifier: Apache-2.0
#include "format/atomic_write.h"

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

#include "platform/path.h"

namespace vorn {
namespace {

// The process-wide counter of temporary file names (the program's only mutable global).
std::atomic<std::uint64_t> g_temp_name_counter{0};

}  // namespace

std::string temp_file_name(std::uint32_t pid, std::uint64_t n) {
  // Built by appending: "[" + std::string is a false -Wrestrict of GCC 12 at -O3.
  std::string name(1, '[');
  name += std::to_string(pid);
  name += '-';
  name += std::to_string(n);
  name += "].tmp";
  return name;
}

IoResult<void> write_file_atomic(Env& env, const std::string& target,
                                 std::span<const std::uint8_t> bytes) {
  using Failure = std::unexpected<IoError>;
  if (env.stat(target)) return Failure(IoError::of_kind(IoErrorKind::AlreadyExists));
  const std::optional<std::string> file_name = path::file_name(target);
  const std::optional<std::string> parent = path::parent(target);
  if (!file_name || !parent) {
    return Failure(IoError::of_kind(IoErrorKind::InvalidInput));
  }

  std::unique_ptr<WritableFile> file;
  std::string temp;
  for (int attempt = 0; attempt < kTempNameAttempts && !file; ++attempt) {
    const std::uint64_t n = g_temp_name_counter.fetch_add(1, std::memory_order_relaxed);
    temp = path::join(*parent, temp_file_name(env.process_id(), n));
    auto created = env.create_exclusive(temp, kExportFileMode);
    if (created) {
      file = std::move(*created);
    } else if (created.error().kind != IoErrorKind::AlreadyExists) {
      return Failure(created.error());
    }
  }
  if (!file) return Failure(IoError::of_kind(IoErrorKind::AlreadyExists));

  // From here on the temporary file exists and is ours: every failure closes and removes it.
  const auto fail = [&](const IoError& error) {
    file.reset();
    (void)env.remove_file(temp);
    return Failure(error);
  };
  if (auto r = file->write_all(bytes); !r) return fail(r.error());
  if (auto r = file->close(); !r) return fail(r.error());
  file.reset();
  if (auto r = rename_file_no_replace(env, temp, target); !r) return fail(r.error());
  return {};
}

IoResult<void> rename_file_no_replace(Env& env, const std::string& from, const std::string& to) {
  IoResult<void> renamed = env.rename_no_replace_unsynced(from, to);
  if (renamed || renamed.error().kind != IoErrorKind::Unsupported) return renamed;
  // A second name, then the first one gone: link(2) refuses an existing target as the
  // no-replace rename does, with no window at all. Should the removal fail, the caller's
  // clean-up removes `from` like any temporary file.
  IoResult<void> linked = env.link_no_replace(from, to);
  if (linked) return env.remove_file(from);
  if (linked.error().kind != IoErrorKind::Unsupported) return linked;
  // No hard links either: the checked rename below. Its window only matters for a name that
  // someone else could create, and inside the staging tree only this run creates names.
  return rename_no_replace(env, from, to);
}

IoResult<void> rename_no_replace(Env& env, const std::string& from, const std::string& to) {
  IoResult<void> renamed = env.rename_no_replace(from, to);
  if (renamed || renamed.error().kind != IoErrorKind::Unsupported) return renamed;
  // The file system cannot refuse to replace. An exclusive check, then a plain rename: the
  // guarantee holds except in the window between the two calls, in which a name created at
  // `to` by someone else would be met by the rename as it is: an empty directory or (for a
  // file) a file would be replaced; anything else makes the rename fail. The window is one
  // system call wide.
  IoResult<FileInfo> there = env.lstat(to);
  if (there) return std::unexpected(IoError::of_kind(IoErrorKind::AlreadyExists));
  if (there.error().kind != IoErrorKind::NotFound) return std::unexpected(there.error());
  return env.rename_replacing(from, to);
}

}  // namespace vorn
