// SPDX-License-Identifier: Apache-2.0
#include "format/container_vault_env.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/path.h"

namespace vorn {
namespace {

// Serves file system calls for paths at or below a container file from the container's member
// table, and passes the others to the wrapped Env. Reads, listings and stat turn the path into a
// key relative to root, which find() resolves to a member, a directory or nothing. Content then
// comes through read_member(), using the offsets the constructor worked out, while calls that
// would alter something are refused without a lookup. Lookup and listing both depend on the table
// being sorted by path bytes. A change seen during a read is kept in changed_, so later reads fail
// as well.
std::unexpected<IoError> error(IoErrorKind kind) { return std::unexpected(IoError::of_kind(kind)); }

// A member's verified bytes, handed out in pieces.
class MemberFile final : public ReadableFile {
 public:
  MemberFile(std::vector<std::uint8_t> bytes, FileInfo info)
      : bytes_(std::move(bytes)), info_(info) {}
  IoResult<std::size_t> read(std::span<std::uint8_t> out) override {
    // at_ never passes bytes_.size(), because read() advances by at most what is left and both
    // seeks stop at the end, so the subtraction cannot wrap. With 10 bytes, at_ at 8 and room for
    // 4, n is 2; the next read returns 0, which marks the end.
    const std::size_t n = std::min(out.size(), bytes_.size() - at_);
    // An empty span or vector may have a null data pointer, which memcpy must not be given even
    // for a length of zero.
    if (n > 0) std::memcpy(out.data(), bytes_.data() + at_, n);
    at_ += n;
    return n;
  }
  IoResult<void> seek(std::uint64_t offset) override {
    // An offset past the end lands on the end instead of failing. The minimum is taken in 64 bits
    // before the cast, so a large offset is not cut down to a small one where size_t is narrower.
    at_ = static_cast<std::size_t>(std::min<std::uint64_t>(offset, bytes_.size()));
    return {};
  }
  IoResult<std::uint64_t> seek_end() override {
    at_ = bytes_.size();
    return bytes_.size();
  }
  IoResult<FileInfo> info() override { return info_; }

