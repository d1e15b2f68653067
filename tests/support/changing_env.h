// SPDX-License-Identifier: Apache-2.0
#pragma once
// For tests: an Env whose files opened for reading change on disk while they are read. Once
// a reader of `path` has read more than `after_bytes` through one descriptor, `change` is
// applied to the file, once.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/forwarding_env.h"
#include "tests/support/files.h"

namespace vorn::test {

class ChangingEnv final : public ForwardingEnv {
 public:
  ChangingEnv(Env& inner, std::string path, FileChange change, std::uint64_t after_bytes,
              std::uint64_t at = 0)
      : ForwardingEnv(inner),
        path_(std::move(path)),
        change_(change),
        after_bytes_(after_bytes),
        at_(at) {}

  // Whether the change has been made (and whether it could be).
  bool changed() const { return changed_; }
  bool change_failed() const { return change_failed_; }

  IoResult<std::unique_ptr<ReadableFile>> open_sequential(const std::string& p) override {
    IoResult<std::unique_ptr<ReadableFile>> opened = inner().open_sequential(p);
    if (!opened || p != path_) return opened;
    return std::unique_ptr<ReadableFile>(new File(*this, std::move(*opened)));
  }

 private:
  class File final : public ReadableFile {
   public:
    File(ChangingEnv& env, std::unique_ptr<ReadableFile> inner)
        : env_(env), inner_(std::move(inner)) {}
    IoResult<std::size_t> read(std::span<std::uint8_t> out) override {
      IoResult<std::size_t> got = inner_->read(out);
      if (got) read_ += *got;
      if (read_ > env_.after_bytes_ && !env_.changed_) {
        env_.changed_ = true;
        env_.change_failed_ = !change_file(env_.path_, env_.change_, env_.at_);
      }
      return got;
    }
    IoResult<void> seek(std::uint64_t offset) override { return inner_->seek(offset); }
    IoResult<std::uint64_t> seek_end() override { return inner_->seek_end(); }
    IoResult<FileInfo> info() override { return inner_->info(); }

   private:
    ChangingEnv& env_;
    std::unique_ptr<ReadableFile> inner_;
    std::uint64_t read_ = 0;
  };

  std::string path_;
  FileChange change_;
  std::uint64_t after_bytes_;
  std::uint64_t at_;
  bool changed_ = false;
  bool change_failed_ = false;
};

}  // namespace vorn::test
