// SPDX-License-Identifier: Apache-2.0
#pragma once
// A verified backup container read in place as a vault directory, so that --check reads a
// container without extracting it: nothing is written to the temporary directory or anywhere.
//
// Below `root` (the container's own path: a file, below which nothing can lie on disk) the
// members are regular files and the folders of their paths are directories; nothing else
// exists and nothing can be changed (PermissionDenied). Every read goes through the
// container's one descriptor at the member's offset and hashes the member again before any
// of its bytes is returned, and the file is checked unchanged (size, time, identity) on every
// read: a change answers ChangedWhileRead, and changed() is true from then on. A member read
// is held whole, as a vault file read from a directory is (at most its family's cap); the
// rest of the container stays on disk. Outside root every call passes to the inner Env.
//
// Identities below root are unknown (device and inode 0); times are the container's.
// All of it is public data: the members are the vault's own sealed files.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "format/backup_container.h"
#include "platform/forwarding_env.h"

namespace vorn {

class ContainerVaultEnv final : public ForwardingEnv {
 public:
  // `container` from open_backup_container, its file still open; root is its path.
  ContainerVaultEnv(Env& inner, BackupContainer container);

  const std::string& root() const { return container_.file_path; }
  // Whether the container changed since it was opened: a read met it changed, or it is not
  // the same file now (asked again on every call).
  bool changed();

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
  IoResult<std::string> canonicalize(const std::string& path) override;
  IoResult<std::unique_ptr<DirectoryHandle>> open_directory(const std::string& path) override;
  IoResult<std::unique_ptr<WritableFile>> create_exclusive(const std::string& path,
                                                           std::uint32_t mode) override;
  IoResult<void> remove_file(const std::string& path) override;
  IoResult<void> create_dir(const std::string& path, std::uint32_t mode) override;
  IoResult<void> create_dir_all(const std::string& path, std::uint32_t mode) override;
  IoResult<void> remove_tree(const std::string& path) override;
  IoResult<void> rename_no_replace(const std::string& from, const std::string& to) override;
  IoResult<void> rename_no_replace_unsynced(const std::string& from,
                                            const std::string& to) override;
  IoResult<void> link_no_replace(const std::string& existing, const std::string& link) override;
  IoResult<void> rename_replacing(const std::string& from, const std::string& to) override;
  IoResult<void> sync_tree(const std::string& dir) override;
  IoResult<void> set_modified_time(const std::string& path, std::int64_t seconds,
                                   std::uint32_t nanoseconds) override;

 private:
  // What a key ("notes/x.vrn", "notes", "" for root) names.
  struct Entry {
    enum Type { None, Member, Directory } type = None;
    std::size_t index = 0;  // Member: its place in the table
  };
  Entry find(std::string_view key) const;
  bool below_root(const std::string& path) const;
  // The verified content of the member `path` names, at most max_bytes long.
  IoResult<std::vector<std::uint8_t>> read_member(const std::string& path, std::uint64_t max_bytes,
                                                  IoErrorKind directory_error);

  BackupContainer container_;
  std::vector<std::uint64_t> offsets_;  // where each member's content starts in the file
  bool changed_ = false;
};

}  // namespace vorn
