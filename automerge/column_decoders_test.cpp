// SPDX-License-Identifier: Apache-2.0
#include "automerge/column_decoders.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "automerge/leb128.h"

namespace vorn::automerge {
namespace {

using ByteVec = std::vector<std::uint8_t>;

// Checks the LEB128 readers first and then the RLE, delta, boolean and value decoders built on
// them, using hand-encoded bytes. Many tests walk a table whose rows hold the input, the expected
// result and whether decoding should succeed. The decoders point into the byte vectors rather than
// owning them, so each vector has to live as long as the decoder reading it. Several tests also
// ask done() after the last item, to show that no input was left over.
struct UlebCase {
  ByteVec bytes;
  LebStatus status;
  std::uint64_t value;
};

// Each byte carries seven bits, lowest group first. For e5 8e 26 that is 101 + 14 * 128 + 38 *
// 16384 = 624485.
TEST(Leb128, Unsigned) {
  // The ten-byte rows probe the 64-bit edge. Nine groups cover 63 bits, so the tenth byte has room
  // for a single bit: 01 gives UINT64_MAX and 02 overflows.
  const std::vector<UlebCase> cases = {
      {{0x00}, LebStatus::Ok, 0},
      {{0x7f}, LebStatus::Ok, 127},
      {{0x80, 0x01}, LebStatus::Ok, 128},
      {{0xe5, 0x8e, 0x26}, LebStatus::Ok, 624485},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}, LebStatus::Ok, UINT64_MAX},
      {{0x80, 0x00}, LebStatus::Overlong, 0},        // zero in two bytes
      {{0xff, 0x80, 0x00}, LebStatus::Overlong, 0},  // redundant trailing group
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02}, LebStatus::Overflow, 0},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x81, 0x00}, LebStatus::Overflow, 0},
      {{}, LebStatus::Truncated, 0},
      {{0x80}, LebStatus::Truncated, 0},
  };
  for (const auto& c : cases) {
    const std::uint8_t* p = c.bytes.data();
    std::uint64_t v = 0;
    const LebStatus s = read_uleb(&p, c.bytes.data() + c.bytes.size(), &v);
    EXPECT_EQ(s, c.status) << "case of " << c.bytes.size() << " bytes";
    if (s == LebStatus::Ok) {
      EXPECT_EQ(v, c.value);
      EXPECT_EQ(p, c.bytes.data() + c.bytes.size());
    } else {
      // StringValue::read and the decoders hand their own cursor to read_uleb, so a failed read
      // must leave it where it was.
      EXPECT_EQ(p, c.bytes.data());  // nothing consumed on failure
    }
  }
}

struct SlebCase {
  ByteVec bytes;
  LebStatus status;
  std::int64_t value;
};

// Bit 6 of the last byte is the sign. For c0 bb 78 the groups add up to 64 + 59 * 128 + 120 *
// 16384 = 1973696, and taking off 2^21 for the sign gives -123456.
TEST(Leb128, Signed) {
  // A last group that looks like padding can be needed: 40 alone is -64, so 64 takes c0 00. It is
  // Overlong when the byte before already has the right sign bit, as in ff 7f for -1.
  const std::vector<SlebCase> cases = {
      {{0x00}, LebStatus::Ok, 0},
      {{0x7f}, LebStatus::Ok, -1},
      {{0x3f}, LebStatus::Ok, 63},
      {{0x40}, LebStatus::Ok, -64},
      {{0xc0, 0x00}, LebStatus::Ok, 64},
      {{0xbf, 0x7f}, LebStatus::Ok, -65},
      {{0xc0, 0xbb, 0x78}, LebStatus::Ok, -123456},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7f}, LebStatus::Ok, INT64_MIN},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00}, LebStatus::Ok, INT64_MAX},
      {{0x80, 0x00}, LebStatus::Overlong, 0},  // 0 padded
      {{0xff, 0x7f}, LebStatus::Overlong, 0},  // -1 padded
      {{0xd0, 0x7f}, LebStatus::Overlong, 0},  // -48 padded (an overlong counter value)
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, LebStatus::Overflow, 0},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, LebStatus::Overflow, 0},
      {{0xc0}, LebStatus::Truncated, 0},
  };
  for (const auto& c : cases) {
    const std::uint8_t* p = c.bytes.data();
    std::int64_t v = 0;
    const LebStatus s = read_sleb(&p, c.bytes.data() + c.bytes.size(), &v);
    EXPECT_EQ(s, c.status) << "case of " << c.bytes.size() << " bytes";
    // The value in a failing row is not compared.
    if (s == LebStatus::Ok) {
      EXPECT_EQ(v, c.value);
    }
  }
}

