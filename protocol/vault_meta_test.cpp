// SPDX-License-Identifier: Apache-2.0
#include "protocol/vault_meta.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/hex.h"

namespace vorn {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::hex;

// Builds synthetic vault.meta records in memory and checks which ones the parsers accept and which
// bytes land in which field. base_record makes the shared 345 bytes, ntv5 and grouped append what
// follows in their generations, and with applies a change to a copy. put_u32 writes big-endian,
// matching the parsers' reads, and needs its four bytes to exist already, so the builders size the
// vector before calling it. The table tests compare only success or failure, while the field tests
// compare contents.
void put_u32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// A valid 345-byte base record; every field byte is distinct from its neighbours' so that a
// wrong offset shows.
Bytes base_record(std::string_view magic, std::uint8_t version) {
  Bytes b(kBaseRecordSize);
  // Neighbours differ by 7 modulo 256, and a value comes back only after 256 bytes, so a slice
  // read one byte off cannot match. The lines below overwrite just the bytes that the parsers test
  // or decode as numbers.
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1);
  std::copy(magic.begin(), magic.end(), b.begin());
  b[4] = version;
  b[5] = 0;
  b[22] = 1;
  put_u32(b, 23, 65536);
  put_u32(b, 27, 3);
  b[31] = 4;
  b[32] = 0x13;
  return b;
}

// Appends the parts that the flags call for, in file order. ntv5(0x12, 100) gives 345 + 72 + 24 +
// 4 + 100 + 72 = 617 bytes. No part is added for mode 3, so its test case starts from a mode 1
// record and changes the flags byte.
Bytes ntv5(std::uint8_t flags, std::size_t block_length = 0, std::size_t stored_length = 0) {
  Bytes b = base_record("NTV5", 2);
  b[5] = flags;
  const unsigned mode = flags & 3;
  if (mode == 1 || mode == 2) b.resize(b.size() + 72, 0x51);  // extension seal
  if (mode == 2) {
    b.resize(b.size() + 24, 0x52);  // block nonce
    b.resize(b.size() + 4);
    // A stored_length of 0 means the true block length is written. Another value makes the length
    // field disagree with the bytes that follow.
    put_u32(b, 441, static_cast<std::uint32_t>(stored_length ? stored_length : block_length));
    b.resize(b.size() + block_length, 0x53);
  }
  if (flags & 0x10) b.resize(b.size() + 72, 0x54);  // trailer seal
  return b;
}

// NTV6/7/8: the group extension with an opaque block of n bytes (NTV7: and a person wrap).
Bytes grouped(std::string_view magic, std::uint32_t n, std::uint64_t group_key_number = 9) {
  Bytes b = base_record(magic, 2);
  // The base pattern fills the recovery slot, which parse_group_extension refuses for NTV7 and
  // NTV8, so the salt and the 88 bytes of nonce and wrap are cleared.
  if (magic != "NTV6") {
    std::fill(b.begin() + 49, b.begin() + 65, 0);
    std::fill(b.begin() + 153, b.begin() + 241, 0);
  }
  b.resize(b.size() + 88, 0x61);  // group key wrap nonce and sealed key
  // The number goes in at 433..441, most significant byte first, and the length field follows at
  // 441.
  for (int i = 0; i < 8; ++i)
    b.push_back(static_cast<std::uint8_t>(group_key_number >> (56 - 8 * i)));
  b.resize(b.size() + 4);
  put_u32(b, 441, n);
  b.resize(b.size() + n, 0x62);
  // Each piece has its own fill byte, so a field read from the wrong place shows up in the
  // comparison.
  if (magic == "NTV7") {
    b.resize(b.size() + 1088, 0x71);
    b.resize(b.size() + 32, 0x72);
    b.resize(b.size() + 24, 0x73);
    b.resize(b.size() + 64, 0x74);
  }
  return b;
}

// The record is taken by value, so the change touches only this copy and a table row can state its
// one difference from a valid record.
Bytes with(Bytes b, const std::function<void(Bytes&)>& change) {
  change(b);
  return b;
}

struct Case {
  std::string name;
  Bytes bytes;
  bool parses;
};

