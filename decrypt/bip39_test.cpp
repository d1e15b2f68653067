// SPDX-License-Identifier: Apache-2.0
#include "decrypt/bip39.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "decrypt/credential.h"
#include "platform/crypto.h"
#include "tests/support/files.h"
#include "tests/support/hex.h"

namespace vorn {
namespace {

// A file of the source tree.
std::string read_text(const std::string& relative_path) {
  return test::slurp(std::string(VORN_SOURCE_DIR) + "/" + relative_path);
}

// One test vector: the entropy as lowercase hex, compared as text, and the phrase that encodes it.
struct Vector {
  std::string entropy_hex;
  std::string mnemonic;
};

// The standard's published English vectors, plus a 21-word mnemonic made by an independent
// implementation (@scure/bip39) from the entropy shown, since the published set has none.
std::vector<Vector> english_vectors() {
  std::vector<Vector> vectors;
  std::istringstream lines(read_text("decrypt/testdata/bip39_english_vectors.txt"));
  for (std::string line; std::getline(lines, line);) {
    // Blank lines and lines starting with '#' carry no vector.
    if (line.empty() || line[0] == '#') continue;
    // Only the first space separates the two fields; the later ones belong to the mnemonic.
    const std::size_t space = line.find(' ');
    vectors.push_back({line.substr(0, space), line.substr(space + 1)});
  }
  // 56 hex digits are 224 bits; with 7 checksum bits that makes 231, or 21 words of 11 bits.
  vectors.push_back(
      {"0b30557a9fc4e90e33587da2c7ec11365b80a5caef14395e83a8cdf2",
       "arctic live gadget display excess mandate sniff autumn people disorder affair "
       "hole retreat fancy close tip deer village tuition orbit cat"});
  return vectors;
}

// Works in two steps: the digest ties the text file to the standard list, then the comparison ties
// the embedded table to the file.
TEST(Bip39WordList, IsTheStandardEnglishList) {
  const std::string text = read_text("decrypt/bip39_english.txt");
  // The published SHA-256 of the standard english.txt.
  const auto digest =
      sha256(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  EXPECT_EQ(test::hex(digest), "2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda");

  // The views point into text, which has to stay unchanged while they are in use.
  std::vector<std::string_view> from_file;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    from_file.push_back(rest.substr(0, end));
    // Takes the line break along with the word. A final break leaves rest empty and ends the loop,
    // so it adds no empty word, and a last line without a break is still read.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  const std::span<const std::string_view> embedded = bip39_english_words();
  ASSERT_EQ(embedded.size(), 2048u);
  EXPECT_TRUE(std::equal(embedded.begin(), embedded.end(), from_file.begin(), from_file.end()));
  // Word lookup is a binary search.
  EXPECT_TRUE(std::is_sorted(embedded.begin(), embedded.end()));
}

TEST(Bip39, PublishedVectorsDecodeToTheirEntropy) {
  const std::vector<Vector> vectors = english_vectors();
  // 24 from the file and the one added in code. Without this count, a file that yielded no vectors
  // would let the loop pass with nothing tested.
  ASSERT_EQ(vectors.size(), 25u);
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.mnemonic);
    const std::optional<SecretBuffer> entropy = bip39_entropy(v.mnemonic);
    ASSERT_TRUE(entropy.has_value());
    EXPECT_EQ(test::hex(entropy->span()), v.entropy_hex);
    EXPECT_TRUE(validate_bip39_phrase(v.mnemonic));
  }
}

// Splits on any run of whitespace, so it suits well-formed phrases and would hide a double space.
std::vector<std::string> split(const std::string& phrase) {
  std::vector<std::string> words;
  std::istringstream in(phrase);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

std::string join(const std::vector<std::string>& words) {
  std::string phrase;
  for (const std::string& w : words) phrase += (phrase.empty() ? "" : " ") + w;
  return phrase;
}

TEST(Bip39, AFlippedChecksumBitFails) {
  // The last word ends in the checksum; its neighbour in the list differs in the lowest
  // checksum bit only.
  const std::span<const std::string_view> list = bip39_english_words();
  for (const Vector& v : english_vectors()) {
    std::vector<std::string> words = split(v.mnemonic);
    const auto index = std::find(list.begin(), list.end(), words.back()) - list.begin();
    // Flipping the lowest bit swaps an even index with the odd one after it, so it stays inside
    // the 2048 words. "about" is index 3 and becomes 2, "able". The entropy bits are untouched, so
    // the expected checksum stays the same and the phrase must fail.
    words.back() = std::string(list[static_cast<std::size_t>(index ^ 1)]);
    EXPECT_FALSE(validate_bip39_phrase(join(words))) << join(words);
  }
}

TEST(Bip39, RejectsWrongShapes) {
  const std::string twelve =
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
      "about";
  std::string twenty_four;
  for (const Vector& v : english_vectors()) {
    if (split(v.mnemonic).size() == 24) twenty_four = v.mnemonic;
  }
  ASSERT_FALSE(twenty_four.empty());
  // Each phrase differs from the valid one in a single way: no words, 11 or 13 words, an unlisted
  // word, a capital letter, or a doubled, leading or trailing space.
  const char* rejected[] = {
      "",
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about",
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
      "abandon about",
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
      "abouts",
      "Abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
      "about",
      "abandon  abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
      "about",
      " abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
      "about",
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
      "about ",
  };
  // The unaltered phrase has to pass, or the rejections below would prove nothing about the
  // alterations.
  EXPECT_TRUE(validate_bip39_phrase(twelve));
  for (const char* phrase : rejected) EXPECT_FALSE(validate_bip39_phrase(phrase)) << phrase;
  EXPECT_TRUE(validate_bip39_phrase(twenty_four));
  EXPECT_FALSE(validate_bip39_phrase(twenty_four + " abandon"));  // 25 words
  EXPECT_FALSE(validate_bip39_phrase(twenty_four + " " + twenty_four));
}

}  // namespace
}  // namespace vorn
