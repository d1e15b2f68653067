// SPDX-License-Identifier: Apache-2.0
#pragma once
// For tests: an Env that counts every file-system call by kind and can fail the Nth call of
// one kind with a chosen system error. A run without a plan only counts (and records each
// call's path and the test's current label), so a sweep learns from it how many calls of
// each kind a whole run makes and never hard-codes a count.
//
// A failed call never reaches the real OS layer, unless the plan asks for its effect first,
// as a disk really shows it: a write then writes half of its bytes (a short write, then the
// error), and a rename or a set time takes effect (a rename whose sync of the parent
// directory fails reports an error although the entry has moved). Other kinds ignore it.
//
// Adding a kind is one line in VORN_FAULT_KINDS, plus the overrides that report it (see
// sync_tree below).

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/forwarding_env.h"

namespace vorn::test {

// X(enumerator, name): every kind of call the env counts.
#define VORN_FAULT_KINDS(X)                                                                    \
  X(Create, "create")    /* create_exclusive */                                                \
  X(Write, "write")      /* WritableFile::write_all */                                         \
  X(Sync, "sync")        /* WritableFile::sync, sync_tree, sync_dir */                         \
  X(Close, "close")      /* WritableFile::close */                                             \
  X(Rename, "rename")    /* rename_no_replace(_unsynced), rename_replacing, link_no_replace */ \
  X(Mkdir, "mkdir")      /* create_dir, create_dir_all */                                      \
  X(SetTime, "set time") /* set_modified_time */                                               \
  X(List, "list")        /* list_dir */                                                        \
  X(Read,                                                                                      \
    "read") /* read_file(_capped), read_entry_capped, open_(entry_)sequential, ReadableFile */ \
  X(Remove, "remove")     /* remove_file, remove_tree */                                       \
  X(Metadata, "metadata") /* stat, lstat, canonicalize, open_directory, ReadableFile::info */

enum class FaultKind {
#define VORN_FAULT_ENUMERATOR(kind, name) kind,
  VORN_FAULT_KINDS(VORN_FAULT_ENUMERATOR)
#undef VORN_FAULT_ENUMERATOR
};

inline constexpr FaultKind kAllFaultKinds[] = {
#define VORN_FAULT_ENTRY(kind, name) FaultKind::kind,
    VORN_FAULT_KINDS(VORN_FAULT_ENTRY)
#undef VORN_FAULT_ENTRY
};
inline constexpr std::size_t kFaultKindCount = std::size(kAllFaultKinds);

inline std::string_view fault_kind_name(FaultKind kind) {
  constexpr std::string_view kNames[] = {
#define VORN_FAULT_NAME(kind, name) name,
      VORN_FAULT_KINDS(VORN_FAULT_NAME)
#undef VORN_FAULT_NAME
  };
  return kNames[static_cast<std::size_t>(kind)];
}

// Which call fails, and how.
struct FaultPlan {
  FaultKind kind = FaultKind::Create;
  std::size_t nth = 1;        // 1-based, counted over calls of `kind` only
  int error_code = 0;         // errno, e.g. ENOSPC, EIO, EACCES
  bool after_effect = false;  // write, rename, set time: part or all of it happens first
};

// One call as the env saw it.
struct FaultCall {
  FaultKind kind = FaultKind::Create;
  std::string path;   // the path the call named (for file calls: the file's)
  std::string label;  // the test's label when the call was made
  bool failed = false;
  std::thread::id thread = std::this_thread::get_id();  // the thread that made the call
};

class FaultInjectingEnv : public ForwardingEnv {
 public:
  explicit FaultInjectingEnv(Env& inner, std::optional<FaultPlan> plan = std::nullopt)
      : ForwardingEnv(inner), plan_(plan) {}

  // Recorded with every later call, so a test can tell which step of a run made it.
  void set_label(std::string label) { label_ = std::move(label); }
  const std::vector<FaultCall>& calls() const { return calls_; }
  std::size_t count(FaultKind kind) const { return counts_[static_cast<std::size_t>(kind)]; }
  // The call the plan failed, once it has.
  std::optional<FaultCall> failed_call() const {
    for (const FaultCall& call : calls_) {
      if (call.failed) return call;
    }
    return std::nullopt;
  }

