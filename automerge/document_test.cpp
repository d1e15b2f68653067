// SPDX-License-Identifier: Apache-2.0
#include "automerge/document.h"

#include <gcrypt.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace vorn::automerge {
namespace {

namespace fs = std::filesystem;
using ByteVec = std::vector<std::uint8_t>;

// Tests the reader through its public calls, load(), root_value() and text(), on stored files and
// on bytes built or damaged here. The first tests compare results with the expectations kept
// beside the samples. The hostile-input tests then cut, flip, edit or invent chunks, mostly by way
// of read_root_text(), which turns every outcome into a string. Since a damaged chunk would
// otherwise stop at its checksum, helpers recompute checksums after the damage is done. The random
// tests assert no particular result: they pass when the reader returns.
fs::path testdata() { return fs::path(VORN_SOURCE_DIR) / "automerge" / "testdata"; }

// What reading root "text" gives: the text, or a marker for the other outcomes.
std::string read_root_text(std::span<const std::uint8_t> bytes) {
  auto doc = load(bytes);
  if (!doc) return "<load error>";
  auto value = doc->root_value("text");
  if (!value) return "<value error>";
  if (value->kind == ValueKind::Absent) return "<absent>";
  // Any value that is present gets this far, scalars included, so "<not text>" stands for both
  // NotAnObject and NotText.
  auto text = doc->text(value->id);
  if (!text) return "<not text>";
  // Copied out because the view refers to a buffer that is destroyed on return.
  return std::string(text->view());
}

// --- Small chunk builders for hand-made hostile inputs -----------------------------------

void put_uleb(ByteVec& out, std::uint64_t v) {
  // The test comes after the first byte, so 0 still gives one byte, 0x00. For 300 the low seven
  // bits are 0x2c and 2 remains, which gives 0xac 0x02.
  do {
    std::uint8_t b = v & 0x7f;
    v >>= 7;
    if (v != 0) b |= 0x80;
    out.push_back(b);
  } while (v != 0);
}

void sha256(const std::uint8_t* data, std::size_t size, std::uint8_t digest[32]) {
  // libgcrypt wants gcry_check_version called before its other functions; the static runs it once,
  // on the first hash.
  static const bool ready = gcry_check_version(nullptr) != nullptr;
  (void)ready;
  gcry_md_hash_buffer(GCRY_MD_SHA256, digest, data, size);
}

// Wraps chunk contents with magic, a correct checksum, type and length.
ByteVec make_chunk(std::uint8_t type, const ByteVec& contents) {
  // The checksum covers type, length and contents, so these are put together first and hashed as
  // one block. Only the first four digest bytes go into the header.
  ByteVec hashed{type};
  put_uleb(hashed, contents.size());
  hashed.insert(hashed.end(), contents.begin(), contents.end());
  std::uint8_t digest[32];
  sha256(hashed.data(), hashed.size(), digest);
  // Sized once and filled, not inserted into: GCC 12 at -O3 reports a false array-bounds
  // overflow for an insert at the end of a vector made from an initializer list.
  const std::uint8_t header[8] = {0x85,      0x6f,      0x4a,      0x83,
                                  digest[0], digest[1], digest[2], digest[3]};
  ByteVec out(sizeof header + hashed.size());
  std::copy(std::begin(header), std::end(header), out.begin());
  std::copy(hashed.begin(), hashed.end(), out.begin() + sizeof header);
  return out;
}

// Recomputes the checksum of the first chunk of `bytes` in place (when its header parses).
void fix_first_checksum(ByteVec& bytes) {
  // The smallest header is 10 bytes: four of magic, four of checksum, the type and one length
  // byte.
  if (bytes.size() < 10) return;
  std::size_t p = 9;
  std::uint64_t len = 0;
  unsigned shift = 0;
  // At most nine length bytes are read (shifts 0 to 56), which keeps the shift within 64 bits
  // whatever the input.
  while (p < bytes.size() && shift < 63) {
    const std::uint8_t b = bytes[p++];
    len |= static_cast<std::uint64_t>(b & 0x7f) << shift;
    shift += 7;
    if ((b & 0x80) == 0) break;
  }
  // p never exceeds the size, so the subtraction cannot wrap, while p + len could with a huge
  // damaged length. A chunk that claims more than is there is left alone.
  if (len > bytes.size() - p) return;
  std::uint8_t digest[32];
  // Hashes from the type byte at 8 to the end of the contents. With a one-byte length p is 10, so
  // that is 2 + len bytes.
  sha256(bytes.data() + 8, p - 8 + len, digest);
  std::copy(digest, digest + 4, bytes.begin() + 4);
}

// --- Documents made by @automerge/automerge ----------------------------------------------

TEST(AutomergeDocument, ReadsWhatAutomergeReads) {
  // Each NAME.automerge has NAME.txt (the text Automerge reads under root "text") or
  // NAME.result ("absent" or "not-text"). Made by tools/make_automerge_testdata.mjs.
  int checked = 0;
  for (const auto& entry : fs::directory_iterator(testdata() / "docs")) {
    // The expectation files lie in the same directory and are passed over here.
    if (entry.path().extension() != ".automerge") continue;
    const ByteVec bytes = test::slurp_bytes(entry.path());
    fs::path txt = entry.path(), result = entry.path();
    txt.replace_extension(".txt");
    result.replace_extension(".result");
    std::string expected;
    if (fs::exists(txt)) {
      expected = test::slurp(txt);
    } else {
      const std::string r = test::slurp(result);
      expected = r.starts_with("absent") ? "<absent>" : "<not text>";
    }
    EXPECT_EQ(read_root_text(bytes), expected) << entry.path().filename();
    ++checked;
  }
  // Without this, a directory with no samples would pass.
  EXPECT_GT(checked, 0);
}

// Ids compare by counter and then by the actor's id bytes, so the winner must not depend on the
// order in which the operations are stored.
TEST(AutomergeDocument, ConflictGoesToTheGreatestOperationId) {
  auto doc = load(test::slurp_bytes(testdata() / "docs" / "conflict_on_root_text.automerge"));
  ASSERT_TRUE(doc);
  auto other = doc->root_value("other");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->kind, ValueKind::Int);
  EXPECT_EQ(other->int_value, 1);
  EXPECT_EQ(
      read_root_text(test::slurp_bytes(testdata() / "docs" / "conflict_on_root_text.automerge")),
      "from actor fb");
}

