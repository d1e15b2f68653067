// SPDX-License-Identifier: Apache-2.0
#pragma once
// Whole-file helpers for tests: the bytes of a file as a string, new files from text, the
// names in a directory.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::test {

// The file's bytes; empty when it cannot be read.
std::string slurp(const std::filesystem::path& file);

// The same bytes as a byte vector.
std::vector<std::uint8_t> slurp_bytes(const std::filesystem::path& file);

// The file's bytes read through the real Env, or "<unreadable>".
std::string read_text(const std::string& path);

std::span<const std::uint8_t> bytes_of(std::string_view text);

// Creates a file that must not exist yet; false on any failure.
bool write_new_file(const std::string& path, std::string_view text);

// Writes the file whole, replacing what it held; false on any failure.
bool write_file(const std::string& path, std::string_view bytes);

// The names in a directory, sorted.
std::vector<std::string> dir_names(const std::string& path);

// The names beside `destination` (in its parent) that begin with the export's staging prefix,
// "vorn-decrypt.staging-": the staging directories of any run, sorted.
std::vector<std::string> staging_dirs_beside(const std::string& destination);

// The ways a file can change under a reader that holds it open.
enum class FileChange {
  AppendByte,              // one byte more at the end
  TruncateByte,            // one byte less
  ReplaceByRename,         // the same bytes, a new file renamed over the path
  RewriteByteKeepingTime,  // the byte at `at` flipped, size and modification time restored
  TouchTime,               // the same bytes, the modification time moved
};

// What a change is called, for failure messages.
std::string_view file_change_name(FileChange change);

// Applies `change` to the file at `path` (`at`: the byte RewriteByteKeepingTime flips).
// False on any failure.
bool change_file(const std::string& path, FileChange change, std::uint64_t at = 0);

inline constexpr FileChange kAllFileChanges[] = {
    FileChange::AppendByte, FileChange::TruncateByte, FileChange::ReplaceByRename,
    FileChange::RewriteByteKeepingTime, FileChange::TouchTime};

}  // namespace vorn::test
