#include "automerge/document.h"

namespace vorn::automerge {

struct Document::State {};

Document::Document(std::unique_ptr<State> state) : state_(std::move(state)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

std::string_view automerge_error_text(AutomergeErrorKind kind) {
  switch (kind) {
    case AutomergeErrorKind::Truncated: return "truncated document";
    case AutomergeErrorKind::BadMagic: return "not an Automerge document";
    case AutomergeErrorKind::BadChecksum: return "checksum mismatch";
    case AutomergeErrorKind::BadChunk: return "malformed chunk";
    case AutomergeErrorKind::BadColumn: return "malformed column data";
    case AutomergeErrorKind::BadDeflate: return "corrupt compressed data";
    case AutomergeErrorKind::BadOps: return "inconsistent operations";
    case AutomergeErrorKind::MissingDependencies: return "missing change dependencies";
    case AutomergeErrorKind::TooLarge: return "document exceeds the size limits";
    case AutomergeErrorKind::NotAnObject: return "the value is not an object";
    case AutomergeErrorKind::NotText: return "the object is not a text object";
  }
  return "unknown error";
}

std::expected<Value, AutomergeError> Document::root_value(std::string_view) const {
  return std::unexpected(AutomergeError{AutomergeErrorKind::BadChunk, "not implemented yet"});
}

std::expected<SecretBuffer, AutomergeError> Document::text(const ObjectId&) const {
  return std::unexpected(AutomergeError{AutomergeErrorKind::NotText, "not implemented yet"});
}

std::expected<Document, AutomergeError> load(std::span<const std::uint8_t>) {
  return std::unexpected(AutomergeError{AutomergeErrorKind::BadChunk, "not implemented yet"});
}

}  // namespace vorn::automerge