// Reads up to `n` items; nullopt for nulls. Returns false (and stops) on a decoder error.
template <class Decoder, class T>
bool read_items(Decoder& d, std::size_t n, std::vector<std::optional<T>>& out) {
  // Items read before an error stay in `out`, so on failure it may hold a valid prefix.
  for (std::size_t i = 0; i < n; ++i) {
    T v{};
    bool is_null = false;
    if (!d.next(&v, &is_null)) return false;
    out.push_back(is_null ? std::nullopt : std::optional<T>(v));
  }
  return true;
}

// For a row that is not valid, `items` stays empty and only the failure is checked.
struct RleCase {
  ByteVec bytes;
  std::vector<std::optional<std::uint64_t>> items;  // expected, when valid
  bool valid;
};

TEST(RleColumn, UnsignedRunsLiteralsAndNulls) {
  using U = std::optional<std::uint64_t>;
  // The first byte of a run is a signed count: 03 repeats one value three times, 7d is -3 and
  // announces three separate values, and 00 is followed by a number of nulls. In 7e 80 01 00 the
  // literal counts values, not bytes: 128 takes two bytes and 0 takes one.
  const std::vector<RleCase> cases = {
      {{0x03, 0x05}, {5, 5, 5}, true},                     // run of three 5s
      {{0x7d, 0x01, 0x02, 0x03}, {1, 2, 3}, true},         // literal of three
      {{0x00, 0x02, 0x02, 0x07}, {U{}, U{}, 7, 7}, true},  // two nulls, two 7s
      {{0x7e, 0x80, 0x01, 0x00}, {128, 0}, true},
      {{0x00, 0x00}, {}, false},        // a run of zero nulls
      {{0x7d, 0x01, 0x02}, {}, false},  // literal cut short
      {{0x02, 0x80, 0x00}, {}, false},  // overlong value
      {{0x02}, {}, false},              // run without its value
  };
  for (const auto& c : cases) {
    UintDecoder d(c.bytes);
    std::vector<U> got;
    // Eight reads are more than any failing row can supply. The short literal 7d 01 02, for
    // example, yields 1 and 2 and fails on the third read.
    const bool ok = read_items<UintDecoder, std::uint64_t>(d, c.valid ? c.items.size() : 8, got);
    EXPECT_EQ(ok, c.valid);
    if (c.valid) {
      EXPECT_EQ(got, c.items);
      // done() needs the run used up and the cursor at the end, so this also catches unread
      // trailing bytes.
      EXPECT_TRUE(d.done());
      std::uint64_t v;
      bool is_null;
      EXPECT_FALSE(d.next(&v, &is_null)) << "reading past the end of a column is an error";
    }
  }
}

TEST(RleColumn, AbsentColumnReadsAsNulls) {
  UintDecoder d{std::span<const std::uint8_t>{}};
  std::vector<std::optional<std::uint64_t>> got;
  ASSERT_TRUE((read_items<UintDecoder, std::uint64_t>(d, 3, got)));
  EXPECT_EQ(got,
            (std::vector<std::optional<std::uint64_t>>{std::nullopt, std::nullopt, std::nullopt}));
  // start_run gives an absent column a count of 2^64 - 1, so done() cannot go by the count and
  // looks at present_ first.
  EXPECT_TRUE(d.done());
}

