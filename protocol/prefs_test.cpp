// SPDX-License-Identifier: Apache-2.0
// The preferences blob: its header and envelope, and whole blobs from the generator (the
// settings text alone is tested beside its reader).

#include "protocol/prefs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/hex.h"
#include "protocol/encoding.h"
#include "protocol/json_value.h"
#include "protocol/prefs.h"
#include "tests/support/aead_seal.h"

namespace vorn {
namespace {

using Blob = std::vector<std::uint8_t>;
using Folders = std::vector<std::string>;

// Seals preferences blobs in memory, damages chosen bytes and checks which error the reader gives,
// or that it still opens them. seal_prefs writes a 34-byte header (magic, version, reserved byte,
// nonce, big-endian length) and the sealed text after it, and the damage table edits that layout
// by fixed offsets, so the two must change together. The key, nonce and vault id are shared
// constants, and a blob opens only with the same key and id it was sealed under. The last test
// reads blobs from files instead and compares the results with a JSON list of predictions.
const std::array<std::uint8_t, 16> kVaultId{0x01, 0x93, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99,
                                            0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x10, 0x20};
const std::array<std::uint8_t, 24> kNonce{7, 7, 7, 7, 7, 7,  7,  7,  1,  2,  3,  4,
                                          5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// A fixed 32-byte key counting up from 0x40 to 0x5f, returned as a fresh buffer so that a test may
// alter its own copy.
SecretBuffer prefs_key() {
  SecretBuffer key(32);
  for (std::size_t i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(0x40 + i);
  return key;
}

// The text is sealed under associated data made from the scheme and the vault id. Only "VOP1"
// selects V0_1; any other magic is sealed as V0_2, so the magic written and the scheme sealed
// under agree for the two values the tests pass.
Blob seal_prefs(std::string_view text, std::string_view magic = "VOP5") {
  const Scheme scheme = magic == "VOP1" ? Scheme::V0_1 : Scheme::V0_2;
  const auto ad = labelled_ad(scheme, "prefs-blob", kVaultId);
  const SecretBuffer key = prefs_key();
  const auto sealed = test::aead_seal(
      key.span(), kNonce,
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), *ad);
  Blob blob(magic.begin(), magic.end());
  // Byte 4 is the version and byte 5 the reserved byte, which puts the nonce at 6 to 29, the
  // length at 30 to 33 and the sealed text at 34.
  blob.push_back(1);
  blob.push_back(0);
  blob.insert(blob.end(), kNonce.begin(), kNonce.end());
  const auto n = static_cast<std::uint32_t>(sealed.size());
  // Most significant byte first: a length of 300 (0x12C) is written 00 00 01 2C. The counter is
  // signed so that it can fall to -8 and end the loop.
  for (int shift = 24; shift >= 0; shift -= 8)
    blob.push_back(static_cast<std::uint8_t>(n >> shift));
  blob.insert(blob.end(), sealed.begin(), sealed.end());
  return blob;
}

constexpr std::string_view kText =
    R"({"deliberate_folders":["Projects/2024","Inbox"],"screen_capture_protection":false})";

TEST(PrefsBlob, BothGenerationsOpenToTheirFolders) {
  // The reader is not told the scheme, so it has to follow from the magic for both blobs to open.
  for (std::string_view magic : {"VOP1", "VOP5"}) {
    auto settings = read_preferences(seal_prefs(kText, magic), prefs_key(), kVaultId);
    ASSERT_TRUE(settings) << magic;
    EXPECT_EQ(settings->deliberate_folders, (Folders{"Projects/2024", "Inbox"})) << magic;
  }
}

// Overwrites four existing bytes, most significant first, without growing the blob; offset + 4
// must not pass its end.
void put_be32(Blob& blob, std::size_t offset, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i)
    blob[offset + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// Each row starts from a valid blob and makes one change. The rows also fix the order of the
// checks: three bytes with a foreign first letter are TooShort, not WrongMagic, and a length of
// 65569 on this small blob is TooLong, not Truncated. Lengths 0 and 31 pass the size checks, since
// bytes beyond the stated length are allowed, and fail only at the envelope.
TEST(PrefsBlob, EachDamageFailsAtItsCheck) {
  struct Case {
    const char* what;
    std::function<void(Blob&)> damage;
    std::optional<PrefsError> error;  // absent: still opens
  };
  const std::vector<Case> cases = {
      {"3 bytes", [](Blob& b) { b.resize(3); }, PrefsError::TooShort},
      {"33 bytes", [](Blob& b) { b.resize(33); }, PrefsError::TooShort},
      {"magic VOP2", [](Blob& b) { b[3] = '2'; }, PrefsError::WrongMagic},
      {"3 bytes of a foreign magic",
       [](Blob& b) {
         // Shrinks before changing the letter, so the blob is both too short and wrongly marked
         // and the test shows which check comes first.
         b.resize(3);
         b[0] = 'X';
       },
       PrefsError::TooShort},
      {"version 2", [](Blob& b) { b[4] = 2; }, PrefsError::WrongVersion},
      {"reserved byte", [](Blob& b) { b[5] = 1; }, PrefsError::ReservedSet},
      {"n = 64 KiB + 33", [](Blob& b) { put_be32(b, 30, 65536 + 33); }, PrefsError::TooLong},
      {"one byte short", [](Blob& b) { b.pop_back(); }, PrefsError::Truncated},
      {"n = 0", [](Blob& b) { put_be32(b, 30, 0); }, PrefsError::Envelope},
      {"n = 31", [](Blob& b) { put_be32(b, 30, 31); }, PrefsError::Envelope},
      {"nonce", [](Blob& b) { b[10] ^= 1; }, PrefsError::Envelope},
      {"tag", [](Blob& b) { b.back() ^= 1; }, PrefsError::Envelope},
      {"VOP5 relabelled VOP1 (other scheme in the AD)", [](Blob& b) { b[3] = '1'; },
       PrefsError::Envelope},
      {"bytes after the sealed text",
       [](Blob& b) {
         b.insert(b.end(), {0, 1, 2});
       },
       std::nullopt},
  };
  const Blob valid = seal_prefs(kText);
  for (const auto& c : cases) {
    // A fresh copy for each row keeps one row's damage out of the next.
    Blob blob = valid;
    c.damage(blob);
    auto result = open_preferences(blob, prefs_key(), kVaultId);
    if (!c.error) {
      EXPECT_TRUE(result) << c.what;
      continue;
    }
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), *c.error) << c.what;
    // read_preferences has to refuse whatever open_preferences refuses.
    EXPECT_FALSE(read_preferences(blob, prefs_key(), kVaultId)) << c.what;
  }
}

TEST(PrefsBlob, IsBoundToTheVaultIdAndKey) {
  const Blob blob = seal_prefs(kText);
  auto other_vault = kVaultId;
  // One flipped bit, 0x20 to 0x21 in the last byte, is enough to make the associated data differ.
  other_vault[15] ^= 1;
  EXPECT_EQ(open_preferences(blob, prefs_key(), other_vault).error(), PrefsError::Envelope);
  SecretBuffer other_key = prefs_key();
  other_key[0] ^= 1;
  EXPECT_EQ(open_preferences(blob, other_key, kVaultId).error(), PrefsError::Envelope);
  // A key of the wrong length is reported as an envelope failure too, like a wrong key of the
  // right length.
  EXPECT_EQ(open_preferences(blob, SecretBuffer(16), kVaultId).error(), PrefsError::Envelope);
}

TEST(PrefsBlob, UnreadableTextFailsAfterOpening) {
  // The blob itself is sound here, so Malformed rather than Envelope shows that the failure comes
  // from the settings text after decryption.
  EXPECT_EQ(open_preferences(seal_prefs("{}"), prefs_key(), kVaultId).error(),
            PrefsError::Malformed);
  EXPECT_EQ(open_preferences(seal_prefs(""), prefs_key(), kVaultId).error(), PrefsError::Malformed);
}

// Blobs of every shape written by the independent generator
// (`node tools/vaultgen/prefs-cli.mjs fixtures protocol/testdata/prefs`), with the folders
// each must give, or null when the read must fail; for some, the keys that must be read and
// the saved views read and set aside.
TEST(PrefsBlob, GeneratedShapesGiveTheirPredictedFolders) {
  const std::string dir = std::string(VORN_SOURCE_DIR) + "/protocol/testdata/prefs/";
  const auto read_all = [&](const std::string& name) {
    std::ifstream file(dir + name, std::ios::binary);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this lambda returns a
    // string. A file that can't be opened is recorded as a failure and read as empty.
    EXPECT_TRUE(file) << name;
    return std::string(std::istreambuf_iterator<char>(file), {});
  };
  const std::string expected_text = read_all("expected.json");
  auto expected = read_json_value(expected_text);
  ASSERT_TRUE(expected);
  ASSERT_EQ(expected->type, JsonType::Object);
  // Keeps the loop below from passing with few or no entries to check.
  ASSERT_GE(expected->members.size(), 20u);

  // Hides the prefs_key() function for the rest of this test: these files have their own key and
  // vault id.
  const auto prefs_key =
      SecretBuffer(test::unhex("5eeebfb8d002373966f99f93d67a8de4a216037f96e51bcd3521feef1b38db98"));
  const auto vault_id_bytes = test::unhex("01934455667788990a0b0c0d0e0f1011");
  std::array<std::uint8_t, 16> vault_id{};
  // The copy is as long as the decoded id, so the hex must give no more than 16 bytes; its 32
  // digits give exactly 16.
  std::copy(vault_id_bytes.begin(), vault_id_bytes.end(), vault_id.begin());

  for (const JsonMember& entry : expected->members) {
    const std::string name(entry.key.view());
    const std::string blob_text = read_all(name);
    const Blob blob(blob_text.begin(), blob_text.end());
    auto settings = read_preferences(blob, prefs_key, vault_id);
    const JsonValue* folders = entry.value.find("folders");
    // Every entry must state its folders. An explicit null predicts failure, while an absent
    // member is a mistake in the list and stops the test.
    ASSERT_NE(folders, nullptr) << name;
    if (folders->type == JsonType::Null) {
      EXPECT_FALSE(settings) << name;
      continue;
    }
    ASSERT_TRUE(settings) << name;
    Folders want;
    for (const JsonValue& folder : folders->elements) want.emplace_back(folder.string.view());
    EXPECT_EQ(settings->deliberate_folders, want) << name;
    if (const JsonValue* keys = entry.value.find("keys")) {
      std::vector<std::string> want_keys;
      for (const JsonValue& key : keys->elements) want_keys.emplace_back(key.string.view());
      const std::vector<std::string> got_keys(settings->keys_read.begin(),
                                              settings->keys_read.end());
      // Compared in iteration order, so the predicted keys must be listed in the order keys_read
      // yields them.
      EXPECT_EQ(got_keys, want_keys) << name;
    }
    if (const JsonValue* views = entry.value.find("views")) {
      // The pair is the count of views read, then the count set aside; the size is asserted before
      // either is indexed.
      ASSERT_EQ(views->elements.size(), 2u) << name;
      EXPECT_EQ(settings->saved_views, views->elements[0].magnitude) << name;
      EXPECT_EQ(settings->raw_saved_views, views->elements[1].magnitude) << name;
    }
  }
}

}  // namespace
}  // namespace vorn