 private:
  std::vector<std::uint8_t> bytes_;
  FileInfo info_;
  std::size_t at_ = 0;
};

}  // namespace

ContainerVaultEnv::ContainerVaultEnv(Env& inner, BackupContainer container)
    : ForwardingEnv(inner), container_(std::move(container)) {
  offsets_.reserve(container_.members.size());
  // Contents lie back to back in table order, so each offset is the sum of the lengths before it.
  // A payload_offset of 100 with lengths 10, 0 and 5 gives 100, 110 and 110. The loop reads
  // container_, as the parameter has already been moved from.
  std::uint64_t offset = container_.payload_offset;
  for (const ContainerMember& member : container_.members) {
    offsets_.push_back(offset);
    offset += member.content_length;
  }
}

bool ContainerVaultEnv::changed() {
  if (changed_) return true;
  std::expected<void, ContainerError> unchanged = check_container_unchanged(inner(), container_);
  // Only ChangedWhileRead sets the flag. A check that fails for another reason answers false here
  // and is made again on the next call, whereas true is final.
  changed_ = !unchanged && unchanged.error().kind == ContainerErrorKind::ChangedWhileRead;
  return changed_;
}

ContainerVaultEnv::Entry ContainerVaultEnv::find(std::string_view key) const {
  // Root is a directory even when the container has no members.
  if (key.empty()) return Entry{Entry::Directory};
  const auto& members = container_.members;
  const auto path_before = [this](const ContainerMember& member, std::string_view wanted) {
    return container_.path(member) < wanted;
  };
  // Paths are strictly ascending as bytes, so a member and everything below a folder are
  // found by a binary search.
  auto it = std::lower_bound(members.begin(), members.end(), key, path_before);
  if (it != members.end() && container_.path(*it) == key) {
    return Entry{Entry::Member, static_cast<std::size_t>(it - members.begin())};
  }
  // The slash keeps "notes" from matching "notes-old/a". That path sorts before "notes/x", since
  // '-' is a lower byte than '/', so the position found for the bare key may not be where the
  // folder starts and a second search is needed.
  const std::string folder = std::string(key) + "/";
  // The search can resume from the first result: whatever sorts before the key also sorts before
  // the key with a slash added.
  it = std::lower_bound(it, members.end(), std::string_view(folder), path_before);
  if (it != members.end() && container_.path(*it).starts_with(folder)) {
    return Entry{Entry::Directory};
  }
  return Entry{};
}

bool ContainerVaultEnv::below_root(const std::string& path) const {
  return path::key_below(root(), path).has_value();
}

IoResult<std::vector<std::uint8_t>> ContainerVaultEnv::read_member(const std::string& path,
                                                                   std::uint64_t max_bytes,
                                                                   IoErrorKind directory_error) {
  // Callers must have tested below_root() first, as the key is dereferenced below without a check.
  const std::optional<std::string> key = path::key_below(root(), path);
  const Entry entry = find(*key);
  if (entry.type == Entry::None) return error(IoErrorKind::NotFound);
  if (entry.type == Entry::Directory) return error(directory_error);
  // The length in the table is compared before anything is read, so a member over the limit costs
  // no I/O. A member of exactly max_bytes passes.
  if (container_.members[entry.index].content_length > max_bytes) {
    return error(IoErrorKind::FileTooLarge);
  }
  // The index and the offset must belong to the same member; offsets_ runs parallel to the table.
  std::expected<std::vector<std::uint8_t>, ContainerError> content =
      read_container_member(container_, entry.index, offsets_[entry.index]);
  // A failed read of a file that changed is told as the change.
  if (!content && content.error().kind == ContainerErrorKind::ChangedWhileRead) changed_ = true;
  // Asked after a successful read too, so bytes from a file that has since changed are dropped. If
  // the line above set the flag, this returns true without another check; a change also takes
  // precedence over any other read error.
  if (changed()) return error(IoErrorKind::ChangedWhileRead);
  if (!content) return std::unexpected(content.error().cause.error);
  return std::move(*content);
}

IoResult<std::vector<std::uint8_t>> ContainerVaultEnv::read_file(const std::string& path) {
  if (!below_root(path)) return ForwardingEnv::read_file(path);
  // No 64-bit length exceeds UINT64_MAX, so this read has no cap.
  return read_member(path, UINT64_MAX, IoErrorKind::IsADirectory);
}

IoResult<std::vector<std::uint8_t>> ContainerVaultEnv::read_file_capped(const std::string& path,
                                                                        std::uint64_t max_bytes) {
  if (!below_root(path)) return ForwardingEnv::read_file_capped(path, max_bytes);
  return read_member(path, max_bytes, IoErrorKind::NotARegularFile);
}

IoResult<std::vector<std::uint8_t>> ContainerVaultEnv::read_entry_capped(const std::string& path,
                                                                         std::uint64_t max_bytes) {
  if (!below_root(path)) return ForwardingEnv::read_entry_capped(path, max_bytes);
  return read_member(path, max_bytes, IoErrorKind::NotARegularFile);
}

// Read whole and verified before the first byte is handed out.
IoResult<std::unique_ptr<ReadableFile>> ContainerVaultEnv::open_sequential(
    const std::string& path) {
  if (!below_root(path)) return ForwardingEnv::open_sequential(path);
  IoResult<std::vector<std::uint8_t>> bytes =
      read_member(path, UINT64_MAX, IoErrorKind::NotARegularFile);
  if (!bytes) return std::unexpected(bytes.error());
  // Comes from the member table, not the disk, so the size reported is the member's content
  // length.
  IoResult<FileInfo> info = lstat(path);
  if (!info) return std::unexpected(info.error());
  return std::unique_ptr<ReadableFile>(new MemberFile(std::move(*bytes), *info));
}

IoResult<std::unique_ptr<ReadableFile>> ContainerVaultEnv::open_entry_sequential(
    const std::string& path) {
  if (!below_root(path)) return ForwardingEnv::open_entry_sequential(path);
  return open_sequential(path);
}

IoResult<std::vector<DirEntry>> ContainerVaultEnv::list_dir(const std::string& path) {
  const std::optional<std::string> key = path::key_below(root(), path);
  if (!key) return ForwardingEnv::list_dir(path);
  const Entry entry = find(*key);
  if (entry.type == Entry::None) return error(IoErrorKind::NotFound);
  if (entry.type == Entry::Member) return error(IoErrorKind::NotADirectory);
  // Root needs an empty prefix, not "/": the search then starts at the first member and every path
  // matches.
  const std::string prefix = key->empty() ? std::string() : *key + "/";
  const auto& members = container_.members;
  auto it = std::lower_bound(members.begin(), members.end(), std::string_view(prefix),
                             [this](const ContainerMember& member, std::string_view wanted) {
                               return container_.path(member) < wanted;
                             });
  std::vector<DirEntry> entries;
  // Paths sharing a prefix are neighbours in the sorted table, so the first one without it ends
  // the listing.
  for (; it != members.end() && container_.path(*it).starts_with(prefix); ++it) {
    const std::string_view rest = container_.path(*it).substr(prefix.size());
    const std::size_t slash = rest.find('/');
    // With the prefix "notes/", the members "notes/a", "notes/b/c" and "notes/b/d" give the file
    // "a" and the directory "b".
    if (slash == std::string_view::npos) {
      entries.push_back(DirEntry{std::string(rest), FileType::Regular});
      continue;
    }
    // Everything below one folder sorts together: the folder is listed once.
    const std::string_view folder = rest.substr(0, slash);
    // Comparing with the last entry alone is enough, because no other name can sort between two
    // paths of the same folder.
    if (entries.empty() || entries.back().type != FileType::Directory ||
        entries.back().name != folder) {
      entries.push_back(DirEntry{std::string(folder), FileType::Directory});
    }
  }
  return entries;
}

IoResult<FileInfo> ContainerVaultEnv::stat(const std::string& path) {
  const std::optional<std::string> key = path::key_below(root(), path);
  if (!key) return ForwardingEnv::stat(path);
  const Entry entry = find(*key);
  if (entry.type == Entry::None) return error(IoErrorKind::NotFound);
  // Filled from the table and the times taken at opening, without asking changed(), so a change to
  // the file does not show here. A directory keeps the default size.
  FileInfo info;
  info.modified_seconds = container_.opened_as.modified_seconds;
  info.modified_nanoseconds = container_.opened_as.modified_nanoseconds;
  if (entry.type == Entry::Directory) {
    info.type = FileType::Directory;
  } else {
    info.type = FileType::Regular;
    info.size = container_.members[entry.index].content_length;
  }
  return info;
}

// No links below root.
IoResult<FileInfo> ContainerVaultEnv::lstat(const std::string& path) {
  if (!below_root(path)) return ForwardingEnv::lstat(path);
  return stat(path);
}

// The container's canonical path, then the names (no links below it).
IoResult<std::string> ContainerVaultEnv::canonicalize(const std::string& path) {
  const std::optional<std::string> key = path::key_below(root(), path);
  if (!key) return ForwardingEnv::canonicalize(path);
  if (find(*key).type == Entry::None) return error(IoErrorKind::NotFound);
  // Only root is resolved by the inner Env, as the names below it exist in the table and not on
  // disk.
  IoResult<std::string> canonical = ForwardingEnv::canonicalize(root());
  if (!canonical) return canonical;
  std::string result = std::move(*canonical);
  // For "notes/x.vrn" the first pass joins "notes" and moves start to 6; the second finds no
  // slash, so end becomes 11, joins "x.vrn" and start 12 ends the loop. An empty key skips the
  // loop and leaves root's canonical path.
  for (std::size_t start = 0; start < key->size();) {
    const std::size_t end = std::min(key->find('/', start), key->size());
    result = path::join(result, std::string_view(*key).substr(start, end - start));
    start = end + 1;
  }
  return result;
}

// A directory below root has no descriptor to hold.
IoResult<std::unique_ptr<DirectoryHandle>> ContainerVaultEnv::open_directory(
    const std::string& path) {
  if (!below_root(path)) return ForwardingEnv::open_directory(path);
  // Given without a lookup, so a name that does not exist gets Unsupported too, not NotFound.
  return error(IoErrorKind::Unsupported);
}

IoResult<std::unique_ptr<WritableFile>> ContainerVaultEnv::create_exclusive(const std::string& path,
                                                                            std::uint32_t mode) {
  if (!below_root(path)) return ForwardingEnv::create_exclusive(path, mode);
  return error(IoErrorKind::PermissionDenied);
}

IoResult<void> ContainerVaultEnv::remove_file(const std::string& path) {
  if (!below_root(path)) return ForwardingEnv::remove_file(path);
  // Root's own key is empty and counts as below, so the container file cannot be removed through
  // this Env either.
  return error(IoErrorKind::PermissionDenied);
}

IoResult<void> ContainerVaultEnv::create_dir(const std::string& path, std::uint32_t mode) {
  if (!below_root(path)) return ForwardingEnv::create_dir(path, mode);
  return error(IoErrorKind::PermissionDenied);
}

IoResult<void> ContainerVaultEnv::create_dir_all(const std::string& path, std::uint32_t mode) {
  if (!below_root(path)) return ForwardingEnv::create_dir_all(path, mode);
  return error(IoErrorKind::PermissionDenied);
}

IoResult<void> ContainerVaultEnv::remove_tree(const std::string& path) {
  if (!below_root(path)) return ForwardingEnv::remove_tree(path);
  return error(IoErrorKind::PermissionDenied);
}

IoResult<void> ContainerVaultEnv::rename_no_replace(const std::string& from,
                                                    const std::string& to) {
  // Both ends must lie outside. One end below root is enough to refuse, whether it would take a
  // member out or put a file in.
  if (!below_root(from) && !below_root(to)) return ForwardingEnv::rename_no_replace(from, to);
  return error(IoErrorKind::PermissionDenied);
}

IoResult<void> ContainerVaultEnv::rename_no_replace_unsynced(const std::string& from,
                                                             const std::string& to) {
  if (!below_root(from) && !below_root(to)) {
    return ForwardingEnv::rename_no_replace_unsynced(from, to);
  }
  return error(IoErrorKind::PermissionDenied);
}

IoResult<void> ContainerVaultEnv::link_no_replace(const std::string& existing,
                                                  const std::string& link) {
  if (!below_root(existing) && !below_root(link)) {
    return ForwardingEnv::link_no_replace(existing, link);
  }
  return error(IoErrorKind::PermissionDenied);
}

IoResult<void> ContainerVaultEnv::rename_replacing(const std::string& from, const std::string& to) {
  // Testing the target as well keeps the container file itself from being replaced while its
  // members are being served.
  if (!below_root(from) && !below_root(to)) return ForwardingEnv::rename_replacing(from, to);
  return error(IoErrorKind::PermissionDenied);
}

IoResult<void> ContainerVaultEnv::sync_tree(const std::string& dir) {
  if (!below_root(dir)) return ForwardingEnv::sync_tree(dir);
  // A sync below root is an error, not a silent success, so callers must not sync a tree they only
  // read from here.
  return error(IoErrorKind::PermissionDenied);
}

IoResult<void> ContainerVaultEnv::set_modified_time(const std::string& path, std::int64_t seconds,
                                                    std::uint32_t nanoseconds) {
  if (!below_root(path)) return ForwardingEnv::set_modified_time(path, seconds, nanoseconds);
  // stat() reports the container's time for everything below root, so there is no time of a single
  // member to set.
  return error(IoErrorKind::PermissionDenied);
}

}  // namespace vorn