// Some rows get past an early check on purpose. Flags 0 with 417 bytes passes the first length
// test and fails on the flags rule; flags 0x11 at 417 bytes lacks the trailer and would need 489;
// stored n = 65537 breaks the block limit before the total length is compared.
TEST(VaultMeta, ParseTable) {
  const Case cases[] = {
      {"VOV1", base_record("VOV1", 1), true},
      {"VOV1 346 bytes", with(base_record("VOV1", 1), [](Bytes& b) { b.push_back(0); }), false},
      {"VOV1 344 bytes", with(base_record("VOV1", 1), [](Bytes& b) { b.pop_back(); }), false},
      {"VOV1 version 2", base_record("VOV1", 2), false},
      {"VOV1 flags 1", with(base_record("VOV1", 1), [](Bytes& b) { b[5] = 1; }), false},
      {"KDF algorithm 2", with(base_record("VOV1", 1), [](Bytes& b) { b[22] = 2; }), false},
      {"Argon2 version 0x10", with(base_record("VOV1", 1), [](Bytes& b) { b[32] = 0x10; }), false},
      {"3 bytes", Bytes{'V', 'O', 'V'}, false},
      {"unknown magic", base_record("NTV4", 1), false},
      {"NTV5 flags 0", ntv5(0x00), true},
      {"NTV5 version 1", with(ntv5(0x00), [](Bytes& b) { b[4] = 1; }), false},
      {"NTV5 flags 0 with extra bytes", with(ntv5(0x00), [](Bytes& b) { b.resize(417); }), false},
      {"NTV5 trailer only", ntv5(0x10), true},
      {"NTV5 trailer only, 489 bytes", with(ntv5(0x10), [](Bytes& b) { b.resize(489); }), false},
      {"NTV5 mode 1", ntv5(0x01), true},
      {"NTV5 mode 1 with trailer", ntv5(0x11), true},
      {"NTV5 mode 1 at 345 bytes", with(ntv5(0x00), [](Bytes& b) { b[5] = 0x01; }), false},
      {"NTV5 mode 1 at 418 bytes", with(ntv5(0x01), [](Bytes& b) { b.push_back(0); }), false},
      {"NTV5 mode 1 with trailer at 417", with(ntv5(0x01), [](Bytes& b) { b[5] = 0x11; }), false},
      {"NTV5 mode 2, n = 1", ntv5(0x02, 1), true},
      {"NTV5 mode 2, n = 65536", ntv5(0x02, 65536), true},
      {"NTV5 mode 2, n = 100, trailer", ntv5(0x12, 100), true},
      {"NTV5 mode 2, n = 0", ntv5(0x02, 0), false},
      {"NTV5 mode 2, stored n = 65537", ntv5(0x02, 65536, 65537), false},
      {"NTV5 mode 2, stored n too short", ntv5(0x02, 100, 99), false},
      {"NTV5 mode 2, missing trailer", with(ntv5(0x02, 100), [](Bytes& b) { b[5] = 0x12; }), false},
      {"NTV5 mode 2 below 445 bytes", with(ntv5(0x01), [](Bytes& b) { b[5] = 0x02; }), false},
      {"NTV5 mode 3", with(ntv5(0x01), [](Bytes& b) { b[5] = 0x03; }), false},
      {"NTV5 flag 0x04", with(ntv5(0x00), [](Bytes& b) { b[5] = 0x04; }), false},
      {"NTV5 flag 0x20", with(ntv5(0x00), [](Bytes& b) { b[5] = 0x20; }), false},
      {"NTV5 flag 0x80", with(ntv5(0x01), [](Bytes& b) { b[5] = 0x81; }), false},
      {"NTV5 flag 0x08", with(ntv5(0x01), [](Bytes& b) { b[5] = 0x09; }), false},
      {"NTV5 KDF algorithm 0", with(ntv5(0x01), [](Bytes& b) { b[22] = 0; }), false},
      // NTV6..NTV8: only the base record is looked at here.
      {"NTV6", grouped("NTV6", 56), true},
      {"NTV7", grouped("NTV7", 56), true},
      {"NTV8", grouped("NTV8", 56), true},
      {"NTV6 base record alone", base_record("NTV6", 2), true},
      {"NTV6 344 bytes", with(base_record("NTV6", 2), [](Bytes& b) { b.pop_back(); }), false},
      {"NTV6 flags 1", with(grouped("NTV6", 56), [](Bytes& b) { b[5] = 1; }), false},
      {"NTV8 Argon2 version 0x10", with(grouped("NTV8", 56), [](Bytes& b) { b[32] = 0x10; }),
       false},
  };
  for (const Case& c : cases) {
    // EXPECT lets the loop go on after a mismatch, and the printed name tells which row failed.
    EXPECT_EQ(parse_vault_meta(c.bytes).has_value(), c.parses) << c.name;
  }
}

