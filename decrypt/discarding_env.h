// SPDX-License-Identifier: Apache-2.0
#pragma once
// An Env in which one directory, `root`, and everything below it exist only in memory: the
// export engine can run into it as into a real destination and nothing of what it writes
// reaches a disk. Used by --check, which decodes and renders a whole vault and keeps nothing.
//
// Below root, every call behaves like a file system with no links: creates, writes, syncs,
// renames, file times and removals change an in-memory tree of names, types, sizes and
// times. What the engine asks back, and why each answer is safe:
//   stat, lstat       from the tree: the destination's absence, a target's absence before
//                     its atomic write, the staging directory after a failed rename; the
//                     engine takes the branches it would take on disk.
//   create_exclusive  AlreadyExists for a taken name: its temporary-name retry and its
//                     remove-and-recreate of a plain file run as on disk.
//   rename            never replaces (AlreadyExists), moves a whole subtree with its times.
//   list_dir          from the tree; the engine lists the vault, never what it wrote.
//   canonicalize      root's real parent, canonical, then the names: the check that the
//                     destination is outside the vault compares what a real one would.
//   sync_tree         succeeds: nothing is held that a crash could lose.
//   sync_dir          the same.
//   open_directory    holds a directory's node: its identity is the node's, it follows the
//                     node through renames and sees its removal; the lock always succeeds.
//   reads             file contents are counted and dropped, so reading one back fails with
//                     Unsupported rather than answer with invented bytes (the engine never
//                     reads what it wrote); only a path named by keep_contents_at keeps them.
//
// Outside root, reads pass to the inner Env and every call that would change something is
// refused with PermissionDenied without reaching it: nothing at all is written.
//
// Secrets: writes carry decrypted notes and attachments; their bytes are never copied, only
// counted. A kept file must hold nothing secret (the export's list of failed vault files).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/forwarding_env.h"

namespace vorn {

class DiscardingEnv final : public ForwardingEnv {
 public:
  // root: an absolute path that is never created on disk; here it starts as an empty
  // directory. Choose one that does not exist, so no real entry is hidden behind it.
  DiscardingEnv(Env& inner, std::string root);

  const std::string& root() const { return root_; }
  // A file created at exactly this path (below root) keeps its bytes, also after a rename.
  void keep_contents_at(const std::string& path) { kept_paths_.insert(path); }
  // A file created at a path whose key (its path below root, "a/b") the predicate accepts
  // keeps its bytes too: for a name the engine chooses at run time.
  void keep_contents_where(std::function<bool(std::string_view key)> accepts) {
    kept_keys_ = std::move(accepts);
  }
  // How many calls that would have changed something outside root were refused.
  std::uint64_t refused() const { return refused_; }

  IoResult<std::vector<std::uint8_t>> read_file(const std::string& path) override;
  IoResult<std::unique_ptr<ReadableFile>> open_sequential(const std::string& path) override;
  IoResult<std::vector<std::uint8_t>> read_file_capped(const std::string& path,
                                                       std::uint64_t max_bytes) override;
  IoResult<std::vector<std::uint8_t>> read_entry_capped(const std::string& path,
                                                        std::uint64_t max_bytes) override;
  IoResult<std::unique_ptr<ReadableFile>> open_entry_sequential(const std::string& path) override;
  IoResult<std::vector<DirEntry>> list_dir(const std::string& path) override;
  IoResult<FileInfo> stat(const std::string& path) override;
  IoResult<FileInfo> lstat(const std::string& path) override;
  IoResult<std::unique_ptr<WritableFile>> create_exclusive(const std::string& path,
                                                           std::uint32_t mode) override;
  IoResult<void> remove_file(const std::string& path) override;
  IoResult<void> create_dir(const std::string& path, std::uint32_t mode) override;
  IoResult<void> create_dir_all(const std::string& path, std::uint32_t mode) override;
  IoResult<void> remove_tree(const std::string& path) override;
  IoResult<std::string> canonicalize(const std::string& path) override;
  IoResult<void> rename_no_replace(const std::string& from, const std::string& to) override;
  IoResult<void> rename_no_replace_unsynced(const std::string& from,
                                            const std::string& to) override;
  IoResult<void> link_no_replace(const std::string& existing, const std::string& link) override;
  IoResult<void> rename_replacing(const std::string& from, const std::string& to) override;
  IoResult<std::unique_ptr<DirectoryHandle>> open_directory(const std::string& path) override;
  IoResult<void> sync_tree(const std::string& dir) override;
  IoResult<void> sync_dir(const std::string& dir) override;
  IoResult<void> set_modified_time(const std::string& path, std::int64_t seconds,
                                   std::uint32_t nanoseconds) override;

  struct Node {
    FileType type = FileType::Directory;
    std::uint64_t size = 0;  // bytes written, for files
    std::int64_t modified_seconds = 0;
    std::uint32_t modified_nanoseconds = 0;
    bool kept = false;
    std::vector<std::uint8_t> bytes;  // only when kept
  };

 private:
  // The key of a path in the tree: "" for root, "a/b" for root's a/b; absent outside root.
  std::optional<std::string> key_of(const std::string& path) const;
  std::shared_ptr<Node> find(const std::string& key) const;
  IoResult<void> parent_is_directory(const std::string& key) const;
  IoResult<std::vector<std::uint8_t>> read_kept(const std::string& key, std::uint64_t max_bytes,
                                                IoErrorKind directory_error) const;
  using Nodes = std::map<std::string, std::shared_ptr<Node>>;
  std::pair<Nodes::iterator, Nodes::iterator> descendants(const std::string& key);
  IoResult<void> rename(const std::string& from, const std::string& to);
  std::unexpected<IoError> refuse();
  friend class DiscardedDirectory;

  std::string root_;
  Nodes nodes_;
  std::set<std::string> kept_paths_;
  std::function<bool(std::string_view)> kept_keys_;
  std::uint64_t refused_ = 0;
};

}  // namespace vorn
