// SPDX-License-Identifier: Apache-2.0
#include "automerge/chunk.h"

#include <gcrypt.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace vorn::automerge {
namespace {

// Reads the binary framing of Automerge data: read_chunk() checks one chunk's header and checksum
// and inflates its contents if needed, and FieldReader then walks fields with a cursor that moves
// forward. Column metadata comes first and the column bytes follow in the same order, so
// column_layout() must run before column_data(). Results are views, not copies: they point into
// the input or into buffers the caller supplies, which must outlive them. Inflation is charged to
// an InflateBudget passed in by the caller, so streams sharing one also share its limit.
constexpr std::uint8_t kMagic[4] = {0x85, 0x6f, 0x4a, 0x83};
// Set in a column specification when that column's bytes are compressed. column_layout() keeps the
// bit so that column_data() knows to inflate, and column_data() then strips it.
constexpr std::uint32_t kDeflateBit = 0x08;

AutomergeError err(AutomergeErrorKind kind, std::string_view reason) {
  return AutomergeError{kind, reason};
}

// libgcrypt wants gcry_check_version() called before other use. If the process has already
// finished initialization elsewhere, that is left as it is; call_once keeps concurrent first calls
// from racing.
void init_gcrypt() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
      gcry_check_version(nullptr);
      gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    }
  });
}

// zlib's window and state hold plaintext: wipe them before they go back to the allocator.
voidpf wiping_alloc(voidpf, uInt items, uInt size) {
  // zlib's free callback receives no size, yet the wipe needs one, so the size is stored in a
  // 16-byte prefix: a request for 100 bytes allocates 116 and zlib gets the address 16 bytes in.
  // Using 16 rather than the size of n preserves 16-byte alignment. The cast widens the product
  // before it can wrap at 32 bits.
  const std::size_t n = static_cast<std::size_t>(items) * size;
  auto* block = static_cast<std::uint8_t*>(::operator new(n + 16, std::nothrow));
  if (block == nullptr) return Z_NULL;
  std::memcpy(block, &n, sizeof n);
  return block + 16;
}

void wiping_free(voidpf, voidpf address) {
  if (address == Z_NULL) return;
  auto* block = static_cast<std::uint8_t*>(address) - 16;
  std::size_t n = 0;
  std::memcpy(&n, block, sizeof n);
  secure_wipe(block, n + 16);
  ::operator delete(block);
}

// Seven bits go into each byte, so 127 takes one byte, 300 takes two, and 0 still takes one.
std::size_t uleb_size(std::uint64_t v) {
  std::size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

// Writes the lowest seven bits first and sets the top bit on every byte but the last: 300 becomes
// 0xAC 0x02. The caller provides the room, at most 10 bytes for a 64-bit value.
void write_uleb(std::uint64_t v, std::uint8_t* out) {
  while (v >= 0x80) {
    *out++ = static_cast<std::uint8_t>(v | 0x80);
    v >>= 7;
  }
  *out = static_cast<std::uint8_t>(v);
}

// SHA-256 of the chunk type, the LEB128 contents length and the contents.
ChangeHash chunk_hash(std::uint8_t type, std::span<const std::uint8_t> contents) {
  init_gcrypt();
  // One type byte plus the longest LEB128 form of a 64-bit length, 10 bytes.
  std::uint8_t header[11];
  header[0] = type;
  write_uleb(contents.size(), header + 1);
  const std::size_t header_size = 1 + uleb_size(contents.size());
  gcry_md_hd_t md = nullptr;
  ChangeHash hash{};
  if (gcry_md_open(&md, GCRY_MD_SHA256, 0) != 0) return hash;
  gcry_md_write(md, header, header_size);
  gcry_md_write(md, contents.data(), contents.size());
  std::memcpy(hash.data(), gcry_md_read(md, GCRY_MD_SHA256), hash.size());
  gcry_md_close(md);
  return hash;
}

}  // namespace