// The builder keeps the total size in step with n, so n = 55 and n = 65537 are refused for their
// range and not for their length. The bytes set in the recovery slot are the first of the salt
// (49), the last of the nonce (176) and the last of the wrap (240), which pins the edges of the
// cleared areas. NTV6 alone may have that slot filled.
TEST(VaultMeta, GroupExtensionTable) {
  const Case cases[] = {
      {"NTV6 n = 56", grouped("NTV6", 56), true},
      {"NTV6 n = 65536", grouped("NTV6", 65536), true},
      {"NTV8 n = 100", grouped("NTV8", 100), true},
      {"NTV7 n = 56", grouped("NTV7", 56), true},
      {"NTV6 n = 55", grouped("NTV6", 55), false},
      {"NTV6 n = 65537", grouped("NTV6", 65537), false},
      {"NTV6 one byte more", with(grouped("NTV6", 56), [](Bytes& b) { b.push_back(0); }), false},
      {"NTV7 one byte short", with(grouped("NTV7", 56), [](Bytes& b) { b.pop_back(); }), false},
      {"NTV7 without person wrap", with(grouped("NTV7", 56), [](Bytes& b) { b.resize(445 + 56); }),
       false},
      {"NTV6 base record alone", base_record("NTV6", 2), false},
      {"NTV6 version 1", with(grouped("NTV6", 56), [](Bytes& b) { b[4] = 1; }), false},
      {"NTV6 flags 1", with(grouped("NTV6", 56), [](Bytes& b) { b[5] = 1; }), false},
      {"NTV6 KDF algorithm 0", with(grouped("NTV6", 56), [](Bytes& b) { b[22] = 0; }), false},
      {"group key number 0", grouped("NTV6", 56, 0), false},
      {"NTV6 recovery slot filled", with(grouped("NTV6", 56), [](Bytes& b) { b[200] = 1; }), true},
      {"NTV8 recovery salt byte", with(grouped("NTV8", 56), [](Bytes& b) { b[49] = 1; }), false},
      {"NTV8 recovery nonce byte", with(grouped("NTV8", 56), [](Bytes& b) { b[176] = 1; }), false},
      {"NTV7 recovery wrap byte", with(grouped("NTV7", 56), [](Bytes& b) { b[240] = 1; }), false},
      {"VOV1", base_record("VOV1", 1), false},
      {"NTV5", ntv5(0x00), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_group_extension(c.bytes).has_value(), c.parses) << c.name;
  }
}

TEST(VaultMeta, FieldsComeFromTheirOffsets) {
  const Bytes b = base_record("VOV1", 1);
  const auto meta = parse_vault_meta(b);
  // ASSERT and not EXPECT, because the lines below dereference the result.
  ASSERT_TRUE(meta.has_value());
  // The expected value is cut from the input itself, so each check ties a field to its offset and
  // length. Comparing hex text makes a failure readable.
  auto slice = [&](std::size_t at, std::size_t n) { return hex(std::span(b).subspan(at, n)); };
  EXPECT_EQ(meta->generation, Generation::VOV1);
  EXPECT_EQ(meta->scheme, Scheme::V0_1);
  EXPECT_EQ(hex(meta->vault_id), slice(6, 16));
  // These are the numbers base_record wrote, so a wrong byte order or offset in the u32 fields
  // would fail here.
  EXPECT_EQ(meta->argon2, (Argon2Params{65536, 3, 4, 0x13}));
  EXPECT_EQ(hex(meta->password_salt), slice(33, 16));
  EXPECT_EQ(hex(meta->recovery_salt), slice(49, 16));
  EXPECT_EQ(hex(meta->password_wrap.nonce), slice(65, 24));
  EXPECT_EQ(hex(meta->password_wrap.sealed), slice(89, 64));
  EXPECT_EQ(hex(meta->recovery_wrap.nonce), slice(153, 24));
  EXPECT_EQ(hex(meta->recovery_wrap.sealed), slice(177, 64));
  EXPECT_EQ(hex(meta->items_key_id), slice(241, 16));
  EXPECT_EQ(hex(meta->items_key_wrap.nonce), slice(257, 24));
  EXPECT_EQ(hex(meta->items_key_wrap.sealed), slice(281, 64));
  EXPECT_EQ(meta->raw, b);
  EXPECT_FALSE(meta->extension_seal || meta->extension_block || meta->trailer_seal);
}

