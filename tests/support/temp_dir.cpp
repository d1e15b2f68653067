// SPDX-License-Identifier: Apache-2.0
#include "tests/support/temp_dir.h"

#include <array>
#include <cstdint>

#include "platform/env.h"
#include "platform/path.h"

namespace vorn::test {
namespace {

// A new directory "vorn-<label>-<random>" in `parent`; empty when none could be made.
std::string make_fresh_dir(const std::string& parent, std::string_view label) {
  Env& env = Env::system();
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::array<std::uint8_t, 6> random{};
    if (!env.random_bytes(random)) return {};
    std::string name = "vorn-";
    name += label;
    name += '-';
    // The 32 letters divide 256 evenly, so each is equally likely: byte 33 gives index 1, 'b'.
    for (std::uint8_t b : random) name += "abcdefghijklmnopqrstuvwxyz012345"[b % 32];
    std::string candidate = path::join(parent, name);
    // Any failure, a taken name included, leads to another random name, 16 tries in all.
    if (env.create_dir(candidate, 0700)) return candidate;
  }
  return {};
}

}  // namespace

TempDir::TempDir(std::string_view label, Where where) {
  if (where == Where::Memory) path_ = make_fresh_dir("/dev/shm", label);
  // Also the fallback when /dev/shm gave nothing; if this fails too, path_ stays empty and ok() is
  // false.
  if (path_.empty()) path_ = make_fresh_dir(Env::system().temp_dir(), label);
}

TempDir::~TempDir() {
  // A failed removal is dropped, since a destructor has no result to return.
  if (!path_.empty()) (void)Env::system().remove_tree(path_);
}

std::string TempDir::at(std::string_view relative) const { return path::join(path_, relative); }

}  // namespace vorn::test
