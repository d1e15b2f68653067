// SPDX-License-Identifier: Apache-2.0
#include "decrypt/discarding_env.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "platform/path.h"

namespace vorn {
namespace {

// Answers file system calls for root from one sorted map of keys to nodes, with no links between
// nodes: a directory's contents are the keys that begin with its own key and a slash. A path is
// first turned into a key; without one, reads go on to the inner Env and changes end in refuse().
// Open files and directory handles share their node with the map, so rename and removal change
// keys and leave the nodes intact for whoever still holds them.
std::unexpected<IoError> error(IoErrorKind kind) { return std::unexpected(IoError::of_kind(kind)); }

// "a/b/c" gives "a/b", and a key with no slash gives the empty key, which is root.
std::string parent_key(const std::string& key) {
  const std::size_t slash = key.rfind('/');
  return slash == std::string::npos ? std::string() : key.substr(0, slash);
}

// Whether `key` is `ancestor` or lies below it.
bool at_or_below(const std::string& key, const std::string& ancestor) {
  if (ancestor.empty()) return true;
  // The slash keeps a mere name prefix out: "ab" is not below "a", but "a/b" is.
  return key == ancestor ||
         (key.starts_with(ancestor) && key.size() > ancestor.size() && key[ancestor.size()] == '/');
}

// A file whose bytes go nowhere: only their count is kept (and the bytes of a kept file).
class DiscardedFile final : public WritableFile {
 public:
  explicit DiscardedFile(std::shared_ptr<DiscardingEnv::Node> node) : node_(std::move(node)) {}
  IoResult<void> write_all(std::span<const std::uint8_t> bytes) override {
    // The size grows for dropped contents too, so stat reports the length the file would have.
    node_->size += bytes.size();
    if (node_->kept) node_->bytes.insert(node_->bytes.end(), bytes.begin(), bytes.end());
    return {};
  }
  // Bytes count as written the moment write_all returns, so nothing is left to flush or to fail
  // here.
  IoResult<void> sync() override { return {}; }
  IoResult<void> close() override { return {}; }

 private:
  // Shared with the tree: a rename while the file is open moves the same node.
  std::shared_ptr<DiscardingEnv::Node> node_;
};

// The identity of a node: its address, on a device no file system has (0).
FileInfo info_of_node(const DiscardingEnv::Node& node) {
  FileInfo info{node.type, node.size, node.modified_seconds, node.modified_nanoseconds};
  // The address tells two live nodes apart and stays the same through a rename. It holds only
  // while the node exists; an open handle keeps its node alive.
  info.inode = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&node));
  return info;
}

}  // namespace

// Stands outside the unnamed namespace because the friend declaration in DiscardingEnv names
// vorn::DiscardedDirectory. It keeps the node, not its path, and searches the map for the key when
// needed, which is how it follows renames. The env is held by reference and must outlive the
// handle.
class DiscardedDirectory final : public DirectoryHandle {
 public:
  DiscardedDirectory(DiscardingEnv& env, std::shared_ptr<DiscardingEnv::Node> node)
      : env_(env), node_(std::move(node)) {}
  IoResult<FileInfo> info() override { return info_of_node(*node_); }
  // A node no longer in the map has been removed, even if a new directory now has its old name.
  IoResult<bool> deleted() override { return !key(); }
  IoResult<void> try_lock() override { return {}; }
  IoResult<bool> owned_by_current_user() override { return true; }
  IoResult<void> remove_contents() override {
    const std::optional<std::string> held = key();
    if (!held) return {};  // removed with everything below it
    // The range leaves out the held key, so the directory itself remains, empty.
    const auto [first, last] = env_.descendants(*held);
    env_.nodes_.erase(first, last);
    return {};
  }

 private:
  std::optional<std::string> key() const {
    for (const auto& [key, node] : env_.nodes_) {
      if (node == node_) return key;
    }
    return std::nullopt;
  }
  DiscardingEnv& env_;
  std::shared_ptr<DiscardingEnv::Node> node_;
};

DiscardingEnv::DiscardingEnv(Env& inner, std::string root)
    : ForwardingEnv(inner), root_(std::move(root)) {
  // Node's default type is Directory, so this makes root an empty directory. Without it,
  // parent_is_directory would fail for the first file or folder created.
  nodes_.emplace(std::string(), std::make_shared<Node>());
}

std::optional<std::string> DiscardingEnv::key_of(const std::string& path) const {
  return path::key_below(root_, path);
}

std::shared_ptr<DiscardingEnv::Node> DiscardingEnv::find(const std::string& key) const {
  const auto it = nodes_.find(key);
  return it == nodes_.end() ? nullptr : it->second;
}