// Meant for a reader that has already failed: even None yields a BadColumn error.
AutomergeError column_error(ColumnError error) {
  switch (error) {
    case ColumnError::Truncated:
      return err(AutomergeErrorKind::BadColumn, "column data ends early");
    case ColumnError::Overlong:
      return err(AutomergeErrorKind::BadColumn, "overlong LEB128 in a column");
    case ColumnError::Overflow:
      return err(AutomergeErrorKind::BadColumn, "number overflow in a column");
    case ColumnError::Invalid:
    case ColumnError::None:
      break;
  }
  return err(AutomergeErrorKind::BadColumn, "invalid column data");
}

InflateBudget::InflateBudget(std::size_t input_size) {
  // One DEFLATE stream expands at most 1032 times; only a stream inside a stream does more.
  const std::size_t slack = std::size_t{64} << 10;
  // Dividing first tests for overflow without causing it. An input too large for the product
  // saturates to SIZE_MAX, and the ceiling below then decides.
  const std::size_t by_input = input_size > (SIZE_MAX - slack) / kInflateRatio
                                   ? SIZE_MAX
                                   : slack + input_size * kInflateRatio;
  limit_ = std::min(by_input, kInflateCeiling);
}

std::expected<void, AutomergeError> inflate_raw(std::span<const std::uint8_t> in,
                                                InflateBudget& budget, SecretBuffer& out) {
  z_stream z{};
  z.zalloc = wiping_alloc;
  z.zfree = wiping_free;
  // A negative window size selects raw DLATE data with no zlib header or trailer, here with a 32
  // KiB window. The allocator hooks must be set before this call.
  if (inflateInit2(&z, -15) != Z_OK)
    return std::unexpected(err(AutomergeErrorKind::BadDeflate, "inflate init failed"));
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(std::min<std::size_t>(in.size(), UINT32_MAX));
  const std::size_t cap = budget.remaining();
  out.clear();
  // The output goes into pieces: a first guess, then 1 MiB at a time. A growing buffer would
  // copy what it holds at every step and, while it does, hold it twice over and a half.
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  std::vector<SecretBuffer> pieces;
  std::size_t produced = 0;
  std::size_t in_piece = 0;  // bytes produced into pieces.back()
  int rc = Z_OK;
  for (;;) {
    if (pieces.empty() || in_piece == pieces.back().size()) {
      // Tested before a new piece is allocated, so the pieces together never exceed the remaining
      // budget. With no budget left, the call fails before inflating anything.
      if (produced >= cap) {
        inflateEnd(&z);
        return std::unexpected(
            err(AutomergeErrorKind::TooLarge, "inflated data exceeds the limit"));
      }
      // 100 bytes of input get a first piece of 1024 bytes, 10000 bytes get 40000, unless the
      // budget leaves less.
      const std::size_t want = pieces.empty() ? std::max<std::size_t>(in.size() * 4, 1024) : kPiece;
      pieces.emplace_back(std::min(cap - produced, want));
      in_piece = 0;
    }
    SecretBuffer& piece = pieces.back();
    z.next_out = piece.data() + in_piece;
    z.avail_out = static_cast<uInt>(std::min<std::size_t>(piece.size() - in_piece, UINT32_MAX));
    const uInt before = z.avail_out;
    rc = inflate(&z, Z_NO_FLUSH);
    in_piece += before - z.avail_out;
    produced += before - z.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc == Z_BUF_ERROR && z.avail_out != 0) break;  // input exhausted before the end
    // Z_OK means there may be more to do, so the loop goes on. A stream cut short ends here or
    // just above, once inflate() can make no progress, and is rejected below.
    if (rc != Z_OK) break;
  }
  if (pieces.size() == 1) {
    // The usual small result is moved rather than copied, then trimmed to the bytes actually
    // produced.
    out = std::move(pieces.front());
    out.resize(produced);
  } else {
    out = SecretBuffer(produced);
    std::size_t at = 0;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      // A new piece is added only when the previous one is full, so only the last can be partly
      // filled.
      const std::size_t n = k + 1 == pieces.size() ? in_piece : pieces[k].size();
      if (n != 0) std::memcpy(out.data() + at, pieces[k].data(), n);
      at += n;
    }
  }
  // Reaching the end marker is not enough: input zlib was given but left unused after it also
  // makes the stream corrupt.
  const bool ok = rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!ok) return std::unexpected(err(AutomergeErrorKind::BadDeflate, "corrupt deflate stream"));
  // Only a stream that inflated successfully is charged.
  budget.use(produced);
  return {};
}