  IoResult<std::vector<std::uint8_t>> read_file(const std::string& path) override {
    return faulted(FaultKind::Read, path, [&] { return inner().read_file(path); });
  }
  IoResult<std::unique_ptr<ReadableFile>> open_sequential(const std::string& path) override {
    return faulted(FaultKind::Read, path, [&]() -> IoResult<std::unique_ptr<ReadableFile>> {
      IoResult<std::unique_ptr<ReadableFile>> file = inner().open_sequential(path);
      if (!file) return file;
      return std::make_unique<Readable>(*this, path, std::move(*file));
    });
  }
  IoResult<std::vector<std::uint8_t>> read_file_capped(const std::string& path,
                                                       std::uint64_t max_bytes) override {
    return faulted(FaultKind::Read, path,
                   [&] { return inner().read_file_capped(path, max_bytes); });
  }
  IoResult<std::vector<std::uint8_t>> read_entry_capped(const std::string& path,
                                                        std::uint64_t max_bytes) override {
    return faulted(FaultKind::Read, path,
                   [&] { return inner().read_entry_capped(path, max_bytes); });
  }
  IoResult<std::unique_ptr<ReadableFile>> open_entry_sequential(const std::string& path) override {
    return faulted(FaultKind::Read, path, [&]() -> IoResult<std::unique_ptr<ReadableFile>> {
      IoResult<std::unique_ptr<ReadableFile>> file = inner().open_entry_sequential(path);
      if (!file) return file;
      return std::make_unique<Readable>(*this, path, std::move(*file));
    });
  }
  IoResult<std::vector<DirEntry>> list_dir(const std::string& path) override {
    return faulted(FaultKind::List, path, [&] { return inner().list_dir(path); });
  }
  IoResult<FileInfo> stat(const std::string& path) override {
    return faulted(FaultKind::Metadata, path, [&] { return inner().stat(path); });
  }
  IoResult<FileInfo> lstat(const std::string& path) override {
    return faulted(FaultKind::Metadata, path, [&] { return inner().lstat(path); });
  }
  IoResult<std::string> canonicalize(const std::string& path) override {
    return faulted(FaultKind::Metadata, path, [&] { return inner().canonicalize(path); });
  }
  IoResult<std::unique_ptr<WritableFile>> create_exclusive(const std::string& path,
                                                           std::uint32_t mode) override {
    return faulted(FaultKind::Create, path, [&]() -> IoResult<std::unique_ptr<WritableFile>> {
      IoResult<std::unique_ptr<WritableFile>> file = inner().create_exclusive(path, mode);
      if (!file) return file;
      return std::make_unique<Writable>(*this, path, std::move(*file));
    });
  }
  IoResult<void> remove_file(const std::string& path) override {
    return faulted(FaultKind::Remove, path, [&] { return inner().remove_file(path); });
  }
  IoResult<void> remove_tree(const std::string& path) override {
    return faulted(FaultKind::Remove, path, [&] { return inner().remove_tree(path); });
  }
  IoResult<void> create_dir(const std::string& path, std::uint32_t mode) override {
    return faulted(FaultKind::Mkdir, path, [&] { return inner().create_dir(path, mode); });
  }
  IoResult<void> create_dir_all(const std::string& path, std::uint32_t mode) override {
    return faulted(FaultKind::Mkdir, path, [&] { return inner().create_dir_all(path, mode); });
  }
  IoResult<void> rename_no_replace(const std::string& from, const std::string& to) override {
    return faulted(
        FaultKind::Rename, from, [&] { return inner().rename_no_replace(from, to); },
        [&] { (void)inner().rename_no_replace(from, to); });
  }
  IoResult<void> rename_no_replace_unsynced(const std::string& from,
                                            const std::string& to) override {
    return faulted(
        FaultKind::Rename, from, [&] { return inner().rename_no_replace_unsynced(from, to); },
        [&] { (void)inner().rename_no_replace_unsynced(from, to); });
  }
  IoResult<void> rename_replacing(const std::string& from, const std::string& to) override {
    return faulted(
        FaultKind::Rename, from, [&] { return inner().rename_replacing(from, to); },
        [&] { (void)inner().rename_replacing(from, to); });
  }
  IoResult<void> link_no_replace(const std::string& existing, const std::string& link) override {
    return faulted(
        FaultKind::Rename, existing, [&] { return inner().link_no_replace(existing, link); },
        [&] { (void)inner().link_no_replace(existing, link); });
  }
  IoResult<std::unique_ptr<DirectoryHandle>> open_directory(const std::string& path) override {
    return faulted(FaultKind::Metadata, path, [&] { return inner().open_directory(path); });
  }
  IoResult<void> sync_tree(const std::string& dir) override {
    return faulted(FaultKind::Sync, dir, [&] { return inner().sync_tree(dir); });
  }
  IoResult<void> sync_dir(const std::string& dir) override {
    return faulted(FaultKind::Sync, dir, [&] { return inner().sync_dir(dir); });
  }
  IoResult<void> set_modified_time(const std::string& path, std::int64_t seconds,
                                   std::uint32_t nanoseconds) override {
    return faulted(
        FaultKind::SetTime, path,
        [&] { return inner().set_modified_time(path, seconds, nanoseconds); },
        [&] { (void)inner().set_modified_time(path, seconds, nanoseconds); });
  }

