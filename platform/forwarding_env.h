// SPDX-License-Identifier: Apache-2.0
#pragma once
// An Env that passes every call on to another Env. Tests derive from it and override the
// calls they want to fail or observe; everything else reaches the real OS layer.

#include "platform/env.h"

namespace vorn {

// Hands each call to the wrapped Env with its arguments unchanged and returns the result as it
// came. A derived class replaces single calls and leaves the rest alone. Only calls made through
// the wrapper can be intercepted: whatever the wrapped Env calls on itself stays inside it and
// doesn't come back to an override.
class ForwardingEnv : public Env {
 public:
  // Keeps a reference and takes no ownership, so the wrapped Env must outlive this object.
  explicit ForwardingEnv(Env& inner) : inner_(inner) {}

  IoResult<std::vector<std::uint8_t>> read_file(const std::string& path) override {
    return inner_.read_file(path);
  }
  // The file handed back is the inner Env's own object, so later reads on it bypass this class. To
  // make a read fail midway, an override has to return a wrapping ReadableFile.
  IoResult<std::unique_ptr<ReadableFile>> open_sequential(const std::string& path) override {
    return inner_.open_sequential(path);
  }
  // Each way of reading is forwarded separately. Overriding read_file alone leaves the capped,
  // entry and sequential reads working, so a test must override the one its code really calls.
  IoResult<std::vector<std::uint8_t>> read_file_capped(const std::string& path,
                                                       std::uint64_t max_bytes) override {
    return inner_.read_file_capped(path, max_bytes);
  }
  IoResult<std::vector<std::uint8_t>> read_entry_capped(const std::string& path,
                                                        std::uint64_t max_bytes) override {
    return inner_.read_entry_capped(path, max_bytes);
  }
  IoResult<std::unique_ptr<ReadableFile>> open_entry_sequential(const std::string& path) override {
    return inner_.open_entry_sequential(path);
  }
  IoResult<std::vector<DirEntry>> list_dir(const std::string& path) override {
    return inner_.list_dir(path);
  }
  IoResult<FileInfo> stat(const std::string& path) override { return inner_.stat(path); }
  IoResult<FileInfo> lstat(const std::string& path) override { return inner_.lstat(path); }
  // Writing, syncing and closing happen on the returned file, outside this class; an override here
  // sees only the creation.
  IoResult<std::unique_ptr<WritableFile>> create_exclusive(const std::string& path,
                                                           std::uint32_t mode) override {
    return inner_.create_exclusive(path, mode);
  }
  IoResult<void> remove_file(const std::string& path) override { return inner_.remove_file(path); }
  IoResult<void> create_dir(const std::string& path, std::uint32_t mode) override {
    return inner_.create_dir(path, mode);
  }
  // Goes straight to the inner Env, so an override of create_dir isn't asked about the folders
  // made here.
  IoResult<void> create_dir_all(const std::string& path, std::uint32_t mode) override {
    return inner_.create_dir_all(path, mode);
  }
  IoResult<void> remove_tree(const std::string& path) override { return inner_.remove_tree(path); }
  IoResult<std::string> canonicalize(const std::string& path) override {
    return inner_.canonicalize(path);
  }
  IoResult<void> rename_no_replace(const std::string& from, const std::string& to) override {
    return inner_.rename_no_replace(from, to);
  }
  // Forwarded under its own name and not through rename_no_replace, so a test can tell the two
  // apart or fail just one.
  IoResult<void> rename_no_replace_unsynced(const std::string& from,
                                            const std::string& to) override {
    return inner_.rename_no_replace_unsynced(from, to);
  }
  IoResult<void> link_no_replace(const std::string& existing, const std::string& link) override {
    return inner_.link_no_replace(existing, link);
  }
  IoResult<void> rename_replacing(const std::string& from, const std::string& to) override {
    return inner_.rename_replacing(from, to);
  }
  IoResult<std::unique_ptr<DirectoryHandle>> open_directory(const std::string& path) override {
    return inner_.open_directory(path);
  }
  IoResult<void> sync_tree(const std::string& dir) override { return inner_.sync_tree(dir); }
  IoResult<void> sync_dir(const std::string& dir) override { return inner_.sync_dir(dir); }
  IoResult<void> set_modified_time(const std::string& path, std::int64_t seconds,
                                   std::uint32_t nanoseconds) override {
    return inner_.set_modified_time(path, seconds, nanoseconds);
  }
  IoResult<std::string> current_dir() override { return inner_.current_dir(); }
  std::string temp_dir() override { return inner_.temp_dir(); }
  std::uint32_t process_id() override { return inner_.process_id(); }
  // The span is passed on, so the inner Env fills the caller's buffer directly.
  IoResult<void> random_bytes(std::span<std::uint8_t> out) override {
    return inner_.random_bytes(out);
  }
  bool stdin_is_terminal() override { return inner_.stdin_is_terminal(); }

 protected:
  // Lets an override do its own work, such as counting, and then pass the call on.
  Env& inner() { return inner_; }

 private:
  Env& inner_;
};

}  // namespace vorn
