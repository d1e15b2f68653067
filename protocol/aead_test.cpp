// SPDX-License-Identifier: Apache-2.0
#include "protocol/aead.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/hex.h"
#include "tests/support/oracle.h"
#include "tests/support/node_tool.h"
#include "tests/support/aead_seal.h"

namespace vorn {
namespace {

using test::hex;
using test::unhex;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// The XChaCha20-Poly1305 test vector of the IETF XChaCha draft (section A.3.1).
struct XChaChaVector {
  std::vector<std::uint8_t> key =
      unhex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  std::vector<std::uint8_t> nonce = unhex("404142434445464748494a4b4c4d4e4f5051525354555657");
  std::vector<std::uint8_t> ad = unhex("50515253c0c1c2c3c4c5c6c7");
  std::vector<std::uint8_t> plaintext = bytes_of(
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
      "sunscreen would be it.");
  std::vector<std::uint8_t> ciphertext = unhex(
      "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda"
      "7e39"
      "ae64c6708c54c216cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3"
      "fff9"
      "21f9664c97637da9768812f615c68b13b52e");
  std::vector<std::uint8_t> poly_tag = unhex("c0875924c1c7987947deafd8780acf49");

  // The published ciphertext with its Poly1305 tag turned into the commitment.
  std::vector<std::uint8_t> sealed() const {
    std::vector<std::uint8_t> out = ciphertext;
    const auto tag = test::commitment_for(key, nonce, ad, poly_tag);
    out.insert(out.end(), tag.begin(), tag.end());
    return out;
  }
};

// Draft section 2.2.1.
TEST(Aead, HChaCha20TestVector) {
  const auto key = unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  const auto input = unhex("000000090000004a0000000031415927");
  EXPECT_EQ(hex(hchacha20(std::span<const std::uint8_t, 32>(key.data(), 32),
                          std::span<const std::uint8_t, 16>(input.data(), 16))
                    .span()),
            "82413b4227b27bfed30e42508a877d73a0f9e4d58a74a853c12ec41326d3ecdc");
}

// Opening the draft's vector checks HChaCha20, the ChaCha20 counter, the Poly1305 tag (the
// commitment is only right when ours equals the published one) and the commitment layout.
TEST(Aead, OpensTheXChaChaVectorWithCommitment) {
  const XChaChaVector v;
  const auto plaintext = aead_open(v.key, v.nonce, v.sealed(), v.ad);
  ASSERT_TRUE(plaintext.has_value());
  EXPECT_EQ(hex(plaintext->span()), hex(v.plaintext));
  EXPECT_EQ(hex(test::aead_seal(v.key, v.nonce, v.plaintext, v.ad)), hex(v.sealed()));
}

// Any single changed byte of key, nonce, associated data, ciphertext or tag: no plaintext.
TEST(Aead, EveryFlippedByteFails) {
  const XChaChaVector v;
  const auto sealed = v.sealed();
  const std::size_t ciphertext_size = v.ciphertext.size();
  for (const char* name : {"key", "nonce", "ad", "ciphertext", "tag"}) {
    const std::string_view which(name);
    const std::size_t count = which == "key"          ? v.key.size()
                              : which == "nonce"      ? v.nonce.size()
                              : which == "ad"         ? v.ad.size()
                              : which == "ciphertext" ? ciphertext_size
                                                      : sealed.size() - ciphertext_size;
    for (std::size_t i = 0; i < count; ++i) {
      auto key = v.key, nonce = v.nonce, ad = v.ad, s = sealed;
      std::uint8_t& byte = which == "key"          ? key[i]
                           : which == "nonce"      ? nonce[i]
                           : which == "ad"         ? ad[i]
                           : which == "ciphertext" ? s[i]
                                                   : s[ciphertext_size + i];
      byte ^= 0x01;
      EXPECT_FALSE(aead_open(key, nonce, s, ad).has_value()) << name << " byte " << i;
    }
  }
}

TEST(Aead, BoundaryLengths) {
  const XChaChaVector v;
  // Exactly a tag: the empty plaintext.
  const auto empty = test::aead_seal(v.key, v.nonce, {}, v.ad);
  ASSERT_EQ(empty.size(), 32u);
  const auto opened = aead_open(v.key, v.nonce, empty, v.ad);
  ASSERT_TRUE(opened.has_value());
  EXPECT_TRUE(opened->empty());
  // One byte short of a tag.
  EXPECT_FALSE(aead_open(v.key, v.nonce, std::span(empty).first(31), v.ad).has_value());
  // Empty associated data is valid.
  const auto no_ad = test::aead_seal(v.key, v.nonce, v.plaintext, {});
  EXPECT_TRUE(aead_open(v.key, v.nonce, no_ad, {}).has_value());
  EXPECT_FALSE(aead_open(v.key, v.nonce, no_ad, v.ad).has_value());
  // A standard XChaCha20-Poly1305 value (16-byte tag) does not open.
  std::vector<std::uint8_t> standard = v.ciphertext;
  standard.insert(standard.end(), v.poly_tag.begin(), v.poly_tag.end());
  EXPECT_FALSE(aead_open(v.key, v.nonce, standard, v.ad).has_value());
  // Wrong key or nonce sizes.
  EXPECT_FALSE(aead_open(std::span(v.key).first(31), v.nonce, v.sealed(), v.ad).has_value());
  EXPECT_FALSE(aead_open(v.key, std::span(v.nonce).first(12), v.sealed(), v.ad).has_value());
}

TEST(Aead, KeyWrapNeedsExactly32Bytes) {
  const XChaChaVector v;
  for (std::size_t size : {0u, 16u, 31u, 32u, 33u, 64u}) {
    const std::vector<std::uint8_t> key_material(size, 0xA5);
    const auto sealed = test::aead_seal(v.key, v.nonce, key_material, v.ad);
    const auto opened = open_key_wrap(v.key, v.nonce, sealed, v.ad);
    EXPECT_EQ(opened.has_value(), size == 32) << size;
    if (opened) {
      EXPECT_EQ(hex(opened->span()), hex(key_material));
    }
  }
}

// Sealed values from @noble/ciphers (plus our commitment, in tools/vaultgen) over a range of
// plaintext and associated-data lengths around the 16- and 64-byte boundaries.
TEST(Aead, OpensValuesSealedByNobleCiphers) {
  VORN_NEED_NODE_TOOLS();
  const test::ToolRun vectors = test::run_node_tool("tools/vaultgen/aead-vectors.mjs", {});
  ASSERT_EQ(vectors.exit_code, 0) << vectors.err;
  const std::string& output = vectors.out;

  auto field = [](const std::string& text) {
    return text == "-" ? std::vector<std::uint8_t>{} : unhex(text);
  };
  std::istringstream lines(output);
  std::string line;
  int opened = 0;
  while (std::getline(lines, line)) {
    std::istringstream parts(line);
    std::string key, nonce, ad, plaintext, sealed;
    parts >> key >> nonce >> ad >> plaintext >> sealed;
    const auto result = aead_open(field(key), field(nonce), field(sealed), field(ad));
    ASSERT_TRUE(result.has_value()) << line;
    EXPECT_EQ(hex(result->span()), hex(field(plaintext))) << line;
    ++opened;
  }
  EXPECT_EQ(opened, 50);
}

}  // namespace
}  // namespace vorn