// Lets a create or rename fail as on disk: for "f/x" the result is NotFound when "f" is missing
// and NotADirectory when it is a file.
IoResult<void> DiscardingEnv::parent_is_directory(const std::string& key) const {
  const std::shared_ptr<Node> parent = find(parent_key(key));
  if (!parent) return error(IoErrorKind::NotFound);
  if (parent->type != FileType::Directory) return error(IoErrorKind::NotADirectory);
  return {};
}

// Keys below `key` sort together: '/' is the only separator, so they all begin "key/".
std::pair<DiscardingEnv::Nodes::iterator, DiscardingEnv::Nodes::iterator>
DiscardingEnv::descendants(const std::string& key) {
  // upper_bound steps past root's own entry. The general prefix would be "/" here, which matches
  // nothing, as keys do not start with a slash.
  if (key.empty()) return {nodes_.upper_bound(key), nodes_.end()};
  const std::string prefix = key + "/";
  // The search starts at "a/" and not at "a", because a sibling such as "a-b" sorts between "a"
  // and "a/b" and would end the scan at once.
  auto first = nodes_.lower_bound(prefix);
  auto last = first;
  while (last != nodes_.end() && last->first.starts_with(prefix)) ++last;
  return {first, last};
}

// Counts only changes aimed outside root; a call that fails inside the tree returns error()
// directly and is not counted.
std::unexpected<IoError> DiscardingEnv::refuse() {
  ++refused_;
  return error(IoErrorKind::PermissionDenied);
}

IoResult<std::vector<std::uint8_t>> DiscardingEnv::read_kept(const std::string& key,
                                                             std::uint64_t max_bytes,
                                                             IoErrorKind directory_error) const {
  const std::shared_ptr<Node> node = find(key);
  if (!node) return error(IoErrorKind::NotFound);
  // The caller picks this error: read_file reports IsADirectory, while the capped reads and the
  // open calls report NotARegularFile.
  if (node->type == FileType::Directory) return error(directory_error);
  // The contents were dropped: a read can only fail, never invent bytes.
  if (!node->kept) return error(IoErrorKind::Unsupported);
  // A file of exactly max_bytes still passes; UINT64_MAX works as no limit.
  if (node->bytes.size() > max_bytes) return error(IoErrorKind::FileTooLarge);
  return node->bytes;
}

IoResult<std::vector<std::uint8_t>> DiscardingEnv::read_file(const std::string& path) {
  const std::optional<std::string> key = key_of(path);
  if (!key) return ForwardingEnv::read_file(path);
  return read_kept(*key, UINT64_MAX, IoErrorKind::IsADirectory);
}

IoResult<std::vector<std::uint8_t>> DiscardingEnv::read_file_capped(const std::string& path,
                                                                    std::uint64_t max_bytes) {
  const std::optional<std::string> key = key_of(path);
  if (!key) return ForwardingEnv::read_file_capped(path, max_bytes);
  return read_kept(*key, max_bytes, IoErrorKind::NotARegularFile);
}

IoResult<std::vector<std::uint8_t>> DiscardingEnv::read_entry_capped(const std::string& path,
                                                                     std::uint64_t max_bytes) {
  const std::optional<std::string> key = key_of(path);
  if (!key) return ForwardingEnv::read_entry_capped(path, max_bytes);
  return read_kept(*key, max_bytes, IoErrorKind::NotARegularFile);
}

IoResult<std::unique_ptr<ReadableFile>> DiscardingEnv::open_sequential(const std::string& path) {
  const std::optional<std::string> key = key_of(path);
  if (!key) return ForwardingEnv::open_sequential(path);
  // Called for its errors alone, so a missing path or a directory is reported as such. A kept file
  // passes this check and still ends in Unsupported below.
  if (auto bytes = read_kept(*key, UINT64_MAX, IoErrorKind::NotARegularFile); !bytes) {
    return std::unexpected(bytes.error());
  }
  return error(IoErrorKind::Unsupported);  // the engine never streams what it wrote
}

IoResult<std::unique_ptr<ReadableFile>> DiscardingEnv::open_entry_sequential(
    const std::string& path) {
  const std::optional<std::string> key = key_of(path);
  if (!key) return ForwardingEnv::open_entry_sequential(path);
  return open_sequential(path);
}