TEST(AutomergeDocument, ScalarAndObjectValues) {
  {
    auto doc = load(test::slurp_bytes(testdata() / "docs" / "text_as_plain_string.automerge"));
    ASSERT_TRUE(doc);
    auto v = doc->root_value("text");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->kind, ValueKind::String);
    EXPECT_EQ(v->string.view(), "plain");
    // A scalar's id is that of the operation that set it, which created no object; hence
    // NotAnObject and not NotText.
    auto t = doc->text(v->id);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().kind, AutomergeErrorKind::NotAnObject);
  }
  {
    auto doc = load(test::slurp_bytes(testdata() / "docs" / "no_text_key.automerge"));
    ASSERT_TRUE(doc);
    auto n = doc->root_value("n");
    ASSERT_TRUE(n);
    EXPECT_EQ(n->kind, ValueKind::Counter);
    EXPECT_EQ(n->int_value, 3);
    // Strings set through the JavaScript API are text objects.
    auto title = doc->root_value("title");
    ASSERT_TRUE(title);
    ASSERT_EQ(title->kind, ValueKind::Object);
    EXPECT_EQ(title->object_type, ObjectType::Text);
    auto title_text = doc->text(title->id);
    ASSERT_TRUE(title_text);
    EXPECT_EQ(title_text->view(), "no text here");
    EXPECT_EQ(doc->root_value("text")->kind, ValueKind::Absent);
    // The root is an object, but a map, so this is the NotText case.
    auto root = doc->text(ObjectId::root());
    ASSERT_FALSE(root);
    EXPECT_EQ(root.error().kind, AutomergeErrorKind::NotText);
  }
  {
    auto doc = load(test::slurp_bytes(testdata() / "docs" / "marks.automerge"));
    ASSERT_TRUE(doc);
    auto v = doc->root_value("text");
    ASSERT_TRUE(v);
    // Only the type is checked here; ReadsWhatAutomergeReads compares the reading of this same
    // file.
    EXPECT_EQ(v->kind, ValueKind::Object);
    EXPECT_EQ(v->object_type, ObjectType::Text);
  }
}

