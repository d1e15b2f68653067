#pragma once
// Test helpers for the export code: a fresh temporary directory per test, removed with
// everything in it afterwards, and small whole-file helpers over the real Env.

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "platform/path.h"

namespace vorn::testing {

class TempDir {
 public:
  TempDir() {
    // A fresh random name, created exclusively (as mkdtemp does, on every system).
    for (int attempt = 0; attempt < 16 && path_.empty(); ++attempt) {
      std::array<std::uint8_t, 6> random{};
      if (!Env::system().random_bytes(random)) return;
      std::string name = "vorn-format-test-";
      for (std::uint8_t b : random) name += "abcdefghijklmnopqrstuvwxyz012345"[b % 32];
      const std::string candidate = path::join(Env::system().temp_dir(), name);
      if (Env::system().create_dir(candidate, 0700)) path_ = candidate;
    }
  }
  ~TempDir() {
    if (!path_.empty()) (void)Env::system().remove_tree(path_);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  std::string at(std::string_view relative) const { return path::join(path_, relative); }

 private:
  std::string path_;
};

inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Creates a file that must not exist yet; false on any failure.
inline bool write_new_file(const std::string& path, std::string_view text) {
  auto file = Env::system().create_exclusive(path, 0600);
  return file && (*file)->write_all(bytes_of(text)) && (*file)->close();
}

// The file's content, or "<unreadable>".
inline std::string read_text(const std::string& path) {
  auto data = Env::system().read_file(path);
  return data ? std::string(data->begin(), data->end()) : std::string("<unreadable>");
}

// The names in a directory, sorted.
inline std::vector<std::string> dir_names(const std::string& path) {
  std::vector<std::string> names;
  if (auto entries = Env::system().list_dir(path)) {
    for (const DirEntry& entry : *entries) names.push_back(entry.name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace vorn::testing
