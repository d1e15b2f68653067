// SPDX-License-Identifier: Apache-2.0
#pragma once
// For tests: an Env that passes every call on and records each file-system change a run
// made, in the order it made them, with its arguments and the bytes it wrote. The crash-state
// explorer (tests/support/crash_states.h) replays such a recording under a persistence model.
//
// Only calls that took effect are recorded: a call that failed changed nothing. Calls that
// change several entries are recorded as the single changes they are made of, so that a
// crash can fall between them: create_dir_all as one MakeDir per directory it created
// (outermost first), remove_tree as one removal per entry, deepest first, in listing order.
// Written bytes are held in SecretBuffer: they are a note's plaintext.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/forwarding_env.h"
#include "platform/path.h"
#include "platform/secret_buffer.h"

namespace vorn::test {

enum class RecordedKind {
  MakeDir,          // path: a new directory
  CreateFile,       // path: a new empty file; file: its number
  Write,            // file: bytes appended at its end
  SyncFile,         // file: WritableFile::sync
  CloseFile,        // file
  SyncTree,         // path: sync_tree
  SyncDir,          // path: sync_dir (in a system-call trace, any fsync of a directory)
  Rename,           // path -> to; flushed: the target's parent directory was flushed after it
  RemoveFile,       // path (a file or a link)
  RemoveDir,        // path: an empty directory (a step of remove_tree)
  SetModifiedTime,  // path: seconds, nanoseconds
};

struct RecordedOp {
  RecordedKind kind = RecordedKind::MakeDir;
  std::string path;
  std::string to;            // Rename
  std::size_t file = 0;      // CreateFile, Write, SyncFile, CloseFile: numbered from 1
  SecretBuffer data;         // Write
  bool flushed = false;      // Rename
  bool failed = false;       // Rename: it took effect, but the call reported a failure
  std::int64_t seconds = 0;  // SetModifiedTime
  std::uint32_t nanoseconds = 0;
};

inline RecordedOp path_op(RecordedKind kind, std::string path) {
  RecordedOp op;
  op.kind = kind;
  op.path = std::move(path);
  return op;
}

inline RecordedOp file_op(RecordedKind kind, std::size_t file, std::string path = {}) {
  RecordedOp op = path_op(kind, std::move(path));
  op.file = file;
  return op;
}

class RecordingEnv : public ForwardingEnv {
 public:
  explicit RecordingEnv(Env& inner) : ForwardingEnv(inner) {}

  const std::vector<RecordedOp>& ops() const { return ops_; }
  std::vector<RecordedOp> take_ops() { return std::move(ops_); }

