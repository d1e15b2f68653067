// SPDX-License-Identifier: Apache-2.0
#include "tests/support/files.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>

#include "platform/env.h"
#include "platform/path.h"

namespace vorn::test {

// Reads, writes, lists and deliberately alters files for tests, partly through standard streams
// and std::filesystem, partly through the program's own Env::system(). The helpers build on one
// another: slurp_bytes copies what slurp returns, and staging_dirs_beside filters the sorted list
// from dir_names. I/O failures come back as values, namely false, an empty result or a placeholder
// string. Nothing is kept between calls, so change_file looks up the file's time afresh whenever
// it runs.
std::string slurp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> slurp_bytes(const std::filesystem::path& file) {
  const std::string bytes = slurp(file);
  return {bytes.begin(), bytes.end()};
}

std::string read_text(const std::string& path) {
  auto data = Env::system().read_file(path);
  return data ? std::string(data->begin(), data->end()) : std::string("<unreadable>");
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool write_new_file(const std::string& path, std::string_view text) {
  auto file = Env::system().create_exclusive(path, 0600);
  return file && (*file)->write_all(bytes_of(text)) && (*file)->close();
}

bool write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing pushes out buffered bytes and records a failure in the stream state, so the result is
  // tested only afterwards.
  out.close();
  return static_cast<bool>(out);
}

std::vector<std::string> dir_names(const std::string& path) {
  std::vector<std::string> names;
  // A directory that cannot be listed gives the same empty result as an empty one.
  if (auto entries = Env::system().list_dir(path)) {
    for (const DirEntry& entry : *entries) names.push_back(entry.name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> staging_dirs_beside(const std::string& destination) {
  std::vector<std::string> names;
  const std::optional<std::string> parent = path::parent(destination);
  if (!parent) return names;
  for (std::string& name : dir_names(*parent)) {
    if (name.starts_with("vorn-decrypt.staging-")) names.push_back(std::move(name));
  }
  return names;
}

std::string_view file_change_name(FileChange change) {
  switch (change) {
    case FileChange::AppendByte:
      return "a byte appended";
    case FileChange::TruncateByte:
      return "truncated by a byte";
    case FileChange::ReplaceByRename:
      return "replaced by a rename";
    case FileChange::RewriteByteKeepingTime:
      return "a byte rewritten in place, time kept";
    case FileChange::TouchTime:
      return "its time touched";
  }
  return "?";
}

bool change_file(const std::string& path, FileChange change, std::uint64_t at) {
  namespace fs = std::filesystem;
  std::error_code failed;
  // Taken before any change, since RewriteByteKeepingTime puts this time back; it also rejects a
  // missing file, which the appending stream would otherwise create.
  const fs::file_time_type time = fs::last_write_time(path, failed);
  if (failed) return false;
  switch (change) {
    case FileChange::AppendByte: {
      std::ofstream out(path, std::ios::binary | std::ios::app);
      out.put('x');
      return static_cast<bool>(out.flush());
    }
    case FileChange::TruncateByte: {
      const std::uintmax_t size = fs::file_size(path, failed);
      // An empty file has no byte to drop, and the unsigned size - 1 would wrap.
      if (failed || size == 0) return false;
      fs::resize_file(path, size - 1, failed);
      return !failed;
    }
    case FileChange::ReplaceByRename: {
      // The copy lies in the same directory, so the rename stays within one filesystem.
      const std::string copy = path + ".replacement";
      fs::copy_file(path, copy, fs::copy_options::overwrite_existing, failed);
      if (failed) return false;
      fs::rename(copy, path, failed);
      return !failed;
    }
    case FileChange::RewriteByteKeepingTime: {
      {
        // The inner scope closes the stream before the time is restored; a later write would move
        // the time again.
        std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
        file.seekg(static_cast<std::streamoff>(at));
        const int byte = file.get();
        if (byte == EOF) return false;
        // Reading moved the shared file position past the byte, so it must be set back before
        // writing.
        file.seekp(static_cast<std::streamoff>(at));
        // Flipping the lowest bit guarantees a different byte: 0x61 becomes 0x60.
        file.put(static_cast<char>(byte ^ 0x01));
        if (!file.flush()) return false;
      }
      fs::last_write_time(path, time, failed);
      return !failed;
    }
    case FileChange::TouchTime:
      fs::last_write_time(path, time + std::chrono::seconds(7), failed);
      return !failed;
  }
  return false;
}

}  // namespace vorn::test