TEST(RleColumn, Strings) {
  // A run of two "a", one null, then a literal of "bc" and a string of length zero. The last one
  // must come back as an empty string and not as a null.
  const ByteVec bytes = {0x02, 0x01, 'a', 0x00, 0x01, 0x7e, 0x02, 'b', 'c', 0x00};
  StringDecoder d(bytes);
  std::vector<std::string> got;
  for (int i = 0; i < 5; ++i) {
    Bytes b;
    bool is_null = false;
    ASSERT_TRUE(d.next(&b, &is_null));
    // Bytes only points into the column, so the text is copied out for the comparison.
    got.push_back(is_null ? "<null>" : std::string(reinterpret_cast<const char*>(b.data), b.size));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"a", "a", "<null>", "bc", ""}));
  EXPECT_TRUE(d.done());

  const ByteVec too_long = {0x01, 0x05, 'a', 'b'};  // string length past the end
  StringDecoder bad(too_long);
  Bytes b;
  bool is_null;
  EXPECT_FALSE(bad.next(&b, &is_null));
}

// The three runs hold 3 + 2 + 4 = 9 items.
TEST(RleColumn, CountsItemsWithALimit) {
  const ByteVec bytes = {0x03, 0x05, 0x7e, 0x01, 0x02, 0x00, 0x04};
  std::uint64_t count = 0;
  ColumnError e = ColumnError::None;
  ASSERT_TRUE(count_rle_items<column_detail::UlebValue>(bytes, 100, &count, &e));
  EXPECT_EQ(count, 9u);
  // After the first two runs the total is 5, and the 4 nulls exceed the 8 - 5 = 3 still allowed.
  EXPECT_FALSE(count_rle_items<column_detail::UlebValue>(bytes, 8, &count, &e));
  // A run of 2^62 items in three bytes is refused by the limit, not looped over.
  const ByteVec huge = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0xc0, 0x00, 0x01};
  // The group in c0 is 64 at shift 56, which makes 2^62, and the 00 after it keeps the sign
  // positive. The value 01 is read once and then the count is compared with the limit.
  EXPECT_FALSE(count_rle_items<column_detail::UlebValue>(huge, UINT32_MAX, &count, &e));
}

// A null leaves the running sum alone, so the +7 after it adds to 3 and gives 10.
TEST(DeltaColumn, RunningSums) {
  // 1, 2, 3 (run of +1), null, 10 (+7), 5 (-5)
  const ByteVec bytes = {0x03, 0x01, 0x00, 0x01, 0x7e, 0x07, 0x7b};
  DeltaDecoder d(bytes);
  std::vector<std::optional<std::int64_t>> got;
  ASSERT_TRUE((read_items<DeltaDecoder, std::int64_t>(d, 6, got)));
  EXPECT_EQ(got, (std::vector<std::optional<std::int64_t>>{1, 2, 3, std::nullopt, 10, 5}));
  EXPECT_TRUE(d.done());

  // Sums that leave the 64-bit range are an error, not a wrap-around.
  const ByteVec overflow = {0x7e, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00, 0x01};
  DeltaDecoder o(overflow);
  std::vector<std::optional<std::int64_t>> ignored;
  // The first difference is INT64_MAX and reads fine; adding 1 on the second read overflows.
  EXPECT_FALSE((read_items<DeltaDecoder, std::int64_t>(o, 2, ignored)));
}

// In a failing row the length of `items` sets how many reads are tried, and the values themselves
// are not compared.
struct BoolCase {
  ByteVec bytes;
  std::vector<bool> items;
  bool valid;
};

// The first run is false, so a column that starts with true opens with a run of length zero.
TEST(BooleanColumn, AlternatingRuns) {
  const std::vector<BoolCase> cases = {
      {{0x02, 0x03}, {false, false, true, true, true}, true},
      {{0x00, 0x02, 0x01}, {true, true, false}, true},  // starts with true
      {{0x01}, {false, false}, false},                  // runs out
      {{0x80, 0x00}, {false}, false},                   // overlong run length
  };
  for (const auto& c : cases) {
    BoolDecoder d(c.bytes);
    std::vector<bool> got;
    bool ok = true;
    // The row with the single byte 01 gets one false from its run and must fail on the second
    // read, since a column that has bytes does not go on as nulls or falses.
    for (std::size_t i = 0; i < c.items.size() && ok; ++i) {
      bool v = false;
      ok = d.next(&v);
      if (ok) got.push_back(v);
    }
    EXPECT_EQ(ok, c.valid);
    if (c.valid) {
      EXPECT_EQ(got, c.items);
      EXPECT_TRUE(d.done());
    }
  }
  BoolDecoder absent{std::span<const std::uint8_t>{}};
  // Starts as true, so the check below proves that next() wrote false.
  bool v = true;
  ASSERT_TRUE(absent.next(&v));
  EXPECT_FALSE(v);
}