// With no bytes the chunk loop never runs, and the load finishes with an empty operation set
// instead of reporting Truncated.
TEST(AutomergeDocument, EmptyInputIsAnEmptyDocument) {
  auto doc = load(std::span<const std::uint8_t>{});
  ASSERT_TRUE(doc);
  auto v = doc->root_value("text");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->kind, ValueKind::Absent);
}

// --- The reference implementation's fixtures ---------------------------------------------

TEST(AutomergeDocument, ReferenceFixtures) {
  // A file and whether load() must accept it. For the refused ones the error kind is not compared.
  struct Case {
    const char* file;
    bool loads;
  };
  const Case cases[] = {
      {"fixtures__64bit_obj_id_change.automerge", false},
      {"fixtures__64bit_obj_id_doc.automerge", false},
      {"fixtures__broken_zero_width_mark.automerge", false},
      {"fixtures__counter_value_has_incorrect_meta.automerge", false},
      {"fixtures__counter_value_is_ok.automerge", true},
      {"fixtures__counter_value_is_overlong.automerge", false},
      {"fixtures__two_change_chunks.automerge", true},
      {"fixtures__two_change_chunks_compressed.automerge", true},
      {"fixtures__two_change_chunks_out_of_order.automerge", true},
      {"fuzz-crashers__action-is-48.automerge", false},
      {"fuzz-crashers__crash-da39a3ee5e6b4b0d3255bfef95601890afd80709", false},
      {"fuzz-crashers__incorrect_max_op.automerge", false},
      {"fuzz-crashers__invalid_deflate_stream.automerge", false},
      {"fuzz-crashers__missing_actor.automerge", false},
      {"fuzz-crashers__overflow_in_length.automerge", false},
      {"fuzz-crashers__too_many_deps.automerge", false},
      {"fuzz-crashers__too_many_ops.automerge", false},
  };
  for (const Case& c : cases) {
    const ByteVec bytes = test::slurp_bytes(testdata() / "fixtures" / c.file);
    // Empty input loads as an empty document, so a file read as nothing has to be caught before
    // its result is judged.
    ASSERT_FALSE(bytes.empty()) << c.file;
    auto doc = load(bytes);
    EXPECT_EQ(doc.has_value(), c.loads) << c.file;
    if (!doc) continue;
    auto a = doc->root_value("a");
    ASSERT_TRUE(a) << c.file;
    // The file name decides which contents to expect from the files that load.
    if (std::string_view(c.file).find("counter") != std::string_view::npos) {
      EXPECT_EQ(a->kind, ValueKind::Counter);
      EXPECT_EQ(a->int_value, 2000);
    } else {
      // {"a": {"a": "b"}}: a map, which is no text.
      EXPECT_EQ(a->kind, ValueKind::Object);
      EXPECT_EQ(a->object_type, ObjectType::Map);
      auto t = doc->text(a->id);
      ASSERT_FALSE(t);
      EXPECT_EQ(t.error().kind, AutomergeErrorKind::NotText);
    }
    EXPECT_EQ(doc->root_value("text")->kind, ValueKind::Absent);
  }
}

// --- Hostile inputs ------------------------------------------------------------------------

std::vector<ByteVec> all_samples() {
  std::vector<ByteVec> samples;
  // Leaves out known companion extensions instead of asking for .automerge, because one of the
  // fixtures has no extension at all.
  for (const char* dir : {"docs", "fixtures"})
    for (const auto& entry : fs::directory_iterator(testdata() / dir))
      if (entry.path().extension() != ".txt" && entry.path().extension() != ".result" &&
          entry.path().extension() != ".md")
        samples.push_back(test::slurp_bytes(entry.path()));
  return samples;
}

TEST(AutomergeHostileInput, EveryTruncationFailsCleanly) {
  for (const ByteVec& sample : all_samples()) {
    // Starts at 1, since empty input has its own test, and stops one byte short of the whole file.
    for (std::size_t n = 1; n < sample.size(); ++n) {
      const std::span<const std::uint8_t> prefix(sample.data(), n);
      auto doc = load(prefix);
      if (doc) (void)read_root_text(prefix);  // a prefix that ends on a chunk boundary loads
    }
  }
}