// A chunk is 4 magic bytes, 4 checksum bytes, a type byte, a LEB128 length and the contents. After
// a compressed chunk the returned contents point into inflated, so that buffer must stay unchanged
// while the chunk is in use.
std::expected<Chunk, AutomergeError> read_chunk(std::span<const std::uint8_t> bytes,
                                                std::size_t* consumed, InflateBudget& budget,
                                                SecretBuffer& inflated) {
  // Four bytes are enough to check the magic, so foreign input of 4 to 9 bytes is reported as bad
  // magic rather than as cut short.
  if (bytes.size() < 4)
    return std::unexpected(err(AutomergeErrorKind::Truncated, "chunk header cut short"));
  if (std::memcmp(bytes.data(), kMagic, 4) != 0)
    return std::unexpected(err(AutomergeErrorKind::BadMagic, "bad magic bytes"));
  // Magic, checksum and type take nine bytes, and the length takes at least one more.
  if (bytes.size() < 10)
    return std::unexpected(err(AutomergeErrorKind::Truncated, "chunk header cut short"));
  const std::uint8_t* checksum = bytes.data() + 4;
  const std::uint8_t type = bytes[8];
  const std::uint8_t* p = bytes.data() + 9;
  const std::uint8_t* end = bytes.data() + bytes.size();
  std::uint64_t length = 0;
  const LebStatus s = read_uleb(&p, end, &length);
  if (s == LebStatus::Truncated)
    return std::unexpected(err(AutomergeErrorKind::Truncated, "chunk header cut short"));
  if (s != LebStatus::Ok)
    return std::unexpected(err(AutomergeErrorKind::BadChunk, "bad chunk length"));
  // Comparing with the bytes left avoids forming a pointer past the end, and makes the narrowing
  // of length below lossless.
  if (length > static_cast<std::uint64_t>(end - p))
    return std::unexpected(err(AutomergeErrorKind::Truncated, "chunk cut short"));
  if (type > 2) return std::unexpected(err(AutomergeErrorKind::BadChunk, "unknown chunk type"));
  Chunk chunk;
  chunk.type = static_cast<ChunkType>(type);
  chunk.contents = {p, static_cast<std::size_t>(length)};
  *consumed = static_cast<std::size_t>(p - bytes.data()) + chunk.contents.size();
  // By now consumed has been set from the stored, compressed size, which is what the caller must
  // skip to reach the next chunk.
  if (chunk.type == ChunkType::CompressedChange) {
    auto inflated_ok = inflate_raw(chunk.contents, budget, inflated);
    if (!inflated_ok) return std::unexpected(inflated_ok.error());
    // The hash covers the type byte and the inflated contents, so the type is changed before
    // hashing. A change thus has the same hash whether it was stored compressed or not.
    chunk.type = ChunkType::Change;
    chunk.contents = inflated.span();
  }
  chunk.hash = chunk_hash(static_cast<std::uint8_t>(chunk.type), chunk.contents);
  // The stored checksum is the first four bytes of the SHA-256 hash.
  if (std::memcmp(chunk.hash.data(), checksum, 4) != 0)
    return std::unexpected(err(AutomergeErrorKind::BadChecksum, "checksum mismatch"));
  return chunk;
}

// Running out of bytes is reported as Truncated, any other decoding failure as BadChunk.
std::expected<std::uint64_t, AutomergeError> FieldReader::uleb() {
  std::uint64_t v = 0;
  const LebStatus s = read_uleb(&p_, end_, &v);
  if (s == LebStatus::Truncated)
    return std::unexpected(err(AutomergeErrorKind::Truncated, "chunk fields cut short"));
  if (s != LebStatus::Ok)
    return std::unexpected(err(AutomergeErrorKind::BadChunk, "bad LEB128 in chunk fields"));
  return v;
}

