// SPDX-License-Identifier: Apache-2.0
#pragma once
// Decoders of the Automerge column encodings: RLE of unsigned / signed LEB128 and of strings,
// delta (RLE of signed differences), boolean (alternating run lengths) and value columns
// (metadata + raw bytes). A column with no bytes reads as an endless run of nulls (false for
// booleans); a column with bytes that runs out before its reader stops is an error.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "automerge/leb128.h"

namespace vorn::automerge {

enum class ColumnError { None, Truncated, Overlong, Overflow, Invalid };

struct Bytes {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
};

namespace column_detail {
struct UlebValue {
  using Type = std::uint64_t;
  static ColumnError read(const std::uint8_t** p, const std::uint8_t* end, Type* out);
};
struct SlebValue {
  using Type = std::int64_t;
  static ColumnError read(const std::uint8_t** p, const std::uint8_t* end, Type* out);
};
struct StringValue {
  using Type = Bytes;
  static ColumnError read(const std::uint8_t** p, const std::uint8_t* end, Type* out);
};
ColumnError from_leb(LebStatus status);
}  // namespace column_detail

template <class V>
class RleDecoder {
 public:
  using Value = typename V::Type;
  RleDecoder() = default;
  explicit RleDecoder(std::span<const std::uint8_t> data)
      : p_(data.data()), end_(data.data() + data.size()), present_(!data.empty()) {}

  // Reads the next item: *is_null tells a null; *value is set otherwise. False on error.
  // Inlined, since it runs once per column per operation; a new run is read out of line.
  [[gnu::always_inline]] bool next(Value* value, bool* is_null) {
    if (remaining_ == 0 && !start_run()) [[unlikely]]
      return false;
    --remaining_;
    switch (mode_) {
      case Mode::Null:
        *is_null = true;
        return true;
      case Mode::Run:
        *is_null = false;
        *value = value_;
        return true;
      case Mode::Literal: {
        *is_null = false;
        const ColumnError e = V::read(&p_, end_, value);
        if (e != ColumnError::None) return fail(e);
        return true;
      }
    }
    return fail(ColumnError::Invalid);
  }

  // True when every item has been read (an empty column is always done).
  bool done() const { return !present_ || (remaining_ == 0 && p_ == end_); }
  ColumnError error() const { return error_; }

  // How many of the next items are sure to equal the last one read (the rest of a run of a
  // value or of nulls), and skipping that many of them.
  std::uint64_t repeats() const { return mode_ == Mode::Literal ? 0 : remaining_; }
  void skip(std::uint64_t n) { remaining_ -= n; }
  // The value of the current run, if the last item read belongs to a run of a value.
  bool run_value(Value* value) const {
    if (mode_ != Mode::Run) return false;
    *value = value_;
    return true;
  }

 private:
  enum class Mode { Null, Run, Literal };
  bool fail(ColumnError e) {
    error_ = e;
    return false;
  }
  [[gnu::noinline]] bool start_run() {
    if (p_ == end_) {
      if (present_) return fail(ColumnError::Truncated);
      mode_ = Mode::Null;  // an absent column: nulls without end
      remaining_ = ~std::uint64_t{0};
      return true;
    }
    std::int64_t count = 0;
    const LebStatus s = read_sleb(&p_, end_, &count);
    if (s != LebStatus::Ok) return fail(column_detail::from_leb(s));
    if (count > 0) {
      const ColumnError e = V::read(&p_, end_, &value_);
      if (e != ColumnError::None) return fail(e);
      mode_ = Mode::Run;
      remaining_ = static_cast<std::uint64_t>(count);
    } else if (count < 0) {
      mode_ = Mode::Literal;
      remaining_ = static_cast<std::uint64_t>(-(count + 1)) + 1;
    } else {
      std::uint64_t nulls = 0;
      const LebStatus n = read_uleb(&p_, end_, &nulls);
      if (n != LebStatus::Ok) return fail(column_detail::from_leb(n));
      if (nulls == 0) return fail(ColumnError::Invalid);
      mode_ = Mode::Null;
      remaining_ = nulls;
    }
    return true;
  }

  const std::uint8_t* p_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  bool present_ = false;
  Mode mode_ = Mode::Null;
  std::uint64_t remaining_ = 0;
  Value value_{};
  ColumnError error_ = ColumnError::None;
};

using UintDecoder = RleDecoder<column_detail::UlebValue>;
using IntDecoder = RleDecoder<column_detail::SlebValue>;
using StringDecoder = RleDecoder<column_detail::StringValue>;

// Counts the items of an RLE column without keeping them; false on malformed data or when the
// count passes `limit`.
template <class V>
bool count_rle_items(std::span<const std::uint8_t> data, std::uint64_t limit, std::uint64_t* count,
                     ColumnError* error);

// Delta: an RLE column of signed differences, each item the running sum.
class DeltaDecoder {
 public:
  DeltaDecoder() = default;
  explicit DeltaDecoder(std::span<const std::uint8_t> data) : rle_(data) {}
  [[gnu::always_inline]] bool next(std::int64_t* value, bool* is_null) {
    std::int64_t delta = 0;
    if (!rle_.next(&delta, is_null)) return false;
    if (*is_null) return true;
    if (__builtin_add_overflow(sum_, delta, &sum_)) {
      error_ = ColumnError::Overflow;
      return false;
    }
    *value = sum_;
    return true;
  }
  bool done() const { return rle_.done(); }
  ColumnError error() const { return error_ != ColumnError::None ? error_ : rle_.error(); }