TEST(AutomergeHostileInput, BitFlipsWithAndWithoutValidChecksums) {
  // The seed is fixed, so the generator gives the same sequence on every run.
  std::mt19937 rng(5);
  for (const ByteVec& sample : all_samples()) {
    for (std::size_t i = 0; i < sample.size(); ++i) {
      // A fresh copy for each position keeps the damage to a single bit: every byte is hit once,
      // in one randomly chosen bit.
      ByteVec mutated = sample;
      mutated[i] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
      (void)read_root_text(mutated);
      // With the checksum made valid again, the damage reaches the decoders.
      fix_first_checksum(mutated);
      (void)read_root_text(mutated);
    }
  }
}

// Recomputes the checksum of every chunk whose header still parses.
void fix_all_checksums(ByteVec& bytes) {
  std::size_t offset = 0;
  // Nine fixed bytes and at least one length byte must remain. Each pass moves offset on by 10 or
  // more, so the loop ends.
  while (offset + 10 <= bytes.size()) {
    std::size_t p = offset + 9;
    std::uint64_t len = 0;
    unsigned shift = 0;
    while (p < bytes.size() && shift < 63) {
      const std::uint8_t b = bytes[p++];
      len |= static_cast<std::uint64_t>(b & 0x7f) << shift;
      shift += 7;
      if ((b & 0x80) == 0) break;
    }
    // The next chunk cannot be located past a bad length, so the rest stays as it is; chunks
    // already handled keep their new checksums.
    if (len > bytes.size() - p) return;
    if (bytes[offset + 8] != 2) {  // a compressed chunk's checksum covers the inflated change
      std::uint8_t digest[32];
      sha256(bytes.data() + offset + 8, p - offset - 8 + len, digest);
      std::copy(digest, digest + 4, bytes.begin() + static_cast<std::ptrdiff_t>(offset + 4));
    }
    // For a chunk at 0 with a one-byte length of 14, p is 10 and the next chunk starts at 24.
    offset = p + static_cast<std::size_t>(len);
  }
}

TEST(AutomergeHostileInput, StructuredMutationsWithValidChecksums) {
  // Byte changes, insertions, deletions and copied runs, with every checksum made valid again
  // so that the damage reaches the column decoders and the operation set.
  const std::vector<ByteVec> samples = all_samples();
  std::mt19937_64 rng(17);
  static constexpr std::uint8_t kInteresting[] = {0x00, 0x01, 0x7f, 0x80, 0xff, 0x40, 0x7e};
  for (int round = 0; round < 4000; ++round) {
    ByteVec b = samples[rng() % samples.size()];
    const int edits = 1 + static_cast<int>(rng() % 4);
    // Deletions can empty the buffer, and the modulo by b.size() below would then divide by zero.
    for (int k = 0; k < edits && !b.empty(); ++k) {
      const std::size_t pos = rng() % b.size();
      switch (rng() % 5) {
        case 0:
          b[pos] = static_cast<std::uint8_t>(rng());
          break;
        case 1:
          // sizeof serves as the element count because each element is one byte.
          b[pos] = kInteresting[rng() % sizeof kInteresting];
          break;
        case 2:
          // Later bytes move up by one while the stored length stays, so an insertion inside the
          // contents also shifts where the following chunk is looked for.
          b.insert(b.begin() + static_cast<std::ptrdiff_t>(pos), static_cast<std::uint8_t>(rng()));
          break;
        case 3:
          b.erase(b.begin() + static_cast<std::ptrdiff_t>(pos));
          break;
        default: {
          const std::size_t from = rng() % b.size();
          // Copies up to 15 bytes going forward, so overlapping ranges repeat: from 4 to 5 with n
          // = 3, bytes 5, 6 and 7 all become byte 4.
          for (std::size_t j = 0, n = rng() % 16;
               j < n && from + j < b.size() && pos + j < b.size(); ++j)
            b[pos + j] = b[from + j];
        }
      }
    }
    // Must follow the last edit, or the new checksums would be stale again.
    fix_all_checksums(b);
    (void)read_root_text(b);
  }
}

TEST(AutomergeHostileInput, RandomBytesAfterAValidHeader) {
  std::mt19937 rng(11);
  for (int round = 0; round < 3000; ++round) {
    ByteVec contents(rng() % 200);
    // At least about a quarter of the bytes are 0 to 3, so that small counts and lengths turn up
    // often and parsing gets beyond the first fields.
    for (auto& b : contents) b = static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() % 4 : rng());
    const ByteVec chunk = make_chunk(static_cast<std::uint8_t>(rng() % 3), contents);
    (void)read_root_text(chunk);
  }
}