IoResult<std::vector<DirEntry>> DiscardingEnv::list_dir(const std::string& path) {
  const std::optional<std::string> key = key_of(path);
  if (!key) return ForwardingEnv::list_dir(path);
  const std::shared_ptr<Node> node = find(*key);
  if (!node) return error(IoErrorKind::NotFound);
  if (node->type != FileType::Directory) return error(IoErrorKind::NotADirectory);
  std::vector<DirEntry> entries;
  const std::string prefix = key->empty() ? std::string() : *key + "/";
  for (auto it = nodes_.lower_bound(prefix); it != nodes_.end() && it->first.starts_with(prefix);
       ++it) {
    const std::string_view rest = std::string_view(it->first).substr(prefix.size());
    // Keeps direct children only: under "a/", the key "a/b/c" leaves "b/c", which has a slash and
    // is skipped. An empty rest is root's own entry, met when root is listed.
    if (rest.empty() || rest.find('/') != std::string_view::npos) continue;
    entries.push_back(DirEntry{std::string(rest), it->second->type});
  }
  return entries;
}

IoResult<FileInfo> DiscardingEnv::stat(const std::string& path) {
  const std::optional<std::string> key = key_of(path);
  if (!key) return ForwardingEnv::stat(path);
  return lstat(path);  // the tree holds no links
}

IoResult<FileInfo> DiscardingEnv::lstat(const std::string& path) {
  const std::optional<std::string> key = key_of(path);
  if (!key) return ForwardingEnv::lstat(path);
  const std::shared_ptr<Node> node = find(*key);
  if (!node) return error(IoErrorKind::NotFound);
  return info_of_node(*node);
}

IoResult<std::unique_ptr<WritableFile>> DiscardingEnv::create_exclusive(const std::string& path,
                                                                        std::uint32_t) {
  const std::optional<std::string> key = key_of(path);
  if (!key) return refuse();
  if (find(*key)) return error(IoErrorKind::AlreadyExists);
  if (auto parent = parent_is_directory(*key); !parent) return std::unexpected(parent.error());
  auto node = std::make_shared<Node>();
  node->type = FileType::Regular;
  // Decided once, at creation, so a later keep_contents_at does not affect this file. The first
  // test compares the path as the caller spelled it, the second the key; an unset predicate is
  // skipped because calling an empty std::function throws.
  node->kept = kept_paths_.contains(path) || (kept_keys_ && kept_keys_(*key));
  nodes_.emplace(*key, node);
  return std::make_unique<DiscardedFile>(std::move(node));
}

IoResult<void> DiscardingEnv::remove_file(const std::string& path) {
  const std::optional<std::string> key = key_of(path);
  if (!key) return refuse();
  const std::shared_ptr<Node> node = find(*key);
  if (!node) return error(IoErrorKind::NotFound);
  // A directory is turned away here, as erasing its key alone would leave its contents without a
  // parent.
  if (node->type == FileType::Directory) return error(IoErrorKind::IsADirectory);
  nodes_.erase(*key);
  return {};
}

IoResult<void> DiscardingEnv::create_dir(const std::string& path, std::uint32_t) {
  const std::optional<std::string> key = key_of(path);
  if (!key) return refuse();
  if (find(*key)) return error(IoErrorKind::AlreadyExists);
  if (auto parent = parent_is_directory(*key); !parent) return parent;
  nodes_.emplace(*key, std::make_shared<Node>());
  return {};
}

IoResult<void> DiscardingEnv::create_dir_all(const std::string& path, std::uint32_t) {
  const std::optional<std::string> key = key_of(path);
  // Even an existing directory outside root is refused: nothing out there is ours to touch.
  if (!key) return refuse();
  // Root's own parent is a real directory; from root down, each missing level is made.
  std::string level;
  // For "a/b" the levels are "", "a" and "a/b". Root comes first, so this also brings root back
  // after remove_tree has taken it away.
  for (std::size_t start = 0;;) {
    if (const std::shared_ptr<Node> node = find(level); !node) {
      nodes_.emplace(level, std::make_shared<Node>());
    } else if (node->type != FileType::Directory) {
      return error(IoErrorKind::NotADirectory);
    }
    if (level.size() == key->size()) return {};
    const std::size_t end = std::min(key->find('/', start), key->size());
    level = key->substr(0, end);
    start = end + 1;
  }
}

IoResult<void> DiscardingEnv::remove_tree(const std::string& path) {
  const std::optional<std::string> key = key_of(path);
  if (!key) return refuse();
  if (!find(*key)) return error(IoErrorKind::NotFound);
  // descendants does not include the key itself, so the directory and its contents are erased
  // separately. Handles still open keep their nodes and then report deleted.
  nodes_.erase(*key);
  const auto [first, last] = descendants(*key);
  nodes_.erase(first, last);
  return {};
}

