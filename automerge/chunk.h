// SPDX-License-Identifier: Apache-2.0
#pragma once
// Chunk framing of the Automerge binary format: magic bytes, a checksum (the first four bytes
// of the SHA-256 of type, length and contents), a type byte and a LEB128 length; and the
// column layout shared by document and change chunks.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "automerge/column_decoders.h"
#include "automerge/document.h"
#include "platform/secret_buffer.h"

namespace vorn::automerge {

enum class ChunkType : std::uint8_t { Document = 0, Change = 1, CompressedChange = 2 };

using ChangeHash = std::array<std::uint8_t, 32>;

// Limits what decompression may produce over one load: at most 64 KiB plus 1032 times the
// input (what one DEFLATE stream can expand to), and never more than 32 MiB.
class InflateBudget {
 public:
  static constexpr std::size_t kInflateRatio = 1032;
  static constexpr std::size_t kInflateCeiling = std::size_t{32} << 20;

  explicit InflateBudget(std::size_t input_size);
  // The most one stream may still produce.
  std::size_t remaining() const { return limit_ - used_; }
  void use(std::size_t n) { used_ += n; }
  std::size_t used() const { return used_; }

 private:
  std::size_t limit_;
  std::size_t used_ = 0;
};

// Inflates a raw DEFLATE stream (no zlib header) into `out`. The stream must end exactly at the
// end of `in`. Fails with BadDeflate or TooLarge (output past the budget).
std::expected<void, AutomergeError> inflate_raw(std::span<const std::uint8_t> in,
                                                InflateBudget& budget, SecretBuffer& out);

struct Chunk {
  ChunkType type = ChunkType::Document;
  std::span<const std::uint8_t> contents;  // for a compressed change: the inflated contents
  ChangeHash hash{};                       // of the (uncompressed) chunk
};

// Reads the chunk at the start of `bytes`, verifies its checksum and inflates a compressed
// change chunk into `inflated` (which must outlive the chunk). *consumed gets the chunk size.
std::expected<Chunk, AutomergeError> read_chunk(std::span<const std::uint8_t> bytes,
                                                std::size_t* consumed, InflateBudget& budget,
                                                SecretBuffer& inflated);

// A column of a chunk's column block: its specification and data (inflated if it was
// compressed).
struct Column {
  std::uint32_t spec = 0;  // without the deflate bit
  std::span<const std::uint8_t> data;
};

// A reader of the fields that open document and change chunks.
class FieldReader {
 public:
  explicit FieldReader(std::span<const std::uint8_t> bytes)
      : p_(bytes.data()), end_(bytes.data() + bytes.size()) {}
  std::expected<std::uint64_t, AutomergeError> uleb();
  std::expected<std::int64_t, AutomergeError> sleb();
  std::expected<std::span<const std::uint8_t>, AutomergeError> bytes(std::uint64_t n);
  // A uLEB128 length followed by that many bytes.
  std::expected<std::span<const std::uint8_t>, AutomergeError> length_prefixed();
  // Column metadata: a count, then (specification, length) pairs, in normalized order.
  std::expected<std::vector<std::pair<std::uint32_t, std::uint64_t>>, AutomergeError>
  column_layout();
  // Takes the data of columns laid out by column_layout, inflating compressed ones into
  // buffers kept in `keep`. Unknown columns are dropped.
  std::expected<std::vector<Column>, AutomergeError> column_data(
      const std::vector<std::pair<std::uint32_t, std::uint64_t>>& layout, InflateBudget& budget,
      std::vector<SecretBuffer>& keep);
  std::span<const std::uint8_t> rest() const { return {p_, static_cast<std::size_t>(end_ - p_)}; }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

// The data of the column with specification `spec` (deflate bit clear), or an empty span.
std::span<const std::uint8_t> find_column(const std::vector<Column>& columns, std::uint32_t spec);

// The load error for a column decoding error.
AutomergeError column_error(ColumnError error);

}  // namespace vorn::automerge
