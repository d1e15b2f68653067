// SPDX-License-Identifier: Apache-2.0
#include "platform/uuid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace vorn {
namespace {

// Checks formatting, both parsers and random ids, mostly against one fixed UUID whose bytes and
// text are both written out by hand. The parser tables pair each text with whether it must be
// accepted, and accepted texts must give exactly that sample. The random test draws from the
// system environment, so it checks properties and not fixed values.
Uuid sample() {
  Uuid id;
  const std::uint8_t bytes[16] = {0x01, 0x8f, 0x3a, 0x4b, 0x5c, 0x6d, 0x7e, 0x8f,
                                  0x90, 0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6, 0x07};
  std::memcpy(id.bytes.data(), bytes, 16);
  return id;
}

TEST(UuidTest, FormatsLowercaseHyphenated) {
  EXPECT_EQ(sample().to_string(), "018f3a4b-5c6d-7e8f-90a1-b2c3d4e5f607");
  EXPECT_EQ(Uuid{}.to_string(), "00000000-0000-0000-0000-000000000000");
  // Byte 6 of the sample is 0x7e, so its high four bits give 7.
  EXPECT_EQ(sample().version(), 7);
}

TEST(UuidTest, ParseCanonical) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"018f3a4b-5c6d-7e8f-90a1-b2c3d4e5f607", true},
      {"018F3A4B-5C6D-7E8F-90A1-B2C3D4E5F607", false},  // uppercase
      {"018f3a4b5c6d7e8f90a1b2c3d4e5f607", false},      // bare digits
      {"{018f3a4b-5c6d-7e8f-90a1-b2c3d4e5f607}", false},
      {"018f3a4b-5c6d-7e8f-90a1-b2c3d4e5f60", false},    // short
      {"018f3a4b-5c6d-7e8f-90a1-b2c3d4e5f6077", false},  // long
      {"018f3a4b_5c6d-7e8f-90a1-b2c3d4e5f607", false},   // wrong separator
      {"018f3a4b-5c6d-7e8f-90a1-b2c3d4e5f60g", false},   // not hex
      {"", false},
  };
  for (const auto& c : cases) {
    const auto parsed = Uuid::parse_canonical(c.text);
    EXPECT_EQ(parsed.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*parsed, sample());
    }
  }
}

TEST(UuidTest, ParseAnyStandardForm) {
  struct Case {
    const char* text;
    bool ok;
  };
  // The refused forms fail at different steps: the parenthesised one has 38 characters and reaches
  // the brace check, "urn:uuix:" has 45 and reaches the prefix check, and the one lacking a hyphen
  // has 35 and matches no length.
  const Case cases[] = {
      {"018f3a4b-5c6d-7e8f-90a1-b2c3d4e5f607", true},
      {"018F3A4B-5C6D-7E8F-90A1-B2C3D4E5F607", true},
      {"018f3a4b5c6d7e8f90a1b2c3d4e5f607", true},
      {"{018f3a4b-5c6d-7e8f-90a1-b2c3d4e5f607}", true},
      {"urn:uuid:018f3a4b-5c6d-7e8f-90a1-b2c3d4e5f607", true},
      {"(018f3a4b-5c6d-7e8f-90a1-b2c3d4e5f607)", false},
      {"urn:uuix:018f3a4b-5c6d-7e8f-90a1-b2c3d4e5f607", false},
      {"018f3a4b-5c6d-7e8f-90a1b2c3d4e5f607", false},
      {"not a uuid", false},
  };
  for (const auto& c : cases) {
    const auto parsed = Uuid::parse(c.text);
    EXPECT_EQ(parsed.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*parsed, sample()) << c.text;
    }
  }
}

TEST(UuidTest, RoundTrip) {
  const Uuid id = sample();
  // An empty optional never equals a Uuid, so a refused parse fails here as well.
  EXPECT_EQ(Uuid::parse_canonical(id.to_string()), id);
}

TEST(UuidTest, RandomV4HasVersionAndVariant) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const auto id = Uuid::random_v4(Env::system());
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(id->version(), 4);
    // The mask keeps the top two bits, which must be 10: byte 8 lies in 80..BF.
    EXPECT_EQ(id->bytes[8] & 0xC0, 0x80);
    const std::string text = id->to_string();
    EXPECT_EQ(text.size(), 36u);
    // Offset 14 is the first digit after the second hyphen, the high half of byte 6.
    EXPECT_EQ(text[14], '4');
    EXPECT_TRUE(Uuid::parse_canonical(text).has_value());
    seen.insert(text);
  }
  // The set drops duplicates, so a repeated id would make it smaller than 64.
  EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
}  // namespace vorn