IoResult<std::string> DiscardingEnv::canonicalize(const std::string& path) {
  const std::optional<std::string> key = key_of(path);
  if (!key) return ForwardingEnv::canonicalize(path);
  if (!find(*key)) return error(IoErrorKind::NotFound);
  // No links below root: the canonical form is root's real parent, canonical, and the names.
  const std::optional<std::string> parent = path::parent(root_);
  const std::optional<std::string> name = path::file_name(root_);
  if (!parent || !name) return error(IoErrorKind::InvalidInput);
  IoResult<std::string> canonical = ForwardingEnv::canonicalize(*parent);
  // A parent that is not there (a TMPDIR that points nowhere) has no links to resolve.
  if (!canonical && canonical.error().kind != IoErrorKind::NotFound) return canonical;
  // With root /tmp/r, where /tmp is a link to /private/tmp, the key "a/b" becomes
  // /private/tmp/r/a/b.
  std::string result = path::join(canonical ? *canonical : *parent, *name);
  for (std::size_t start = 0; start < key->size();) {
    const std::size_t end = std::min(key->find('/', start), key->size());
    result = path::join(result, std::string_view(*key).substr(start, end - start));
    start = end + 1;
  }
  return result;
}

IoResult<void> DiscardingEnv::rename(const std::string& from, const std::string& to) {
  const std::optional<std::string> from_key = key_of(from);
  const std::optional<std::string> to_key = key_of(to);
  // Either end outside root would move something on disk, in or out.
  if (!from_key || !to_key) return refuse();
  if (!find(*from_key)) return error(IoErrorKind::NotFound);
  if (find(*to_key)) return error(IoErrorKind::AlreadyExists);
  if (auto parent = parent_is_directory(*to_key); !parent) return parent;
  // Has to come before the first erase: moving "a" to "a/b" would put the node under a parent that
  // is gone. Root cannot be moved for the same reason, as its empty key is above every target.
  if (at_or_below(*to_key, *from_key)) return error(IoErrorKind::InvalidInput);
  // Collected first and inserted last, so the range being walked does not change and new keys
  // cannot fall into it.
  std::vector<std::pair<std::string, std::shared_ptr<Node>>> moved;
  moved.emplace_back(*to_key, find(*from_key));
  nodes_.erase(*from_key);
  const auto [first, last] = descendants(*from_key);
  for (auto it = first; it != last; ++it) {
    // Swaps the front of the key: moving "a" to "x/y" turns "a/b" into "x/y" plus "/b".
    moved.emplace_back(*to_key + it->first.substr(from_key->size()), std::move(it->second));
  }
  nodes_.erase(first, last);
  for (auto& entry : moved) nodes_.insert(std::move(entry));
  return {};
}

IoResult<void> DiscardingEnv::rename_no_replace(const std::string& from, const std::string& to) {
  return rename(from, to);
}

IoResult<void> DiscardingEnv::rename_no_replace_unsynced(const std::string& from,
                                                         const std::string& to) {
  return rename(from, to);
}

IoResult<void> DiscardingEnv::link_no_replace(const std::string& existing,
                                              const std::string& link) {
  if (!key_of(existing) || !key_of(link)) return refuse();
  return error(IoErrorKind::Unsupported);  // a tree with no links has no hard links either
}

IoResult<void> DiscardingEnv::rename_replacing(const std::string& from, const std::string& to) {
  return rename(from, to);  // never replaces: the stricter rename is always acceptable here
}

IoResult<std::unique_ptr<DirectoryHandle>> DiscardingEnv::open_directory(const std::string& path) {
  const std::optional<std::string> key = key_of(path);
  if (!key) return ForwardingEnv::open_directory(path);
  std::shared_ptr<Node> node = find(*key);
  if (!node) return error(IoErrorKind::NotFound);
  if (node->type != FileType::Directory) return error(IoErrorKind::NotADirectory);
  return std::unique_ptr<DirectoryHandle>(new DiscardedDirectory(*this, std::move(node)));
}

IoResult<void> DiscardingEnv::sync_tree(const std::string& dir) {
  const std::optional<std::string> key = key_of(dir);
  if (!key) return refuse();
  // Nothing is held that a flush could lose; only a missing tree fails, as on disk.
  if (!find(*key)) return error(IoErrorKind::NotFound);
  return {};
}

IoResult<void> DiscardingEnv::sync_dir(const std::string& dir) { return sync_tree(dir); }

IoResult<void> DiscardingEnv::set_modified_time(const std::string& path, std::int64_t seconds,
                                                std::uint32_t nanoseconds) {
  const std::optional<std::string> key = key_of(path);
  if (!key) return refuse();
  const std::shared_ptr<Node> node = find(*key);
  if (!node) return error(IoErrorKind::NotFound);
  // Times change only here: writes leave them alone, and a new node starts at zero. A directory
  // takes a time as well as a file.
  node->modified_seconds = seconds;
  node->modified_nanoseconds = nanoseconds;
  return {};
}

}  // namespace vorn