std::expected<std::int64_t, AutomergeError> FieldReader::sleb() {
  std::int64_t v = 0;
  const LebStatus s = read_sleb(&p_, end_, &v);
  if (s == LebStatus::Truncated)
    return std::unexpected(err(AutomergeErrorKind::Truncated, "chunk fields cut short"));
  if (s != LebStatus::Ok)
    return std::unexpected(err(AutomergeErrorKind::BadChunk, "bad LEB128 in chunk fields"));
  return v;
}

// Returns a view and moves the cursor past it. A request beyond the end fails and leaves the
// cursor in place; n of 0 gives an empty view.
std::expected<std::span<const std::uint8_t>, AutomergeError> FieldReader::bytes(std::uint64_t n) {
  if (n > static_cast<std::uint64_t>(end_ - p_))
    return std::unexpected(err(AutomergeErrorKind::Truncated, "chunk fields cut short"));
  std::span<const std::uint8_t> out(p_, static_cast<std::size_t>(n));
  p_ += n;
  return out;
}

std::expected<std::span<const std::uint8_t>, AutomergeError> FieldReader::length_prefixed() {
  auto n = uleb();
  if (!n) return std::unexpected(n.error());
  return bytes(*n);
}

std::expected<std::vector<std::pair<std::uint32_t, std::uint64_t>>, AutomergeError>
FieldReader::column_layout() {
  auto count = uleb();
  if (!count) return std::unexpected(count.error());
  // Each column takes at least two bytes of metadata.
  if (*count > static_cast<std::uint64_t>(end_ - p_) / 2)
    return std::unexpected(err(AutomergeErrorKind::Truncated, "column metadata cut short"));
  std::vector<std::pair<std::uint32_t, std::uint64_t>> layout;
  // The check above ties count to the bytes really present, so a forged count cannot force a huge
  // reservation.
  layout.reserve(static_cast<std::size_t>(*count));
  // Starting below zero lets a first column with specification 0 pass the strict comparison.
  std::int64_t previous = -1;
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto spec = uleb();
    if (!spec) return std::unexpected(spec.error());
    auto length = uleb();
    if (!length) return std::unexpected(length.error());
    if (*spec > UINT32_MAX)
      return std::unexpected(err(AutomergeErrorKind::BadChunk, "column specification too large"));
    // Order is judged without the compression bit: 0x15 and 0x1D both normalize to 0x15, so the
    // second is rejected as a duplicate.
    const auto normalized = static_cast<std::int64_t>(*spec & ~std::uint64_t{kDeflateBit});
    if (normalized <= previous)
      return std::unexpected(err(AutomergeErrorKind::BadChunk, "columns not in normalized order"));
    previous = normalized;
    layout.emplace_back(static_cast<std::uint32_t>(*spec), *length);
  }
  return layout;
}

// Takes each column's bytes from the cursor, which must stand at the start of the column data.
// Plain columns view the chunk itself, compressed ones view a buffer added to keep.
std::expected<std::vector<Column>, AutomergeError> FieldReader::column_data(
    const std::vector<std::pair<std::uint32_t, std::uint64_t>>& layout, InflateBudget& budget,
    std::vector<SecretBuffer>& keep) {
  std::vector<Column> columns;
  columns.reserve(layout.size());
  for (const auto& [spec, length] : layout) {
    auto data = bytes(length);
    if (!data) return std::unexpected(data.error());
    Column column{spec & ~kDeflateBit, *data};
    if ((spec & kDeflateBit) != 0) {
      SecretBuffer buffer;
      auto ok = inflate_raw(*data, budget, buffer);
      if (!ok) return std::unexpected(ok.error());
      keep.push_back(std::move(buffer));
      // The view is taken from the buffer in keep, since the local one ends with this block.
      column.data = keep.back().span();
    }
    columns.push_back(column);
  }
  return columns;
}

// A missing column and an empty one both give an empty span, so callers cannot tell them apart.
// Specifications are compared without the compression bit, as column_data() stores them.
std::span<const std::uint8_t> find_column(const std::vector<Column>& columns, std::uint32_t spec) {
  for (const Column& c : columns)
    if (c.spec == spec) return c.data;
  return {};
}

}  // namespace vorn::automerge
