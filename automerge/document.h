// SPDX-License-Identifier: Apache-2.0
#pragma once
// A reader of the Automerge binary format: loads a byte string of document chunks, change
// chunks and compressed change chunks, resolves the current state, and reads root-map keys
// and the text of text objects.
//
// Everything decoded from the document is plaintext: string values and texts come back in
// SecretBuffer, and the reader wipes its own buffers before releasing them.
//
// Resource bounds, so that hostile bytes cost little, set by what a document yields rather
// than by its size: one load inflates (compressed change chunks and DEFLATE columns together)
// at most 64 KiB plus 1032 times the input (what one DEFLATE stream can expand to), and never
// more than 32 MiB. It decodes at most 4 items (operations, changes, operation references) per
// byte of the columns it reads, once inflated, plus 65,536: every character of a saved text
// holds a byte of value at least, while run-length columns describing millions of operations
// in a few bytes are refused before they are decoded. The state it builds takes at most
// 512 MiB, 32 bytes for each byte of the 16 MiB of text a note holds, counted as it is built
// (op_set.h): characters typed or pasted in order are kept as runs, 24 bytes a run, and stay
// runs when later changes edit the text (a run is split where an edit falls); any other
// element costs 24 bytes, a map operation 48, an operation outside the first document chunk
// 192, and the index by id (built only when changes follow the first document, or an element
// is updated) 24 a stored element or run, 64 an operation after. A document that needs more
// fails with TooLarge. So a note's text, typed in order, costs a few times its UTF-8 bytes
// while loading and read (the inflated column, taken over as the value pool, the runs, the
// text read): about 4.7 times at the peak of the automerge-text tool for 9 million characters
// or 16 MiB of prose, about 8 when edits were saved after it. One load takes at most about
// 600 MiB plus twice its input; its time grows as n log n in the operations it holds.
//
// Where this reader departs from Automerge, both readers tried on the same bytes: the heads a
// document chunk declares are not recomputed from its changes (Automerge refuses a document
// whose heads do not match); and with a document chunk present, a change whose dependencies
// are neither a document's heads nor changes of the load is applied. Automerge applies it when
// the dependency is one of the document's own changes and otherwise leaves it out without an
// error; telling the two apart needs the hash of every change a document holds, which this
// reader does not rebuild. Saved files never hold either: both take damaged or crafted bytes.
// Bundle chunks (written only by saveBundle) are not read.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>

#include "platform/secret_buffer.h"

namespace vorn::automerge {

enum class AutomergeErrorKind {
  Truncated,            // the input ends inside a chunk, a column or a value
  BadMagic,             // a chunk does not start with the Automerge magic bytes
  BadChecksum,          // a chunk's checksum does not match its contents
  BadChunk,             // malformed chunk: unknown type, bad header, columns out of order
  BadColumn,            // malformed column data: overlong or overflowing LEB128, bad RLE...
  BadDeflate,           // a compressed chunk or column does not inflate
  BadOps,               // the operations are inconsistent (unknown actor, bad reference,
                        // mismatching heads, invalid action...)
  MissingDependencies,  // change chunks whose dependencies never arrive
  TooLarge,             // a resource cap was reached
  NotAnObject,          // text(): the id names no object (a scalar value, or nothing)
  NotText,              // text(): the id names an object that is not a text object
};

struct AutomergeError {
  AutomergeErrorKind kind = AutomergeErrorKind::BadChunk;
  // A short fixed description (a string literal), never plaintext. For messages and logs.
  std::string_view reason;
};

// A one-line text for the kind ("checksum mismatch", ...).
std::string_view automerge_error_text(AutomergeErrorKind kind);

// Identifies an operation, and so the object or value that operation created. Opaque:
// only meaningful for the Document that produced it. The root map has the id root().
struct ObjectId {
  std::uint64_t counter = 0;  // 0 for the root
  std::uint32_t actor = 0;    // index into the document's actor table
  static ObjectId root() { return ObjectId{}; }
  bool is_root() const { return counter == 0; }
  friend bool operator==(const ObjectId&, const ObjectId&) = default;
};

enum class ObjectType { Map, List, Text, Table };

enum class ValueKind {
  Absent,     // no value under this key
  Object,     // an object: see object_type
  String,     // a string scalar: see string
  Bytes,      // a byte string scalar
  Int,        // signed integer
  Uint,       // unsigned integer
  Float,      // 64-bit IEEE float
  Counter,    // counter (its current value, increments applied)
  Timestamp,  // milliseconds since the epoch
  Boolean,
  Null,
  Unknown,  // a value of a type code this reader does not know (kept, as Automerge does)
};

// The visible value under a map key. When several concurrent values conflict, the winner is
// the one Automerge itself reports (the one set by the greatest operation id).
struct Value {
  ValueKind kind = ValueKind::Absent;
  ObjectId id;  // the operation that set the value (object id for Object)
  ObjectType object_type = ObjectType::Map;  // for Object
  SecretBuffer string;                       // for String (UTF-8) and Bytes
  std::int64_t int_value = 0;                // for Int, Counter, Timestamp, Boolean (0/1)
  std::uint64_t uint_value = 0;              // for Uint
  double float_value = 0;                    // for Float
};

class Document {
 public:
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();  // wipes everything decoded

  // The value under `key` in the root map at the current state (kind Absent if none).
  std::expected<Value, AutomergeError> root_value(std::string_view key) const;

  // The whole text of a text object at the current state, as UTF-8. What Automerge's text
  // read gives: the visible characters in sequence order; marks add nothing; a block (a map
  // object inside the text) reads as U+FFFC. Fails with NotAnObject when `id` names no object
  // (as the id of a scalar value does) and NotText for a map, list or table.
  std::expected<SecretBuffer, AutomergeError> text(const ObjectId& id) const;

  struct State;  // internal

 private:
  friend std::expected<Document, AutomergeError> load(std::span<const std::uint8_t> bytes);
  explicit Document(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Loads a concatenation of chunks (a saved document, possibly followed by incremental saves
// and single changes, compressed or not). Checksums are verified.
std::expected<Document, AutomergeError> load(std::span<const std::uint8_t> bytes);

}  // namespace vorn::automerge
