// SPDX-License-Identifier: Apache-2.0
#pragma once
// The attachment fixtures, for tests only (header-only): protocol/testdata/attachments holds
// "vault.attachments" (VOC5), "vault_voc1.attachments" (the same text as VOC1) and the blobs
// in "attachments/<id>", sealed by the independent generator
// (`node tools/vaultgen/attachments-cli.mjs fixtures protocol/testdata/attachments`) with the
// keys of the identity_ntv7 test vault, whose "vault.meta" sits beside them.

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/secret_buffer.h"
#include "tests/support/hex.h"
#include "protocol/unlocked_keys.h"

namespace vorn::test {

template <std::size_t N>
std::array<std::uint8_t, N> array_of_hex(std::string_view text) {
  const auto bytes = unhex(text);
  std::array<std::uint8_t, N> out{};
  std::copy_n(bytes.begin(), N, out.begin());
  return out;
}

inline const auto kFixtureVaultId = array_of_hex<16>("8d37216dfc1ea8b38b4cd30b3cd85376");
inline const auto kFixtureItemsKeyId = array_of_hex<16>("88416eb7c06c5f9a9cea117e69b6aa61");
inline const auto kFixtureRootKey =
    array_of_hex<32>("e3b456af88cf6cceb9e9f170b394216f35b02538e3aa0e1634feb13775a7d0be");
inline const auto kFixtureGroupKey =
    array_of_hex<32>("9664e7a9d12f54129fbf99107bc19f71b6f351db07d1f919a06c3cc4b2651d0a");
inline const auto kFixtureItemsKey =
    array_of_hex<32>("f1d6e27b98ca9bfe74bf8a2ac2e691dd230a5d41f7c584c130b9e264360855ad");

// The keys of the fixture vault (NTV7: group key present, scheme v0.2).
inline UnlockedKeys fixture_keys() {
  UnlockedKeys keys;
  keys.scheme = Scheme::V0_2;
  keys.root_key = SecretBuffer(kFixtureRootKey);
  keys.group_key = SecretBuffer(kFixtureGroupKey);
  keys.items_key = SecretBuffer(kFixtureItemsKey);
  keys.items_key_id = kFixtureItemsKeyId;
  return keys;
}

// FIXTURE_ATTACHMENTS in attachments-cli.mjs.
struct FixtureAttachment {
  std::string id;
  std::string filename;
  std::string content_type;
  std::string content;
};

inline const std::vector<FixtureAttachment>& fixture_attachments() {
  static const std::vector<FixtureAttachment> all = {
      {std::string(64, 'a'), "photo.png", "image/png", "\xc2\x89PNG first picture"},   // VOA5
      {std::string(64, 'b'), "Photo.PNG", "image/png", "\xc2\x89PNG second picture"},  // VOA1
      {std::string(64, 'c'), "...", "text/plain; charset=utf-8", "three dots"},
      {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", "empty.bin",
       "application/octet-stream", ""},
      {std::string(64, 'd'), "caf\xc3\xa9 \xe2\x98\x95.txt", "text/plain", "caf\xc3\xa9"},
  };
  return all;
}

inline std::string attachment_fixture_dir() {
  return std::string(VORN_SOURCE_DIR) + "/protocol/testdata/attachments";
}

inline std::string fixture_vault_meta_path() {
  return std::string(VORN_SOURCE_DIR) + "/protocol/testdata/identity_ntv7/vault.meta";
}

inline std::vector<std::uint8_t> read_fixture_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("missing fixture " + path);
  return {std::istreambuf_iterator<char>(file), {}};
}

}  // namespace vorn::test