 protected:
  // Counts the call; either fails it (after `effect`, when the plan asks for the effect
  // first) or makes it.
  template <class Call, class Effect>
  auto faulted(FaultKind kind, const std::string& path, Call&& call, Effect&& effect)
      -> decltype(call()) {
    const std::size_t n = ++counts_[static_cast<std::size_t>(kind)];
    const bool fail = plan_ && plan_->kind == kind && plan_->nth == n;
    calls_.push_back(FaultCall{kind, path, label_, fail});
    if (!fail) return call();
    if (plan_->after_effect) effect();
    return std::unexpected(IoError::from_errno(plan_->error_code));
  }
  template <class Call>
  auto faulted(FaultKind kind, const std::string& path, Call&& call) -> decltype(call()) {
    return faulted(kind, path, std::forward<Call>(call), [] {});
  }

 private:
  class Writable final : public WritableFile {
   public:
    Writable(FaultInjectingEnv& env, std::string path, std::unique_ptr<WritableFile> file)
        : env_(env), path_(std::move(path)), file_(std::move(file)) {}
    IoResult<void> write_all(std::span<const std::uint8_t> bytes) override {
      return env_.faulted(
          FaultKind::Write, path_, [&] { return file_->write_all(bytes); },
          [&] { (void)file_->write_all(bytes.first(bytes.size() / 2)); });
    }
    IoResult<void> sync() override {
      return env_.faulted(FaultKind::Sync, path_, [&] { return file_->sync(); });
    }
    IoResult<void> close() override {
      return env_.faulted(FaultKind::Close, path_, [&] { return file_->close(); });
    }

   private:
    FaultInjectingEnv& env_;
    std::string path_;
    std::unique_ptr<WritableFile> file_;
  };

  class Readable final : public ReadableFile {
   public:
    Readable(FaultInjectingEnv& env, std::string path, std::unique_ptr<ReadableFile> file)
        : env_(env), path_(std::move(path)), file_(std::move(file)) {}
    IoResult<std::size_t> read(std::span<std::uint8_t> out) override {
      return env_.faulted(FaultKind::Read, path_, [&] { return file_->read(out); });
    }
    IoResult<void> seek(std::uint64_t offset) override {
      return env_.faulted(FaultKind::Read, path_, [&] { return file_->seek(offset); });
    }
    IoResult<std::uint64_t> seek_end() override {
      return env_.faulted(FaultKind::Read, path_, [&] { return file_->seek_end(); });
    }
    IoResult<FileInfo> info() override {
      return env_.faulted(FaultKind::Metadata, path_, [&] { return file_->info(); });
    }

   private:
    FaultInjectingEnv& env_;
    std::string path_;
    std::unique_ptr<ReadableFile> file_;
  };

  std::optional<FaultPlan> plan_;
  std::string label_;
  std::array<std::size_t, kFaultKindCount> counts_{};
  std::vector<FaultCall> calls_;
};

}  // namespace vorn::test
