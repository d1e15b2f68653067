// SPDX-License-Identifier: Apache-2.0
// Backup containers, read from memory. The first byte chooses what the rest is: even, the
// container as it is; odd, a container whose member hashes are recomputed here from the
// contents the table points at, so mutations reach past the hash check to the extraction.
// A container that opens is extracted into memory, and every member written must be exactly
// the path and content its table entry hashes.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "format/backup_container.h"
#include "platform/coding.h"
#include "platform/crypto.h"
#include "platform/forwarding_env.h"

namespace {

using namespace vorn;

constexpr std::string_view kContainerPath = "/fuzz/input.vorn-backup";
constexpr std::string_view kTargetDir = "/fuzz/out";

class MemoryFile final : public ReadableFile {
 public:
  explicit MemoryFile(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  IoResult<std::size_t> read(std::span<std::uint8_t> out) override {
    const std::size_t n = std::min(out.size(), bytes_.size() - position_);
    if (n > 0) std::memcpy(out.data(), bytes_.data() + position_, n);
    position_ += n;
    return n;
  }
  IoResult<void> seek(std::uint64_t offset) override {
    position_ = static_cast<std::size_t>(std::min<std::uint64_t>(offset, bytes_.size()));
    return {};
  }
  IoResult<std::uint64_t> seek_end() override {
    position_ = bytes_.size();
    return bytes_.size();
  }
  IoResult<FileInfo> info() override { return FileInfo{FileType::Regular, bytes_.size()}; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

class MemorySink final : public WritableFile {
 public:
  explicit MemorySink(std::vector<std::uint8_t>& content) : content_(content) {}
  IoResult<void> write_all(std::span<const std::uint8_t> bytes) override {
    content_.insert(content_.end(), bytes.begin(), bytes.end());
    return {};
  }
  IoResult<void> sync() override { return {}; }
  IoResult<void> close() override { return {}; }

 private:
  std::vector<std::uint8_t>& content_;
};

// Serves the one container file and keeps what the extraction writes; any other call of the
// reader would reach the real system, which the harness treats as a fault.
class MemoryEnv final : public ForwardingEnv {
 public:
  explicit MemoryEnv(std::span<const std::uint8_t> container)
      : ForwardingEnv(Env::system()), container_(container) {}
  IoResult<std::unique_ptr<ReadableFile>> open_sequential(const std::string& path) override {
    if (path != kContainerPath) __builtin_trap();
    return std::make_unique<MemoryFile>(container_);
  }
  IoResult<std::unique_ptr<WritableFile>> create_exclusive(const std::string& path,
                                                           std::uint32_t) override {
    if (path.rfind(std::string(kTargetDir) + "/", 0) != 0) __builtin_trap();
    if (!written.emplace(path, std::vector<std::uint8_t>{}).second) __builtin_trap();
    return std::make_unique<MemorySink>(written[path]);
  }
  IoResult<void> create_dir_all(const std::string& path, std::uint32_t) override {
    if (path.rfind(kTargetDir, 0) != 0) __builtin_trap();
    return {};
  }
  IoResult<void> create_dir(const std::string& path, std::uint32_t mode) override {
    return create_dir_all(path, mode);
  }

  std::map<std::string, std::vector<std::uint8_t>> written;

 private:
  std::span<const std::uint8_t> container_;
};

std::array<std::uint8_t, 32> member_hash(std::span<const std::uint8_t> path_and_length,
                                         std::span<const std::uint8_t> content) {
  Sha256 hash;
  hash.update(path_and_length);
  hash.update(content);
  return hash.finish();
}

// Writes into each table entry the hash of its path and of the content bytes it points at,
// as far as the header and the entries can be walked.
void rehash(std::vector<std::uint8_t>& container) {
  if (container.size() < kContainerHeaderSize) return;
  const std::uint64_t table_length = read_be32(container, 18);
  const std::uint64_t table_end = kContainerHeaderSize + table_length;
  if (table_end > container.size()) return;
  std::uint64_t content_at = table_end;
  for (std::size_t at = kContainerHeaderSize; at + kMemberEntryFixedSize <= table_end;) {
    const std::size_t path_length = read_be16(container, at);
    const std::size_t entry_end = at + kMemberEntryFixedSize + path_length;
    if (entry_end > table_end) return;
    const std::uint64_t length = read_be64(container, at + 2 + path_length);
    if (length > container.size() - std::min<std::uint64_t>(content_at, container.size())) return;
    const auto hash = member_hash(std::span(container).subspan(at, 2 + path_length),
                                  std::span(container).subspan(content_at, length));
    std::ranges::copy(hash, container.begin() + static_cast<std::ptrdiff_t>(entry_end - 32));
    content_at += length;
    at = entry_end;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::vector<std::uint8_t> container(data + 1, data + size);
  if (data[0] % 2 == 1) rehash(container);

  MemoryEnv env(container);
  const auto opened =
      open_backup_container(env, std::string(kContainerPath), no_progress(), never_cancelled());
  if (!opened) return 0;
  if (!extract_backup_container(env, *opened, std::string(kTargetDir), never_cancelled())) {
    __builtin_trap();  // nothing in memory can fail, so a verified container must extract
  }
  if (env.written.size() != opened->members.size()) __builtin_trap();
  for (const ContainerMember& member : opened->members) {
    const std::string_view path = opened->path(member);
    const auto file = env.written.find(std::string(kTargetDir) + "/" + std::string(path));
    if (file == env.written.end() || file->second.size() != member.content_length) __builtin_trap();
    Sha256 hash;
    hash.update(be_bytes<2>(path.size()));
    hash.update(std::span(reinterpret_cast<const std::uint8_t*>(path.data()), path.size()));
    hash.update(file->second);
    if (hash.finish() != member.sha256) __builtin_trap();
    if (!check_member_path(path) || !member_family(path)) __builtin_trap();
  }
  return 0;
}
