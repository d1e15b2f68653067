// SPDX-License-Identifier: Apache-2.0
#include "tests/support/files.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>

#include "platform/env.h"
#include "platform/path.h"

namespace vorn::test {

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

std::vector<std::string> dir_names(const std::string& path) {
  std::vector<std::string> names;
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

}  // namespace vorn::test
