// SPDX-License-Identifier: Apache-2.0
// Attachment blobs of both generations, sealed by the independent generator.

#include "protocol/attachment_blob.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/attachment_fixtures.h"

namespace vorn {
namespace {

using Blob = std::vector<std::uint8_t>;
using test::fixture_attachments;
using test::kFixtureItemsKey;
using test::kFixtureItemsKeyId;

Blob blob_of(const test::FixtureAttachment& a) {
  return test::read_fixture_file(test::attachment_fixture_dir() + "/attachments/" + a.id);
}

std::expected<SecretBuffer, BlobErrorKind> decode(
    const Blob& blob, const std::string& id_hex, std::string_view content_type,
    const std::array<std::uint8_t, 16>& items_key_id = kFixtureItemsKeyId) {
  const auto id = test::array_of_hex<32>(id_hex);
  return decode_attachment_blob(blob, id, content_type, kFixtureItemsKey, items_key_id);
}

void put_be(Blob& blob, std::size_t offset, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) {
    blob[offset + i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
  }
}

TEST(AttachmentBlob, OpensEveryFixtureToItsContent) {
  for (const auto& a : fixture_attachments()) {
    const auto content = decode(blob_of(a), a.id, a.content_type);
    ASSERT_TRUE(content) << a.filename;
    EXPECT_EQ(content->view(), a.content) << a.filename;  // "empty.bin": n = 32, no bytes
  }
}

TEST(AttachmentBlob, EachDamageFailsAtItsStage) {
  struct Case {
    const char* what;
    std::function<void(Blob&)> damage;
    BlobErrorKind kind;
  };
  const std::vector<Case> cases = {
      {"3 bytes", [](Blob& b) { b.resize(3); }, BlobErrorKind::Parse},
      {"139 bytes", [](Blob& b) { b.resize(139); }, BlobErrorKind::Parse},
      {"foreign magic", [](Blob& b) { b[2] = 'X'; }, BlobErrorKind::Parse},
      {"version swapped", [](Blob& b) { b[4] ^= 3; }, BlobErrorKind::Parse},
      {"reserved byte", [](Blob& b) { b[5] = 1; }, BlobErrorKind::Parse},
      {"sealed-key length 65", [](Blob& b) { b[47] = 65; }, BlobErrorKind::Parse},
      {"sealed content under 32",
       [](Blob& b) {
         put_be(b, 136, 31, 4);
         b.resize(140 + 31);
       },
       BlobErrorKind::Parse},
      {"sealed content over 64 MiB + 32",
       [](Blob& b) {
         put_be(b, 136, kMaxAttachmentSize + 33, 4);
         b.resize(140 + kMaxAttachmentSize + 33);
       },
       BlobErrorKind::Parse},
      {"one byte extra", [](Blob& b) { b.push_back(0); }, BlobErrorKind::Parse},
      {"one byte missing", [](Blob& b) { b.pop_back(); }, BlobErrorKind::Parse},
      {"another items key id", [](Blob& b) { b[21] ^= 1; }, BlobErrorKind::ItemsKeyIdMismatch},
      {"key nonce", [](Blob& b) { b[22] ^= 1; }, BlobErrorKind::OuterAead},
      {"sealed attachment key", [](Blob& b) { b[50] ^= 0x10; }, BlobErrorKind::OuterAead},
      {"content nonce", [](Blob& b) { b[135] ^= 1; }, BlobErrorKind::InnerAead},
      {"sealed content", [](Blob& b) { b[140] ^= 4; }, BlobErrorKind::InnerAead},
      {"content tag", [](Blob& b) { b.back() ^= 1; }, BlobErrorKind::InnerAead},
  };
  // "aaa…" is VOA5, "bbb…" is VOA1.
  for (const auto* a : {&fixture_attachments()[0], &fixture_attachments()[1]}) {
    const Blob valid = blob_of(*a);
    ASSERT_TRUE(decode(valid, a->id, a->content_type));
    for (const auto& c : cases) {
      Blob blob = valid;
      c.damage(blob);
      const auto result = decode(blob, a->id, a->content_type);
      ASSERT_FALSE(result) << c.what;
      EXPECT_EQ(result.error(), c.kind) << c.what << " in " << a->filename;
    }
  }
}

TEST(AttachmentBlob, LargestContentLengthPassesTheHeaderCheck) {
  Blob blob = blob_of(fixture_attachments()[0]);
  blob.resize(140);
  blob[48] ^= 1;  // then fails on the key envelope, after the header was accepted
  put_be(blob, 136, kMaxAttachmentSize + 32, 4);
  blob.resize(140 + kMaxAttachmentSize + 32);
  const auto& a = fixture_attachments()[0];
  EXPECT_EQ(decode(blob, a.id, a.content_type).error(), BlobErrorKind::OuterAead);
}

TEST(AttachmentBlob, IsBoundToItsCatalogEntry) {
  const auto& a = fixture_attachments()[2];  // "text/plain; charset=utf-8"
  const Blob blob = blob_of(a);
  // One character of the content type: the key opens, the content does not.
  EXPECT_EQ(decode(blob, a.id, "text/plain; charset=utf-9").error(), BlobErrorKind::InnerAead);
  EXPECT_EQ(decode(blob, a.id, "Text/plain; charset=utf-8").error(), BlobErrorKind::InnerAead);
  EXPECT_EQ(decode(blob, a.id, "").error(), BlobErrorKind::InnerAead);
  // Another id: the key envelope does not open.
  std::string other_id = a.id;
  other_id[63] = 'd';
  EXPECT_EQ(decode(blob, other_id, a.content_type).error(), BlobErrorKind::OuterAead);
  // Another items key id: refused before any decryption.
  auto other_key_id = kFixtureItemsKeyId;
  other_key_id[0] ^= 1;
  EXPECT_EQ(decode(blob, a.id, a.content_type, other_key_id).error(),
            BlobErrorKind::ItemsKeyIdMismatch);
  // A content type beyond the 16-bit length prefix can match no blob.
  EXPECT_EQ(decode(blob, a.id, std::string(65536, 't')).error(), BlobErrorKind::Parse);
}

TEST(AttachmentBlob, TheMagicAloneChoosesTheScheme) {
  const auto& second = fixture_attachments()[0];  // VOA5
  const auto& first = fixture_attachments()[1];   // VOA1
  // "VOA5" with version 1 is refused, not retried as "VOA1".
  Blob v5_with_v1 = blob_of(second);
  v5_with_v1[4] = 1;
  EXPECT_EQ(decode(v5_with_v1, second.id, second.content_type).error(), BlobErrorKind::Parse);
  // Relabelled blobs pass the header and fail on the key envelope: the scheme is bound in.
  Blob relabelled = blob_of(first);
  relabelled[3] = '5';
  relabelled[4] = 2;
  EXPECT_EQ(decode(relabelled, first.id, first.content_type).error(), BlobErrorKind::OuterAead);
}

}  // namespace
}  // namespace vorn