  IoResult<std::unique_ptr<WritableFile>> create_exclusive(const std::string& path,
                                                           std::uint32_t mode) override {
    IoResult<std::unique_ptr<WritableFile>> file = inner().create_exclusive(path, mode);
    if (!file) return file;
    const std::size_t number = ++files_;
    record(file_op(RecordedKind::CreateFile, number, path));
    return std::make_unique<Recorded>(*this, number, std::move(*file));
  }
  IoResult<void> remove_file(const std::string& path) override {
    IoResult<void> removed = inner().remove_file(path);
    if (removed) record(path_op(RecordedKind::RemoveFile, path));
    return removed;
  }
  IoResult<void> create_dir(const std::string& path, std::uint32_t mode) override {
    IoResult<void> made = inner().create_dir(path, mode);
    if (made) record(path_op(RecordedKind::MakeDir, path));
    return made;
  }
  IoResult<void> create_dir_all(const std::string& path, std::uint32_t mode) override {
    // The missing directories, innermost first, as they were before the call.
    std::vector<std::string> missing;
    for (std::optional<std::string> at = path; at && !at->empty() && !inner().lstat(*at);
         at = path::parent(*at)) {
      if (!missing.empty() && missing.back() == *at) break;  // a root is its own parent
      missing.push_back(*at);
    }
    IoResult<void> made = inner().create_dir_all(path, mode);
    for (auto dir = missing.rbegin(); dir != missing.rend(); ++dir) {
      if (inner().lstat(*dir)) record(path_op(RecordedKind::MakeDir, *dir));
    }
    return made;
  }
  IoResult<void> remove_tree(const std::string& path) override {
    // Listed before the call, since afterwards nothing is left to list; only the entries
    // that are gone afterwards are recorded (a failed removal stops part-way).
    std::vector<RecordedOp> steps;
    list_removals(path, steps);
    IoResult<void> removed = inner().remove_tree(path);
    for (RecordedOp& step : steps) {
      if (!inner().lstat(step.path)) record(std::move(step));
    }
    return removed;
  }
  IoResult<void> rename_no_replace(const std::string& from, const std::string& to) override {
    return renamed(inner().rename_no_replace(from, to), from, to, true);
  }
  IoResult<void> rename_no_replace_unsynced(const std::string& from,
                                            const std::string& to) override {
    return renamed(inner().rename_no_replace_unsynced(from, to), from, to, false);
  }
  IoResult<void> rename_replacing(const std::string& from, const std::string& to) override {
    return renamed(inner().rename_replacing(from, to), from, to, true);
  }
  IoResult<void> sync_tree(const std::string& dir) override {
    IoResult<void> synced = inner().sync_tree(dir);
    if (synced) record(path_op(RecordedKind::SyncTree, dir));
    return synced;
  }
  IoResult<void> sync_dir(const std::string& dir) override {
    IoResult<void> synced = inner().sync_dir(dir);
    if (synced) record(path_op(RecordedKind::SyncDir, dir));
    return synced;
  }
  IoResult<void> set_modified_time(const std::string& path, std::int64_t seconds,
                                   std::uint32_t nanoseconds) override {
    IoResult<void> set = inner().set_modified_time(path, seconds, nanoseconds);
    if (set) {
      RecordedOp op = path_op(RecordedKind::SetModifiedTime, path);
      op.seconds = seconds;
      op.nanoseconds = nanoseconds;
      record(std::move(op));
    }
    return set;
  }

 private:
  class Recorded final : public WritableFile {
   public:
    Recorded(RecordingEnv& env, std::size_t number, std::unique_ptr<WritableFile> file)
        : env_(env), number_(number), file_(std::move(file)) {}
    IoResult<void> write_all(std::span<const std::uint8_t> bytes) override {
      IoResult<void> written = file_->write_all(bytes);
      // A failed write may have written part of its bytes; the file is then abandoned, so
      // only whole writes are recorded.
      if (written) {
        RecordedOp op = file_op(RecordedKind::Write, number_);
        op.data = SecretBuffer(bytes);
        env_.record(std::move(op));
      }
      return written;
    }
    IoResult<void> sync() override {
      IoResult<void> synced = file_->sync();
      if (synced) env_.record(file_op(RecordedKind::SyncFile, number_));
      return synced;
    }
    IoResult<void> close() override {
      IoResult<void> closed = file_->close();
      if (closed) env_.record(file_op(RecordedKind::CloseFile, number_));
      return closed;
    }

   private:
    RecordingEnv& env_;
    std::size_t number_;
    std::unique_ptr<WritableFile> file_;
  };

  void record(RecordedOp op) { ops_.push_back(std::move(op)); }

  IoResult<void> renamed(IoResult<void> result, const std::string& from, const std::string& to,
                         bool flushed) {
    // A rename that moved its entry and then failed to flush is recorded as unflushed.
    if (result || (!inner().lstat(from) && inner().lstat(to))) {
      RecordedOp op = path_op(RecordedKind::Rename, from);
      op.to = to;
      op.flushed = flushed && result.has_value();
      op.failed = !result.has_value();
      record(std::move(op));
    }
    return result;
  }

  void list_removals(const std::string& path, std::vector<RecordedOp>& steps) {
    IoResult<FileInfo> info = inner().lstat(path);
    if (!info) return;
    if (info->type == FileType::Directory) {
      if (IoResult<std::vector<DirEntry>> entries = inner().list_dir(path)) {
        for (const DirEntry& entry : *entries) list_removals(path::join(path, entry.name), steps);
      }
      steps.push_back(path_op(RecordedKind::RemoveDir, path));
    } else {
      steps.push_back(path_op(RecordedKind::RemoveFile, path));
    }
  }

  std::vector<RecordedOp> ops_;
  std::size_t files_ = 0;
};

}  // namespace vorn::test