TEST(AutomergeHostileInput, OperationCountIsCapped) {
  // A document chunk whose action column claims 2^30 operations in four bytes.
  ByteVec contents = {0x01, 0x01, 0x01,   // one actor, id 0x01
                      0x00,               // no heads
                      0x00,               // no change columns
                      0x01, 0x42, 0x06};  // one op column: action, 6 bytes
  // The four 0x80 bytes add nothing but move the shift to 28, and 0x04 << 28 is 2^30. The column
  // has 6 bytes, so the item limit is 4 * 6 + 65,536 = 65,560. The count is refused before any row
  // is read; the first row, having no operation id, would give BadOps instead.
  contents.insert(contents.end(), {0x80, 0x80, 0x80, 0x80, 0x04, 0x01});  // run of 2^30 x 1
  auto doc = load(make_chunk(0, contents));
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().kind, AutomergeErrorKind::TooLarge);
}

TEST(AutomergeHostileInput, DecompressionIsCapped) {
  // A compressed change chunk inflating to 80 MiB of zeros (past the cap for a small input).
  const ByteVec zeros(80u << 20, 0);
  uLongf bound = compressBound(static_cast<uLong>(zeros.size()));
  ByteVec deflated(bound);
  z_stream z{};
  // Negative window bits make zlib write a bare DEFLATE stream, without its own header and
  // trailer.
  ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  z.next_in = const_cast<Bytef*>(zeros.data());
  z.avail_in = static_cast<uInt>(zeros.size());
  z.next_out = deflated.data();
  z.avail_out = static_cast<uInt>(deflated.size());
  // A single Z_FINISH call returns Z_STREAM_END only if the output buffer takes the whole stream.
  ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  deflated.resize(z.total_out);
  deflateEnd(&z);
  // The checksum can stay zero: it covers the inflated change, so inflation hits the cap before
  // there is anything to compare.
  ByteVec chunk = {0x85, 0x6f, 0x4a, 0x83, 0, 0, 0, 0, 0x02};
  put_uleb(chunk, deflated.size());
  chunk.insert(chunk.end(), deflated.begin(), deflated.end());
  auto doc = load(chunk);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().kind, AutomergeErrorKind::TooLarge);
}

TEST(AutomergeHostileInput, ChecksumAndMagicAreChecked) {
  ByteVec bytes = test::slurp_bytes(testdata() / "docs" / "empty_text.automerge");
  // The untouched file must load, so that the failures below come from the edits alone.
  ASSERT_TRUE(load(bytes));
  // Bytes 4 to 7 hold the checksum.
  bytes[5] ^= 1;
  auto bad_checksum = load(bytes);
  ASSERT_FALSE(bad_checksum);
  EXPECT_EQ(bad_checksum.error().kind, AutomergeErrorKind::BadChecksum);
  // The checksum is still wrong at this point, so getting BadMagic also shows that the magic is
  // checked first.
  bytes[0] = 0x84;
  auto bad_magic = load(bytes);
  ASSERT_FALSE(bad_magic);
  EXPECT_EQ(bad_magic.error().kind, AutomergeErrorKind::BadMagic);
}

TEST(AutomergeHostileInput, ChangeWithMissingDependencyIsRejected) {
  // The second change of a history, alone: its dependency is nowhere.
  const ByteVec all =
      test::slurp_bytes(testdata() / "docs" / "changes_reversed_compressed.automerge");
  // The file holds the changes newest first; take the first chunk only.
  std::size_t p = 9, len = 0;
  unsigned shift = 0;
  for (;;) {
    const std::uint8_t b = all[p++];
    len |= static_cast<std::size_t>(b & 0x7f) << shift;
    shift += 7;
    if ((b & 0x80) == 0) break;
  }
  // p is now just past the length field, so p + len is the end of the first chunk.
  const ByteVec newest(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(p + len));
  auto doc = load(newest);
  ASSERT_FALSE(doc);
  // The load holds no document chunk, which would have let the unknown dependency through, and no
  // other change to supply it.
  EXPECT_EQ(doc.error().kind, AutomergeErrorKind::MissingDependencies);
}

}  // namespace
}  // namespace vorn::automerge