  // How many of the next items are sure to be the last one read plus `step`, plus twice
  // `step`...; and skipping n of them (n at most that many).
  std::uint64_t repeats_step(std::int64_t step) const {
    std::int64_t delta = 0;
    return rle_.run_value(&delta) && delta == step ? rle_.repeats() : 0;
  }
  void skip(std::uint64_t n, std::int64_t step) {
    rle_.skip(n);
    sum_ += static_cast<std::int64_t>(n) * step;
  }

 private:
  IntDecoder rle_;
  std::int64_t sum_ = 0;
  ColumnError error_ = ColumnError::None;
};

// Boolean: run lengths (unsigned LEB128) alternating false, true, false... from false.
class BoolDecoder {
 public:
  BoolDecoder() = default;
  explicit BoolDecoder(std::span<const std::uint8_t> data)
      : p_(data.data()), end_(data.data() + data.size()), present_(!data.empty()) {}
  [[gnu::always_inline]] bool next(bool* value) {
    if (remaining_ != 0) [[likely]] {
      --remaining_;
      *value = value_;
      return true;
    }
    return next_run(value);
  }
  bool done() const { return remaining_ == 0 && p_ == end_; }
  ColumnError error() const { return error_; }

  // How many of the next items are sure to equal the last one read, and skipping them.
  std::uint64_t repeats() const { return present_ ? remaining_ : ~std::uint64_t{0}; }
  void skip(std::uint64_t n) {
    if (present_) remaining_ -= n;
  }

 private:
  bool next_run(bool* value);

  const std::uint8_t* p_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  bool present_ = false;
  bool value_ = true;  // flipped before the first run
  std::uint64_t remaining_ = 0;
  ColumnError error_ = ColumnError::None;
};

// The type codes of value metadata (the low four bits).
enum class ValueType : std::uint8_t {
  Null = 0,
  False = 1,
  True = 2,
  Uint = 3,
  Int = 4,
  Float = 5,
  String = 6,
  Bytes = 7,
  Counter = 8,
  Timestamp = 9,  // 10 to 15: unknown types, kept as raw bytes
};

struct RawValue {
  std::uint8_t type = 0;         // ValueType, or 10..15
  std::uint64_t uint_value = 0;  // Uint
  std::int64_t int_value = 0;    // Int, Counter, Timestamp
  double float_value = 0;
  std::size_t offset = 0;  // String, Bytes, unknown: position in the raw column
  std::size_t length = 0;
};

// A value column pair: metadata (RLE unsigned: length << 4 | type) and the raw bytes.
class ValueDecoder {
 public:
  ValueDecoder() = default;
  ValueDecoder(std::span<const std::uint8_t> meta, std::span<const std::uint8_t> raw)
      : meta_(meta), raw_(raw) {}
  // Strings, bytes and the value-less types are read inline; numbers out of line.
  [[gnu::always_inline]] bool next(RawValue* value) {
    std::uint64_t meta = 0;
    bool is_null = false;
    if (!meta_.next(&meta, &is_null)) [[unlikely]]
      return false;
    if (is_null) meta = 0;  // a null metadata entry is a null value
    const std::uint64_t length = meta >> 4;
    const auto type = static_cast<std::uint8_t>(meta & 0x0f);
    if (length > raw_.size() - position_) [[unlikely]] {
      error_ = ColumnError::Truncated;
      return false;
    }
    *value = RawValue{};
    value->type = type;
    value->offset = position_;
    value->length = static_cast<std::size_t>(length);
    if (type >= static_cast<std::uint8_t>(ValueType::Uint) &&
        type != static_cast<std::uint8_t>(ValueType::String) &&
        type != static_cast<std::uint8_t>(ValueType::Bytes) &&
        type <= static_cast<std::uint8_t>(ValueType::Timestamp)) {
      if (!read_number(value)) return false;
    } else if (type < static_cast<std::uint8_t>(ValueType::Uint) && length != 0) [[unlikely]] {
      error_ = ColumnError::Invalid;  // null, false and true hold no bytes
      return false;
    }
    position_ += static_cast<std::size_t>(length);
    return true;
  }
  bool done() const { return meta_.done() && position_ == raw_.size(); }
  ColumnError error() const { return error_ != ColumnError::None ? error_ : meta_.error(); }
  std::span<const std::uint8_t> raw() const { return raw_; }

  // How many of the next values are sure to have the metadata of the last one read (a string
  // of `length` bytes), as far as the raw column holds them; and skipping n of them.
  std::uint64_t repeats(std::size_t length) const {
    const std::uint64_t same = meta_.repeats();
    return length == 0 ? same : std::min<std::uint64_t>(same, (raw_.size() - position_) / length);
  }
  void skip(std::uint64_t n, std::size_t length) {
    meta_.skip(n);
    position_ += static_cast<std::size_t>(n) * length;
  }

 private:
  // The number of type `value->type` in the `value->length` bytes at `value->offset`.
  bool read_number(RawValue* value);

  UintDecoder meta_;
  std::span<const std::uint8_t> raw_;
  std::size_t position_ = 0;
  ColumnError error_ = ColumnError::None;
};

}  // namespace vorn::automerge