// Each metadata entry is a literal of one (7f) followed by length << 4 | type. 23 is thus two
// bytes of type 3, and the float's 8 << 4 | 5 = 133 needs the two LEB128 bytes 85 01.
TEST(ValueColumn, TypesAndLengths) {
  // null, true, uint 300, int -2, string "hé", counter 2000, float 1.5, unknown type 12 (2 bytes)
  const ByteVec meta = {0x7f, 0x00, 0x7f, 0x02, 0x7f, 0x23, 0x7f, 0x14, 0x7f,
                        0x36, 0x7f, 0x28, 0x7f, 0x85, 0x01, 0x7f, 0x2c};
  const ByteVec raw = {0xac, 0x02, 0x7e, 'h', 0xc3, 0xa9, 0xd0, 0x0f, 0,
                       0,    0,    0,    0,   0,    0xf8, 0x3f, 0xaa, 0xbb};
  ValueDecoder d(meta, raw);
  // One RawValue serves for all reads, because next() resets it before filling it in.
  RawValue v;
  ASSERT_TRUE(d.next(&v));
  EXPECT_EQ(v.type, 0);
  ASSERT_TRUE(d.next(&v));
  EXPECT_EQ(v.type, 2);
  ASSERT_TRUE(d.next(&v));
  EXPECT_EQ(v.type, 3);
  EXPECT_EQ(v.uint_value, 300u);
  ASSERT_TRUE(d.next(&v));
  EXPECT_EQ(v.type, 4);
  EXPECT_EQ(v.int_value, -2);
  ASSERT_TRUE(d.next(&v));
  EXPECT_EQ(v.type, 6);
  // The uint took two raw bytes and the int one, so the string starts at 3. Its length is 3
  // because é is two bytes in UTF-8.
  EXPECT_EQ(v.offset, 3u);
  EXPECT_EQ(v.length, 3u);
  ASSERT_TRUE(d.next(&v));
  EXPECT_EQ(v.type, 8);
  // d0 0f is 80 + 15 * 128 = 2000.
  EXPECT_EQ(v.int_value, 2000);
  ASSERT_TRUE(d.next(&v));
  EXPECT_EQ(v.type, 5);
  EXPECT_EQ(v.float_value, 1.5);
  ASSERT_TRUE(d.next(&v));
  // A type above Timestamp skips number parsing: its code, offset and length are kept, and its
  // bytes are still stepped over.
  EXPECT_EQ(v.type, 12);
  EXPECT_EQ(v.length, 2u);
  // Also requires the raw column to be used up: 2 + 1 + 3 + 2 + 8 + 2 = 18 bytes.
  EXPECT_TRUE(d.done());
}

// The rows fail at different points: in read_number for the counters, at the length check for the
// string (36 asks for three bytes of two), and at the rule that false holds no bytes (11 is length
// 1, type 1).
TEST(ValueColumn, RejectsMalformedValues) {
  const std::vector<std::pair<ByteVec, ByteVec>> cases = {
      {{0x7f, 0x28}, {0x10, 0x7f}},  // counter with a byte left over
      {{0x7f, 0x28}, {0xd0, 0x7f}},  // overlong counter
      {{0x7f, 0x36}, {'a', 'b'}},    // string longer than the raw column
      {{0x7f, 0x11}, {0x00}},        // "false" carrying a byte
  };
  for (const auto& [meta, raw] : cases) {
    // A fresh decoder per row keeps one row's error and position out of the next.
    ValueDecoder d(meta, raw);
    RawValue v;
    EXPECT_FALSE(d.next(&v));
  }
}

}  // namespace
}  // namespace vorn::automerge
