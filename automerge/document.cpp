// SPDX-License-Identifier: Apache-2.0
#include "automerge/document.h"

#include "automerge/load.h"
#include "automerge/op_set.h"

namespace vorn::automerge {

// Joins the public reader to the operation set behind it. load() has the bytes decoded into an
// OpSet, wraps that in a State and gives the State to a Document, whose read methods forward to
// it. Since State is completed here, the public header needs only its name. A moved-from Document
// has a null State, so reading through it is not allowed.
struct Document::State {
  std::unique_ptr<OpSet> ops;
};

Document::Document(std::unique_ptr<State> state) : state_(std::move(state)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
// Defaulted here and not in the header: deleting the State needs its full definition.
Document::~Document() = default;

std::string_view automerge_error_text(AutomergeErrorKind kind) {
  switch (kind) {
    case AutomergeErrorKind::Truncated:
      return "truncated document";
    case AutomergeErrorKind::BadMagic:
      return "not an Automerge document";
    case AutomergeErrorKind::BadChecksum:
      return "checksum mismatch";
    case AutomergeErrorKind::BadChunk:
      return "malformed chunk";
    case AutomergeErrorKind::BadColumn:
      return "malformed column data";
    case AutomergeErrorKind::BadDeflate:
      return "corrupt compressed data";
    case AutomergeErrorKind::BadOps:
      return "inconsistent operations";
    case AutomergeErrorKind::MissingDependencies:
      return "missing change dependencies";
    case AutomergeErrorKind::TooLarge:
      return "document exceeds the size limits";
    case AutomergeErrorKind::NotAnObject:
      return "the value is not an object";
    case AutomergeErrorKind::NotText:
      return "the object is not a text object";
  }
  // Reached only by a value that matches no enumerator.
  return "unknown error";
}

std::expected<Value, AutomergeError> Document::root_value(std::string_view key) const {
  return state_->ops->root_value(key);
}

std::expected<SecretBuffer, AutomergeError> Document::text(const ObjectId& id) const {
  return state_->ops->text(id);
}

std::expected<Document, AutomergeError> load(std::span<const std::uint8_t> bytes) {
  auto ops = load_op_set(bytes);
  // The error passes through unchanged, and no Document is made.
  if (!ops) return std::unexpected(ops.error());
  auto state = std::make_unique<Document::State>();
  state->ops = std::move(*ops);
  return Document(std::move(state));
}

}  // namespace vorn::automerge
