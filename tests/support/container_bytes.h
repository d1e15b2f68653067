// SPDX-License-Identifier: Apache-2.0
#pragma once
// Test helper: backup container bytes written from the layout in format/backup_container.h,
// so tests can build valid containers and break them field by field.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypto.h"

namespace vorn::test {

// Builds a container as one string: a 22-byte header, a table with one entry per member, then the
// members' contents back to back in the same order. Numbers are big-endian. container_bytes()
// derives the counts, lengths and hashes from the members, while the smaller helpers take them as
// given, so a test can assemble or overwrite a field with a value that does not match.
struct ContainerMemberBytes {
  std::string path;
  std::string content;
};

// Where each header field sits.
inline constexpr std::size_t kContainerCountAt = 6, kContainerPayloadAt = 10,
                             kContainerTableAt = 18;

// Appends the low `bytes` bytes, highest first: 258 in 2 bytes gives 01 02. Higher bits are
// dropped.
inline void put_be(std::string& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Overwrites in place without growing `out`, so at + bytes must not exceed its size.
inline void set_be(std::string& out, std::size_t at, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out[at + static_cast<std::size_t>(i)] =
        static_cast<char>((value >> (8 * (bytes - 1 - i))) & 0xFF);
  }
}

inline std::array<std::uint8_t, 32> container_member_hash(std::string_view path,
                                                          std::string_view content) {
  Sha256 hash;
  std::string prefix;
  // The length prefix fixes where the path ends: path "ab" with content "c" hashes differently
  // from "a" with "bc".
  put_be(prefix, path.size(), 2);
  hash.update({reinterpret_cast<const std::uint8_t*>(prefix.data()), prefix.size()});
  hash.update({reinterpret_cast<const std::uint8_t*>(path.data()), path.size()});
  hash.update({reinterpret_cast<const std::uint8_t*>(content.data()), content.size()});
  return hash.finish();
}

// An entry takes 42 bytes plus the path, so 46 for "a.md".
inline std::string container_entry(std::string_view path, std::uint64_t length,
                                   const std::array<std::uint8_t, 32>& hash) {
  std::string out;
  put_be(out, path.size(), 2);
  out += path;
  put_be(out, length, 8);
  out.append(hash.begin(), hash.end());
  return out;
}

inline std::string container_header(std::uint32_t count, std::uint64_t payload,
                                    std::uint32_t table) {
  std::string out = "VOB1";
  out += '\x01';
  // Appended as a char, since a string literal would end at the zero and add nothing.
  out += '\x00';
  put_be(out, count, 4);
  put_be(out, payload, 8);
  put_be(out, table, 4);
  return out;
}

// A valid container of `members` (the caller keeps their paths in ascending order).
inline std::string container_bytes(const std::vector<ContainerMemberBytes>& members) {
  std::string table, payload;
  for (const ContainerMemberBytes& m : members) {
    table += container_entry(m.path, m.content.size(), container_member_hash(m.path, m.content));
    payload += m.content;
  }
  // The last argument is the table's size in bytes, not entries: two members with 4-byte paths
  // give 92.
  return container_header(static_cast<std::uint32_t>(members.size()), payload.size(),
                          static_cast<std::uint32_t>(table.size())) +
         table + payload;
}

}  // namespace vorn::test
