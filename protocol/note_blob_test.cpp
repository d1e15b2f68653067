// SPDX-License-Identifier: Apache-2.0
// Note blobs of both formats, sealed by the independent generator in tools/vaultgen
// (`node tools/vaultgen/notes-cli.mjs fixtures protocol/testdata/notes`).

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "protocol/blob.h"
#include "protocol/crdt_note_blob.h"

namespace vorn {
namespace {

using Blob = std::vector<std::uint8_t>;

// Opens stored note blobs of the two formats with fixed keys and checks both the plain results and
// the stage at which damaged input fails. Tests load a sealed fixture, often alter a few bytes by
// offset, and pass it to a format-specific opener or to the decoder that picks the format itself.
// The offsets follow one layout shared by both formats: a 140-byte header holding the items key
// id, the sealed note key and the body length, then the sealed body. The checks run in order, from
// header parsing to items key id, key envelope and body, and the expected error names the first
// that fails.
template <std::size_t N>
std::array<std::uint8_t, N> from_hex(std::string_view hex) {
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    // Two digits make one byte, so "0192" gives 0x01, 0x92. A string that is too short makes
    // substr or stoi throw; surplus digits are ignored.
    out[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  }
  return out;
}

// The keys the fixture generator seals with (FIXTURE_KEYS in notes-cli.mjs).
const auto kNoteId = from_hex<16>("0192f0c48a1b7c3d9e4f5a6b7c8d9e0f");
const auto kItemsKey =
    from_hex<32>("c0ffee00112233445566778899aabbccddeeff00112233445566778899aabbcc");
const auto kItemsKeyId = from_hex<16>("1d1d1d1d2e2e2e2e3f3f3f3f40404040");
// Holds characters of two, three and four UTF-8 bytes, so a body length counted in characters
// would not match.
const std::string kMarkdown = "# Groceries\n\n- oat milk\n- café crème ☕\n- 🍋 lemons\n";

// Reads the raw bytes in binary mode, without newline translation or whitespace skipping. A
// missing file is recorded as a failure and the caller goes on with what was read.
Blob fixture(const std::string& name) {
  std::ifstream file(std::string(VORN_SOURCE_DIR) + "/protocol/testdata/notes/" + name,
                     std::ios::binary);
  EXPECT_TRUE(file) << name;
  return Blob(std::istreambuf_iterator<char>(file), {});
}

// The defaults are the fixture keys, so a test names only the value it wants to be wrong.
std::expected<SecretBuffer, BlobErrorKind> open(
    const NoteBlobFormat& format, const Blob& blob,
    const std::array<std::uint8_t, 16>& note_id = kNoteId,
    const std::array<std::uint8_t, 32>& items_key = kItemsKey,
    const std::array<std::uint8_t, 16>& items_key_id = kItemsKeyId) {
  return open_note_blob(format, blob, note_id, items_key, items_key_id);
}

// Unlike open, this takes no format: the decoder chooses by the blob's own header, and a failure
// at any stage is just an empty optional.
std::optional<SecretBuffer> note_text(const Blob& blob) {
  return decode_note_text(blob, kNoteId, kItemsKey, kItemsKeyId);
}

// Writes the low `width` bytes of the value, most significant first: 31 in 4 bytes is 00 00 00 1f.
// The blob must already reach offset + width.
void put_be(Blob& blob, std::size_t offset, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) {
    blob[offset + i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
  }
}

TEST(NoteBlob, OpensBothFormatsToTheirBodies) {
  auto note = decode_note(fixture("vo01_note.vrn"), kNoteId, kItemsKey, kItemsKeyId);
  ASSERT_TRUE(note);
  EXPECT_EQ(note->view(), kMarkdown);

  auto empty = decode_note(fixture("vo01_empty.vrn"), kNoteId, kItemsKey, kItemsKeyId);
  ASSERT_TRUE(empty);  // n = 32: an empty note, not a failure
  EXPECT_EQ(empty->size(), 0u);

  // The CRDT blob opens to an Automerge document.
  auto document = decode_crdt_note_blob(fixture("nc05_note.vrn"), kNoteId, kItemsKey, kItemsKeyId);
  ASSERT_TRUE(document);
  ASSERT_GE(document->size(), 4u);
  // 0x85 0x6f are the first two of the four magic bytes that open an Automerge document.
  EXPECT_EQ((*document)[0], 0x85);
  EXPECT_EQ((*document)[1], 0x6f);
}

TEST(NoteBlob, EachDamageFailsAtItsStage) {
  struct Case {
    const char* what;
    std::function<void(Blob&)> damage;
    BlobErrorKind kind;
  };
  // The edits must be wrong for both formats. Flipping the version with 3 turns 1 into 2 and 2
  // into 1, and setting the fourth magic byte to '2' changes "VO01" as well as "NC05". 139 bytes
  // is one short of the header.
  const std::vector<Case> cases = {
      {"139 bytes", [](Blob& b) { b.resize(139); }, BlobErrorKind::Parse},
      {"magic", [](Blob& b) { b[3] = '2'; }, BlobErrorKind::Parse},
      {"version (1 and 2 swapped)", [](Blob& b) { b[4] ^= 3; }, BlobErrorKind::Parse},
      {"reserved byte", [](Blob& b) { b[5] = 1; }, BlobErrorKind::Parse},
      {"sealed-key length 0x0041", [](Blob& b) { b[47] = 0x41; }, BlobErrorKind::Parse},
      {"sealed body under 32",
       [](Blob& b) {
         // The length field and the real size are changed together, so the refusal is about the
         // minimum of 32 and not about a length mismatch.
         put_be(b, 136, 31, 4);
         b.resize(140 + 31);
       },
       BlobErrorKind::Parse},
      {"sealed body over 16 MiB + 32",
       [](Blob& b) {
         // One byte past the largest accepted length, again with field and size in agreement.
         put_be(b, 136, kMaxNoteBodySize + 33, 4);
         b.resize(140 + kMaxNoteBodySize + 33);
       },
       BlobErrorKind::Parse},
      {"one byte extra", [](Blob& b) { b.push_back(0); }, BlobErrorKind::Parse},
      {"one byte missing", [](Blob& b) { b.pop_back(); }, BlobErrorKind::Parse},
      {"another items key id", [](Blob& b) { b[6] ^= 1; }, BlobErrorKind::ItemsKeyIdMismatch},
      {"key nonce", [](Blob& b) { b[22] ^= 1; }, BlobErrorKind::OuterAead},
      {"sealed note key", [](Blob& b) { b[60] ^= 0x10; }, BlobErrorKind::OuterAead},
      {"note key tag", [](Blob& b) { b[111] ^= 0x80; }, BlobErrorKind::OuterAead},
      {"body nonce", [](Blob& b) { b[135] ^= 1; }, BlobErrorKind::InnerAead},
      {"sealed body", [](Blob& b) { b[141] ^= 4; }, BlobErrorKind::InnerAead},
      {"body tag", [](Blob& b) { b.back() ^= 1; }, BlobErrorKind::InnerAead},
  };
  for (const NoteBlobFormat* format : {&kNoteBlobFormat, &kCrdtNoteBlobFormat}) {
    Blob valid = fixture(format == &kNoteBlobFormat ? "vo01_note.vrn" : "nc05_note.vrn");
    // The undamaged blob must open first; otherwise the failures below would prove nothing about
    // the damage.
    ASSERT_TRUE(open(*format, valid));
    for (const auto& c : cases) {
      Blob blob = valid;
      c.damage(blob);
      auto result = open(*format, blob);
      ASSERT_FALSE(result) << c.what;
      EXPECT_EQ(result.error(), c.kind) << c.what << " in " << format->magic[0];
    }
  }
}

TEST(NoteBlob, LargestBodyLengthPassesTheHeaderCheck) {
  // 16 MiB of text plus the tag is a valid length; this one then fails on the key envelope.
  Blob blob = fixture("vo01_note.vrn");
  blob.resize(140);
  // Breaks the sealed note key on purpose: reaching OuterAead shows that the header check accepted
  // the length, and the filler body never has to decrypt.
  blob[48] ^= 1;
  put_be(blob, 136, kMaxNoteBodySize + 32, 4);
  // The added bytes are zeros, and the size has to match the length field or the blob would fail
  // as Parse.
  blob.resize(140 + kMaxNoteBodySize + 32);
  EXPECT_EQ(open(kNoteBlobFormat, blob).error(), BlobErrorKind::OuterAead);
}

TEST(NoteBlob, IsBoundToNoteIdAndItemsKey) {
  const Blob blob = fixture("vo01_note.vrn");
  auto other_note = kNoteId;
  // The note id is not compared on its own; a different one makes the key envelope fail to
  // authenticate.
  other_note[15] ^= 1;
  EXPECT_EQ(open(kNoteBlobFormat, blob, other_note).error(), BlobErrorKind::OuterAead);
  auto other_key = kItemsKey;
  other_key[0] ^= 1;
  EXPECT_EQ(open(kNoteBlobFormat, blob, kNoteId, other_key).error(), BlobErrorKind::OuterAead);
  // A blob that names another items key is refused before any decryption.
  auto other_id = kItemsKeyId;
  other_id[0] ^= 1;
  // The right key is passed here, so the refusal comes from the id comparison alone.
  EXPECT_EQ(open(kNoteBlobFormat, blob, kNoteId, kItemsKey, other_id).error(),
            BlobErrorKind::ItemsKeyIdMismatch);
}

TEST(NoteText, ReadsBothFormatsOfTheSameNote) {
  auto plain = note_text(fixture("vo01_note.vrn"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->view(), kMarkdown);
  EXPECT_EQ(plain->capacity(), plain->size());  // a buffer of exactly the body's length

  auto crdt = note_text(fixture("nc05_note.vrn"));
  ASSERT_TRUE(crdt);
  EXPECT_EQ(crdt->view(), kMarkdown);

  auto empty = note_text(fixture("nc05_empty_text.vrn"));
  ASSERT_TRUE(empty);  // an empty text object is an empty note
  EXPECT_EQ(empty->size(), 0u);
}

TEST(NoteText, DocumentsWithoutATextObjectHaveNoText) {
  for (const char* name : {"nc05_empty_body.vrn", "nc05_no_text_key.vrn", "nc05_plain_string.vrn",
                           "nc05_not_a_document.vrn"}) {
    const Blob blob = fixture(name);
    // Opening must succeed first, which shows that the missing text comes from the document's
    // content and not from decryption. This holds even for a body that is no document at all.
    ASSERT_TRUE(decode_crdt_note_blob(blob, kNoteId, kItemsKey, kItemsKeyId)) << name;
    EXPECT_FALSE(note_text(blob)) << name;
  }
}

TEST(NoteText, OneFormatCannotPassForTheOther) {
  const Blob crdt = fixture("nc05_note.vrn");
  const Blob plain = fixture("vo01_note.vrn");

  // "NC05" with version 1 fails as a CRDT blob and is not retried as a note blob.
  Blob crdt_v1 = crdt;
  // Only the version changes, so the magic still selects the CRDT decoder.
  crdt_v1[4] = 1;
  EXPECT_EQ(open(kCrdtNoteBlobFormat, crdt_v1).error(), BlobErrorKind::Parse);
  EXPECT_FALSE(note_text(crdt_v1));

  // "VO01" with version 2 goes to the note blob decoder, which refuses the version.
  Blob plain_v2 = plain;
  plain_v2[4] = 2;
  EXPECT_EQ(open(kNoteBlobFormat, plain_v2).error(), BlobErrorKind::Parse);
  EXPECT_FALSE(note_text(plain_v2));

  // Relabelled blobs pass the header check and fail on the key envelope: the scheme header
  // of each format is part of the authenticated context.
  Blob crdt_as_plain = crdt;
  std::copy_n("VO01", 4, crdt_as_plain.begin());
  // Magic and version are changed together; with the magic alone, the header check would stop the
  // blob as Parse before the key envelope is tried.
  crdt_as_plain[4] = 1;
  EXPECT_EQ(open(kNoteBlobFormat, crdt_as_plain).error(), BlobErrorKind::OuterAead);
  EXPECT_FALSE(note_text(crdt_as_plain));

  Blob plain_as_crdt = plain;
  std::copy_n("NC05", 4, plain_as_crdt.begin());
  plain_as_crdt[4] = 2;
  EXPECT_EQ(open(kCrdtNoteBlobFormat, plain_as_crdt).error(), BlobErrorKind::OuterAead);
  EXPECT_FALSE(note_text(plain_as_crdt));
}

TEST(NoteText, ShortAndForeignBlobsHaveNoText) {
  // Inputs of 0, 3 and 6 bytes: the first two are shorter than the four-byte magic, so the length
  // has to be checked before the magic is read. The third has a magic of neither format.
  EXPECT_FALSE(note_text({}));
  EXPECT_FALSE(note_text({'N', 'C', '0'}));
  EXPECT_FALSE(note_text({'V', 'O', 'A', '1', 1, 0}));
}

}  // namespace
}  // namespace vorn
