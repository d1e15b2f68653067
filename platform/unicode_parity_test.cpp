// SPDX-License-Identifier: Apache-2.0
// NFC and NFKD of platform/unicode.h (utf8proc on Linux, the system's normalisation on
// Windows) give the same text on both systems: a table of the naming rules' cases, and the
// BIP-39 word lists of every language, checked by a digest of their normalised forms that
// utf8proc produced.

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/crypto.h"
#include "platform/secret_buffer.h"
#include "platform/unicode.h"
#include "platform/utf8.h"
#include "tests/support/files.h"
#include "tests/support/hex.h"

namespace vorn {
namespace {

std::string nfc(const std::string& text) { return unicode::nfc(text).value_or("<invalid>"); }

std::string nfkd(const std::string& text) {
  const std::optional<SecretBuffer> points = unicode::nfkd_code_points(text);
  if (!points) return "<invalid>";
  const auto* code_points = reinterpret_cast<const char32_t*>(points->data());
  std::string out;
  for (std::size_t i = 0; i < points->size() / sizeof(char32_t); ++i) {
    std::array<std::uint8_t, 4> encoded{};
    const std::size_t n = encode_utf8(code_points[i], encoded);
    out.append(reinterpret_cast<const char*>(encoded.data()), n);
  }
  return out;
}

std::string hex_of(const std::string& text) {
  return test::hex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

TEST(UnicodeParity, NormalFormsTable) {
  struct Case {
    const char* text;
    const char* nfc;
    const char* nfkd;
  };
  const Case cases[] = {
      {"", "", ""},
      {"Plan", "Plan", "Plan"},
      {"Cafe\xcc\x81", "Caf\xc3\xa9", "Cafe\xcc\x81"},
      {"Caf\xc3\xa9", "Caf\xc3\xa9", "Cafe\xcc\x81"},
      {"j\xcc\x8c", "\xc7\xb0", "j\xcc\x8c"},   // composes
      {"J\xcc\x8c", "J\xcc\x8c", "J\xcc\x8c"},  // no precomposed capital
      {"\xc3\x85ngstr\xc3\xb6m", "\xc3\x85ngstr\xc3\xb6m", "A\xcc\x8angstro\xcc\x88m"},
      {"\xe2\x84\xab", "\xc3\x85", "A\xcc\x8a"},     // Angstrom sign: a singleton
      {"\xef\xac\x81le", "\xef\xac\x81le", "file"},  // ligature: compatibility only
      {"\xef\xbc\xa3ON", "\xef\xbc\xa3ON", "CON"},   // full-width C
      {"a\xcc\xa3\xcc\x87", "\xe1\xba\xa1\xcc\x87", "a\xcc\xa3\xcc\x87"},  // marks reordered
      {"a\xcc\x87\xcc\xa3", "\xe1\xba\xa1\xcc\x87", "a\xcc\xa3\xcc\x87"},
      {"\xed\x95\x9c", "\xed\x95\x9c", "\xe1\x84\x92\xe1\x85\xa1\xe1\x86\xab"},  // Hangul syllable
      {"\xe3\x81\x8c", "\xe3\x81\x8c", "\xe3\x81\x8b\xe3\x82\x99"},  // kana with dakuten
      {"\xe3\x80\x80x", "\xe3\x80\x80x", " x"},                      // ideographic space
      {"\xf0\x9f\x93\x9d", "\xf0\x9f\x93\x9d", "\xf0\x9f\x93\x9d"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nfc(c.text), c.nfc) << hex_of(c.text);
    EXPECT_EQ(nfkd(c.text), c.nfkd) << hex_of(c.text);
  }
  EXPECT_EQ(nfc("Caf\xc3"), "<invalid>");
  EXPECT_EQ(nfkd("\xed\xa0\x80"), "<invalid>");  // a surrogate's bytes are not UTF-8
}

// The words of one list (the text between the first and last backtick, one word a line).
std::vector<std::string> word_list(const std::string& language) {
  const std::string file = std::string(VORN_SOURCE_DIR) +
                           "/tools/node_modules/@scure/bip39/wordlists/" + language + ".js";
  const std::string text = test::slurp(file);
  const std::size_t open = text.find('`');
  const std::size_t close = text.rfind('`');
  std::vector<std::string> words;
  if (open == std::string::npos || close <= open) return words;
  std::stringstream lines(text.substr(open + 1, close - open - 1));
  for (std::string word; std::getline(lines, word);) {
    if (!word.empty()) words.push_back(word);
  }
  return words;
}

// SHA-256 of the lines "word NFC(word) NFKD(word)" of a list, as utf8proc gives them.
TEST(UnicodeParity, Bip39WordLists) {
  struct List {
    const char* language;
    const char* digest;
  };
  const List lists[] = {
      {"czech", "9bd86442e578e5e5fd8b796ab97224e0c316e6f68c5bfd94561e6bc54d613640"},
      {"french", "111eb8c074cb2e8c8c9a22f4a3118acad7a8c18a28c125cc8f43fb881fef852e"},
      {"italian", "36e173023317e490490a1936c09a8daaf5ca8b935bc7aa9f2b290014a367b562"},
      {"japanese", "6957fc5558f3cc5459e58ccf5ea9e07d034c639bb16e8b93261ca96565045dfc"},
      {"korean", "118551a940de73174463195888e8f1f92dfc1dad0b9786f41c7574d64203117a"},
      {"portuguese", "0ca160bbe46819dd2fe9de8bf6148bdfbc0bc9443fb605f176f70ea72e775ba2"},
      {"simplified-chinese", "921a723998690c10fe49693b970175cef0612cb3a0a1424168d3e7a4c49e12d3"},
      {"spanish", "d14a26e5e35bb2ce461eaf68bb99b8e7386060ca5df4d5fc6ea2dcc7e41b5d3c"},
      {"traditional-chinese", "8e5ab123f8b260c0781f42242eb3a6141e6e7c409fc3d7ff75a93047e1165a9f"},
  };
  for (const List& list : lists) {
    const std::vector<std::string> words = word_list(list.language);
    if (words.empty())
      GTEST_SKIP() << "the word lists of tools/ are not installed (cd tools && npm ci)";
    ASSERT_EQ(words.size(), 2048u) << list.language;
    Sha256 digest;
    std::size_t changed_by_nfc = 0, changed_by_nfkd = 0;
    for (const std::string& word : words) {
      const std::string line = word + " " + nfc(word) + " " + nfkd(word) + "\n";
      digest.update(std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
      changed_by_nfc += nfc(word) != word;
      changed_by_nfkd += nfkd(word) != word;
    }
    const std::array<std::uint8_t, 32> value = digest.finish();
    EXPECT_EQ(test::hex(value), list.digest)
        << list.language << ": " << changed_by_nfc << " words changed by NFC, " << changed_by_nfkd
        << " by NFKD";
  }
}

}  // namespace
}  // namespace vorn
