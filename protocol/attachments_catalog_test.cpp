// SPDX-License-Identifier: Apache-2.0
// The attachments catalog: blobs from the independent generator, and the dialect as a table
// of texts.

#include "protocol/attachments_catalog.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "protocol/kdf.h"
#include "tests/support/aead_seal.h"
#include "tests/support/attachment_fixtures.h"

namespace vorn {
namespace {

using Blob = std::vector<std::uint8_t>;
using test::kFixtureVaultId;

// Exercises the catalog code at two levels. The blob tests start from generated fixture files,
// change bytes or lengths, and open them with a key derived from the fixture vault, checking both
// the exact error and the empty catalog that callers see. One test seals its own text to show a
// parse failure behind a valid envelope. The dialect tests go straight to the text parser with
// literal strings, so their failures cannot come from the header or the encryption.
SecretBuffer catalog_key() {
  return vault_subkey(test::fixture_keys(), VaultSubkey::AttachmentsCatalogKey);
}

Blob fixture(const std::string& name) {
  return test::read_fixture_file(test::attachment_fixture_dir() + "/" + name);
}

// The temporary key buffer lives until the end of the full expression, so its span stays valid
// throughout the call, and the returned catalog holds its own strings.
std::expected<AttachmentsCatalog, CatalogError> open(const Blob& blob) {
  return open_attachments_catalog(blob, catalog_key().span(), kFixtureVaultId);
}

// Writes the most significant byte first, to match the length field at offset 30: 16 MiB + 33 is
// 0x01000021 and is stored as 01 00 00 21. The four bytes must already exist, since the blob is
// not grown.
void put_be32(Blob& blob, std::size_t offset, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i)
    blob[offset + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

TEST(AttachmentsCatalog, BothGenerationsOpenToTheGeneratorsEntries) {
  for (const char* name : {"vault.attachments", "vault_voc1.attachments"}) {
    const auto catalog = open(fixture(name));
    ASSERT_TRUE(catalog) << name;
    std::vector<std::string> ids;
    for (const auto& [id, entry] : *catalog) ids.push_back(id);
    // Bytewise order of the ids.
    EXPECT_EQ(ids, (std::vector<std::string>{
                       "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
                       std::string(64, 'a'), std::string(64, 'b'), std::string(64, 'c'),
                       std::string(64, 'd')}))
        << name;
    for (const auto& a : test::fixture_attachments()) {
      const auto& entry = catalog->at(a.id);
      EXPECT_EQ(entry.filename, a.filename);
      EXPECT_EQ(entry.content_type, a.content_type);
      EXPECT_EQ(entry.size, a.content.size());
      EXPECT_EQ(entry.created_at, 1700000000u);
    }
    // Entry "d" sets optional fields that "a" leaves out, which separates values that were read
    // from the defaults: an absent folder is nullopt, an absent version 0.
    const auto& extras = catalog->at(std::string(64, 'd'));
    EXPECT_EQ(extras.folder, "Trips");
    EXPECT_TRUE(extras.chat_scope);
    EXPECT_EQ(extras.version, 3u);
    EXPECT_EQ(extras.updated_at, 1700000500u);
    EXPECT_EQ(extras.deleted_at, std::nullopt);
    const auto& plain = catalog->at(std::string(64, 'a'));
    EXPECT_EQ(plain.folder, std::nullopt);
    EXPECT_FALSE(plain.chat_scope);
    EXPECT_EQ(plain.version, 0u);
  }
}

// Each case changes a new copy of one valid blob, so its error comes from that change alone and
// shows which check caught it.
TEST(AttachmentsCatalog, EachDamageIsTheEmptyCatalogForItsReason) {
  struct Case {
    const char* what;
    std::function<void(Blob&)> damage;
    std::optional<CatalogError> error;  // absent: still opens
  };
  // The two TooShort cases stop at different checks: 3 bytes before the magic is read, 33 after it
  // is known. Bytes 4 and 5 are not part of the associated data, so the explicit comparisons are
  // what reject a changed version or reserved byte. The relabelled blob passes the header, but
  // "VOC1" selects the other scheme, whose associated data does not match the tag.
  const std::vector<Case> cases = {
      {"3 bytes", [](Blob& b) { b.resize(3); }, CatalogError::TooShort},
      {"foreign magic", [](Blob& b) { b[3] = '2'; }, CatalogError::WrongMagic},
      {"33 bytes", [](Blob& b) { b.resize(33); }, CatalogError::TooShort},
      {"version 2", [](Blob& b) { b[4] = 2; }, CatalogError::WrongVersion},
      {"reserved byte", [](Blob& b) { b[5] = 1; }, CatalogError::ReservedByteSet},
      {"length over 16 MiB + 32", [](Blob& b) { put_be32(b, 30, kMaxCatalogTextSize + 33); },
       CatalogError::LengthTooLarge},
      {"one byte short", [](Blob& b) { b.pop_back(); }, CatalogError::Truncated},
      {"bytes appended",
       [](Blob& b) {
         // These bytes lie after the 34 + n that the header announces, so they are never passed to
         // decryption.
         b.insert(b.end(), {0, 1, 2});
       },
       std::nullopt},
      {"nonce", [](Blob& b) { b[6] ^= 1; }, CatalogError::Aead},
      {"sealed text", [](Blob& b) { b[40] ^= 1; }, CatalogError::Aead},
      {"relabelled VOC1", [](Blob& b) { b[3] = '1'; }, CatalogError::Aead},
  };
  const Blob valid = fixture("vault.attachments");
  for (const auto& c : cases) {
    Blob blob = valid;
    c.damage(blob);
    const auto result = open(blob);
    if (c.error) {
      ASSERT_FALSE(result) << c.what;
      EXPECT_EQ(result.error(), *c.error) << c.what;
      EXPECT_TRUE(read_attachments_catalog(std::span<const std::uint8_t>(blob),
                                           catalog_key().span(), kFixtureVaultId)
                      .empty())
          << c.what;
    } else {
      ASSERT_TRUE(result) << c.what;
      EXPECT_EQ(result->size(), 5u) << c.what;
    }
  }
}

TEST(AttachmentsCatalog, IsBoundToTheVaultAndTheCatalogKey) {
  const Blob blob = fixture("vault.attachments");
  auto other_vault = kFixtureVaultId;
  // The vault id goes into the associated data, not into the header, so one flipped bit shows up
  // as a failed open and not as a mismatch of its own.
  other_vault[0] ^= 1;
  EXPECT_EQ(open_attachments_catalog(blob, catalog_key().span(), other_vault).error(),
            CatalogError::Aead);
  // The prefs key is not the catalog key.
  const SecretBuffer prefs_key = vault_subkey(test::fixture_keys(), VaultSubkey::PrefsKey);
  EXPECT_EQ(open_attachments_catalog(blob, prefs_key.span(), kFixtureVaultId).error(),
            CatalogError::Aead);
}

TEST(AttachmentsCatalog, AnAbsentFileIsEmptyWithoutDecoding) {
  EXPECT_TRUE(
      read_attachments_catalog(std::nullopt, catalog_key().span(), kFixtureVaultId).empty());
  // The same key and vault id open the real file, so the empty result above is due to the absent
  // file.
  const Blob blob = fixture("vault.attachments");
  EXPECT_EQ(read_attachments_catalog(std::span<const std::uint8_t>(blob), catalog_key().span(),
                                     kFixtureVaultId)
                .size(),
            5u);
}

// A well-formed text that fails to parse still leaves only the empty catalog.
TEST(AttachmentsCatalog, ASealedMalformedTextIsTheEmptyCatalog) {
  // The size "00" has a leading zero, which the dialect refuses; the rest of the text is valid and
  // so is the seal around it.
  const std::string text = R"({"x":{"content_type":"a","filename":"b","size":00,"created_at":1}})";
  const auto ad = labelled_ad(Scheme::V0_2, "attachments-catalog", kFixtureVaultId);
  const std::array<std::uint8_t, 24> nonce{7};
  const SecretBuffer key = catalog_key();
  const auto sealed = test::aead_seal(
      key.span(), nonce, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
      *ad);
  // Six header bytes and the 24-byte nonce reach offset 30; the resize to 34 adds room for the
  // length, which put_be32 then fills with the sealed size.
  Blob blob = {'V', 'O', 'C', '5', 1, 0};
  blob.insert(blob.end(), nonce.begin(), nonce.end());
  blob.resize(34);
  put_be32(blob, 30, static_cast<std::uint32_t>(sealed.size()));
  blob.insert(blob.end(), sealed.begin(), sealed.end());
  EXPECT_EQ(open(blob).error(), CatalogError::Malformed);
  // The same blob with "size":0 opens, so only the text was at fault.
  const std::string good = R"({"x":{"content_type":"a","filename":"b","size":0,"created_at":1}})";
  const auto good_sealed = test::aead_seal(
      key.span(), nonce, std::span(reinterpret_cast<const std::uint8_t*>(good.data()), good.size()),
      *ad);
  // The header and nonce are reused, but the length must be written again: this text is one
  // character shorter, and the old length would give Truncated.
  Blob good_blob(blob.begin(), blob.begin() + 34);
  put_be32(good_blob, 30, static_cast<std::uint32_t>(good_sealed.size()));
  good_blob.insert(good_blob.end(), good_sealed.begin(), good_sealed.end());
  ASSERT_TRUE(open(good_blob));
}

// --- The dialect ---------------------------------------------------------------------------

const std::string kEntry =
    R"("content_type":"image/png","filename":"p.png","size":3,"created_at":5)";

// Fields appended to kEntry follow a complete entry, so a rejected case fails because of the
// addition and not for want of a required field.
std::string catalog_with(const std::string& fields) { return R"({"x":{)" + fields + "}}"; }

// An entry count of 0 is a success, unlike an absent count: "{}" parses to an empty map, while "{
// }" is an error.
struct DialectCase {
  std::string text;
  std::optional<std::size_t> entries;  // absent: the text is rejected
};

TEST(CatalogDialect, Table) {
  const std::vector<DialectCase> cases = {
      {"{}", 0},
      {catalog_with(kEntry), 1},
      {R"({"x":{)" + kEntry + R"(},"y":{)" + kEntry + "}}", 2},
      // No whitespace anywhere.
      {"{ }", std::nullopt},
      {" {}", std::nullopt},
      {"{}\n", std::nullopt},
      {R"({"x": {)" + kEntry + "}}", std::nullopt},
      {R"({"x":{)" + kEntry + " }}", std::nullopt},
      {catalog_with(R"("content_type" :"image/png","filename":"p.png","size":3,"created_at":5)"),
       std::nullopt},
      {catalog_with(R"("content_type":"image/png", "filename":"p.png","size":3,"created_at":5)"),
       std::nullopt},
      {"{\n  \"x\": {\n    " + kEntry + "\n  }\n}", std::nullopt},
      // Integers.
      {catalog_with(kEntry + R"(,"size":0)"), 1},
      {catalog_with(kEntry + R"(,"size":18446744073709551615)"), 1},
      {catalog_with(kEntry + R"(,"size":00)"), std::nullopt},
      {catalog_with(kEntry + R"(,"size":03)"), std::nullopt},
      {catalog_with(kEntry + R"(,"size":-1)"), std::nullopt},
      {catalog_with(kEntry + R"(,"size":1.5)"), std::nullopt},
      {catalog_with(kEntry + R"(,"size":1e3)"), std::nullopt},
      {catalog_with(kEntry + R"(,"size":100000000000000000000)"), std::nullopt},  // 21 digits
      {catalog_with(kEntry + R"(,"size":18446744073709551616)"), std::nullopt},
      {catalog_with(kEntry + R"(,"size":"3")"), std::nullopt},
      {catalog_with(kEntry + R"(,"updated_at":true)"), std::nullopt},
      {catalog_with(kEntry + R"(,"version":null)"), std::nullopt},
      // Strings.
      {catalog_with(kEntry + R"(,"filename":"\ud83d")"), std::nullopt},        // lone surrogate
      {catalog_with(kEntry + R"(,"filename":"\ud83d\ude00")"), std::nullopt},  // even paired
      {catalog_with(kEntry + ",\"filename\":\"\xf0\x9f\x98\x80.png\""), 1},    // raw UTF-8
      {catalog_with(kEntry + ",\"filename\":\"\xff.png\""), std::nullopt},     // not UTF-8
      {catalog_with(kEntry + R"(,"filename":"a\x")"), std::nullopt},
      {catalog_with(kEntry + R"(,"filename":"tab\tand\u00e9")"), 1},
      {catalog_with(kEntry + R"(,"content_type":7)"), std::nullopt},
      {catalog_with(kEntry + R"(,"filename":null)"), std::nullopt},
      // Required fields, empty entries.
      {R"({"x":{}})", std::nullopt},
      {catalog_with(R"("content_type":"image/png","filename":"p.png","created_at":5)"),
       std::nullopt},
      {catalog_with(R"("filename":"p.png","size":3,"created_at":5)"), std::nullopt},
      {catalog_with(R"("content_type":"image/png","size":3,"created_at":5)"), std::nullopt},
      {catalog_with(R"("content_type":"image/png","filename":"p.png","size":3)"), std::nullopt},
      {R"({"x":{)" + kEntry + R"(},"y":{"content_type":"a","filename":"b","created_at":5}})",
       std::nullopt},
      // Skipped and loosely typed values.
      {catalog_with(kEntry + R"(,"folder":null)"), 1},
      {catalog_with(kEntry + R"(,"folder":[1,{"a":[]}],"scope":{})"), 1},
      {catalog_with(kEntry + R"(,"tags":["a",{"k":[true,false,null,0]}],"n":{})"), 1},
      {catalog_with(kEntry + R"(,"tags":[1,])"), std::nullopt},
      {catalog_with(kEntry + R"(,"ratio":0.5)"), std::nullopt},
      {catalog_with(kEntry + R"(,"flag":True)"), std::nullopt},
      {catalog_with(kEntry + R"(,"deep":)" + std::string(65, '[') + std::string(65, ']')),
       std::nullopt},
      {catalog_with(kEntry + R"(,"deep":)" + std::string(64, '[') + std::string(64, ']')), 1},
      // Structure.
      {"", std::nullopt},
      {"{", std::nullopt},
      {"[]", std::nullopt},
      {catalog_with(kEntry) + "}", std::nullopt},
      {catalog_with(kEntry) + "{}", std::nullopt},
      {R"({"x":{)" + kEntry + "},}", std::nullopt},
      {R"({"x":{)" + kEntry + ",}}", std::nullopt},
      {R"({x:{)" + kEntry + "}}", std::nullopt},
      {R"({"x":[]})", std::nullopt},
      {R"({"x":1})", std::nullopt},
      {"{}}", std::nullopt},
      // A repeated id is one entry.
      {R"({"x":{)" + kEntry + R"(},"x":{)" + kEntry + "}}", 1},
  };
  for (const auto& c : cases) {
    const auto catalog = parse_catalog_text(c.text);
    if (c.entries) {
      ASSERT_TRUE(catalog) << c.text;
      EXPECT_EQ(catalog->size(), *c.entries) << c.text;
    } else {
      ASSERT_FALSE(catalog) << c.text;
      EXPECT_EQ(catalog.error(), CatalogError::Malformed) << c.text;
    }
  }
}

// In the text, x comes twice with y between. Its second entry starts from the defaults and its
// "scope":1 is skipped, so the chat flag of the first x is gone. In y, size goes from 3 to 9.
TEST(CatalogDialect, LaterValuesReplaceEarlierOnes) {
  const auto catalog = parse_catalog_text(
      R"({"x":{)" + kEntry + R"(,"folder":"Old","scope":"chat"},"y":{)" + kEntry +
      R"(,"size":9,"folder":"Kept","folder":7,"scope":"chat","scope":"Chat"},)" + R"("x":{)" +
      kEntry + R"(,"filename":"second.png","filename":"third.png","scope":1}})");
  ASSERT_TRUE(catalog);
  const auto& x = catalog->at("x");  // the later entry, whole: nothing of the first survives
  EXPECT_EQ(x.filename, "third.png");
  EXPECT_EQ(x.folder, std::nullopt);
  EXPECT_FALSE(x.chat_scope);
  const auto& y = catalog->at("y");
  EXPECT_EQ(y.size, 9u);
  EXPECT_EQ(y.folder, "Kept");  // a non-string folder is skipped and leaves the field
  EXPECT_FALSE(y.chat_scope);   // "Chat" is not "chat", and clears the earlier flag
}

TEST(CatalogDialect, AnyStringIsAnId) {
  const auto catalog =
      parse_catalog_text(R"({"b":{)" + kEntry + R"(},"":{)" + kEntry + R"(},"ab":{)" + kEntry +
                         R"(},"a\u00e9":{)" + kEntry + "}}");
  ASSERT_TRUE(catalog);
  std::vector<std::string> ids;
  for (const auto& [id, entry] : *catalog) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"", "ab", "a\xc3\xa9", "b"}));
}

}  // namespace
}  // namespace vorn
