// SPDX-License-Identifier: Apache-2.0
#include "automerge/column_decoders.h"

#include <cstring>
#include <limits>

namespace vorn::automerge {
namespace column_detail {

// Does the column decoding work that is kept out of line: reading one value at a cursor, counting
// the items of an RLE column, starting a boolean run and parsing the numbers of a value column.
// The value readers turn a LebStatus into a ColumnError, which RleDecoder and count_rle_items pass
// on. The decoder members instead store the error in error_ and return false, so a caller asks
// error() for the reason.
ColumnError from_leb(LebStatus status) {
  switch (status) {
    case LebStatus::Ok:
      return ColumnError::None;
    case LebStatus::Truncated:
      return ColumnError::Truncated;
    case LebStatus::Overlong:
      return ColumnError::Overlong;
    case LebStatus::Overflow:
      return ColumnError::Overflow;
  }
  return ColumnError::Invalid;
}

ColumnError UlebValue::read(const std::uint8_t** p, const std::uint8_t* end, Type* out) {
  return from_leb(read_uleb(p, end, out));
}

ColumnError SlebValue::read(const std::uint8_t** p, const std::uint8_t* end, Type* out) {
  return from_leb(read_sleb(p, end, out));
}

// Reads a uLEB128 length and then points `out` into the input without copying, so the column bytes
// must outlive the result. It works on a local cursor, so *p stays put on failure. The bytes 02
// 'b' 'c' give size 2 and move *p by 3.
ColumnError StringValue::read(const std::uint8_t** p, const std::uint8_t* end, Type* out) {
  const std::uint8_t* q = *p;
  std::uint64_t length = 0;
  const LebStatus s = read_uleb(&q, end, &length);
  if (s != LebStatus::Ok) return from_leb(s);
  // Comparing with the bytes left, before forming q + length, keeps a huge length from producing a
  // pointer outside the buffer.
  if (length > static_cast<std::uint64_t>(end - q)) return ColumnError::Truncated;
  out->data = q;
  out->size = static_cast<std::size_t>(length);
  *p = q + length;
  return ColumnError::None;
}

}  // namespace column_detail

// Walks the same run headers as RleDecoder::start_run, but reads a repeated value once and adds
// its count. *count is written on success alone. Empty data counts as 0 items, although a decoder
// reads it as endless nulls.
template <class V>
bool count_rle_items(std::span<const std::uint8_t> data, std::uint64_t limit, std::uint64_t* count,
                     ColumnError* error) {
  const std::uint8_t* p = data.data();
  const std::uint8_t* end = p + data.size();
  std::uint64_t total = 0;
  typename V::Type scratch{};
  auto fail = [&](ColumnError e) {
    *error = e;
    return false;
  };
  while (p != end) {
    std::int64_t n = 0;
    const LebStatus s = read_sleb(&p, end, &n);
    if (s != LebStatus::Ok) return fail(column_detail::from_leb(s));
    std::uint64_t items = 0;
    if (n > 0) {
      const ColumnError e = V::read(&p, end, &scratch);
      if (e != ColumnError::None) return fail(e);
      items = static_cast<std::uint64_t>(n);
    } else if (n < 0) {
      // Adding 1 before negating keeps INT64_MIN from overflowing. For n = -3 this is -(-2) + 1 =
      // 3.
      items = static_cast<std::uint64_t>(-(n + 1)) + 1;
      for (std::uint64_t i = 0; i < items; ++i) {
        if (p == end) return fail(ColumnError::Truncated);  // also bounds the loop
        const ColumnError e = V::read(&p, end, &scratch);
        if (e != ColumnError::None) return fail(e);
      }
    } else {
      const LebStatus z = read_uleb(&p, end, &items);
      if (z != LebStatus::Ok) return fail(column_detail::from_leb(z));
      if (items == 0) return fail(ColumnError::Invalid);
    }
    // total stays at or below limit, so the subtraction cannot wrap, whereas total + items could.
    if (items > limit - total) return fail(ColumnError::Overflow);
    total += items;
  }
  *count = total;
  return true;
}

// The template body lives in this file, so a new value kind needs its own instantiation here to
// link elsewhere.
template bool count_rle_items<column_detail::UlebValue>(std::span<const std::uint8_t>,
                                                        std::uint64_t, std::uint64_t*,
                                                        ColumnError*);
template bool count_rle_items<column_detail::SlebValue>(std::span<const std::uint8_t>,
                                                        std::uint64_t, std::uint64_t*,
                                                        ColumnError*);
template bool count_rle_items<column_detail::StringValue>(std::span<const std::uint8_t>,
                                                          std::uint64_t, std::uint64_t*,
                                                          ColumnError*);

bool BoolDecoder::next_run(bool* value) {
  if (!present_) {
    *value = false;
    return true;
  }
  // A loop, because a run length of zero is accepted: it flips the value and yields no item. The
  // bytes 00 02 therefore start with two trues.
  while (remaining_ == 0) {
    if (p_ == end_) {
      error_ = ColumnError::Truncated;
      return false;
    }
    const LebStatus s = read_uleb(&p_, end_, &remaining_);
    if (s != LebStatus::Ok) {
      error_ = column_detail::from_leb(s);
      return false;
    }
    value_ = !value_;
  }
  --remaining_;
  *value = value_;
  return true;
}

// Relies on next() having checked that offset and length lie within raw_. position_ is left for
// next() to advance.
bool ValueDecoder::read_number(RawValue* value) {
  const std::uint8_t* start = raw_.data() + value->offset;
  const std::uint8_t* end = start + value->length;
  // A number must fill its declared length exactly: 10 7f with length 2 decodes after one byte and
  // is Invalid.
  const auto exact = [&](LebStatus s, const std::uint8_t* q) {
    if (s != LebStatus::Ok) {
      error_ = column_detail::from_leb(s);
      return false;
    }
    if (q != end) {
      error_ = ColumnError::Invalid;
      return false;
    }
    return true;
  };
  switch (static_cast<ValueType>(value->type)) {
    case ValueType::Uint: {
      const std::uint8_t* q = start;
      const LebStatus s = read_uleb(&q, end, &value->uint_value);
      return exact(s, q);
    }
    case ValueType::Int:
    case ValueType::Counter:
    case ValueType::Timestamp: {
      const std::uint8_t* q = start;
      const LebStatus s = read_sleb(&q, end, &value->int_value);
      return exact(s, q);
    }
    case ValueType::Float:
      if (value->length != 8) {
        error_ = ColumnError::Invalid;
        return false;
      }
      std::memcpy(&value->float_value, start, 8);  // little-endian hosts only
      return true;
    default:
      return true;
  }
}

}  // namespace vorn::automerge