TEST(VaultMeta, Ntv5FieldsFollowTheFlags) {
  // Flags 0x12 combine mode 2 with a trailer, the one layout in which the three optional parts are
  // present together.
  const Bytes b = ntv5(0x12, 100);
  const auto meta = parse_vault_meta(b);
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(meta->scheme, Scheme::V0_2);
  ASSERT_TRUE(meta->extension_seal && meta->extension_block && meta->trailer_seal);
  EXPECT_EQ(hex(meta->extension_seal->nonce), hex(std::span(b).subspan(345, 24)));
  EXPECT_EQ(hex(meta->extension_seal->sealed), hex(std::span(b).subspan(369, 48)));
  EXPECT_EQ(hex(meta->extension_block->nonce), hex(std::span(b).subspan(417, 24)));
  EXPECT_EQ(meta->extension_block->sealed, Bytes(100, 0x53));
  // In this 617-byte record the trailer nonce starts at 545 and its sealed part at 569.
  EXPECT_EQ(hex(meta->trailer_seal->nonce), hex(std::span(b).subspan(b.size() - 72, 24)));
  EXPECT_EQ(hex(meta->trailer_seal->sealed), hex(std::span(b).last(48)));

  // This record has 417 bytes, as a mode 1 record without a trailer would; the 72 bytes after the
  // base must come out as the trailer seal and not as the extension seal.
  const auto trailer_only = parse_vault_meta(ntv5(0x10));
  ASSERT_TRUE(trailer_only.has_value());
  EXPECT_TRUE(trailer_only->trailer_seal && !trailer_only->extension_seal &&
              !trailer_only->extension_block);
}

TEST(VaultMeta, IdentityExtensionFields) {
  // The 60-byte block moves the person wrap to 445 + 60 = 505. The eight bytes of the key number
  // differ, so a swapped byte order would be seen.
  const Bytes b = grouped("NTV7", 60, 0x0102030405060708ull);
  const auto identity = parse_identity_extension(b);
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(identity->group.group_key_number, 0x0102030405060708ull);
  EXPECT_EQ(identity->group.opaque_block, Bytes(60, 0x62));
  EXPECT_EQ(hex(identity->group.group_key_wrap.nonce), hex(std::span(b).subspan(345, 24)));
  // Checking both ends is enough to catch a shift: one byte early would read 0x62 from the opaque
  // block, one byte late 0x72 from the point.
  EXPECT_EQ(identity->person_wrap.mlkem_ciphertext[0], 0x71);
  EXPECT_EQ(identity->person_wrap.mlkem_ciphertext[1087], 0x71);
  EXPECT_EQ(hex(identity->person_wrap.ephemeral_point), hex(Bytes(32, 0x72)));
  EXPECT_EQ(hex(identity->person_wrap.root_key_wrap.nonce), hex(Bytes(24, 0x73)));
  EXPECT_EQ(hex(identity->person_wrap.root_key_wrap.sealed), hex(Bytes(64, 0x74)));
  // Both records are valid group extensions, so it is the generation check that refuses them.
  EXPECT_FALSE(parse_identity_extension(grouped("NTV6", 60)).has_value());
  EXPECT_FALSE(parse_identity_extension(grouped("NTV8", 60)).has_value());
}

TEST(VaultMeta, KdfParamBounds) {
  struct Bounds {
    Argon2Params params;
    bool ok;
  };
  // Each limit is tried at its accepted end and one step outside it, with the other parameters
  // kept in range so that a refusal has one cause.
  const Bounds cases[] = {
      {{8192, 1, 1, 0x13}, true},     {{4194304, 16, 16, 0x13}, true}, {{8191, 1, 1, 0x13}, false},
      {{4194305, 1, 1, 0x13}, false}, {{8192, 0, 1, 0x13}, false},     {{8192, 17, 1, 0x13}, false},
      {{8192, 1, 0, 0x13}, false},    {{8192, 1, 17, 0x13}, false},
  };
  for (const Bounds& c : cases) {
    // The lanes value is printed as an int, since a byte-sized value would be streamed as a
    // character.
    EXPECT_EQ(check_kdf_params(c.params).has_value(), c.ok)
        << c.params.memory_kib << "/" << c.params.passes << "/" << int{c.params.lanes};
  }
}

TEST(VaultMeta, GenerationOfMagic) {
  EXPECT_EQ(generation_of(base_record("NTV7", 2)), Generation::NTV7);
  // An unlisted digit and an input shorter than four bytes both give nullopt, the latter without a
  // comparison past its end.
  EXPECT_EQ(generation_of(Bytes{'N', 'T', 'V', '9'}), std::nullopt);
  EXPECT_EQ(generation_of(Bytes{'N', 'T', 'V'}), std::nullopt);
}

}  // namespace
}  // namespace vorn
