// SPDX-License-Identifier: Apache-2.0
// The Automerge reader: load, the value under "text" and, when it is an object, its text; and
// the note text read the CRDT notes use.

#include <cstddef>
#include <cstdint>
#include <span>

#include "automerge/document.h"
#include "protocol/crdt_note_blob.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorn;
  const std::span<const std::uint8_t> bytes(data, size);
  auto document = automerge::load(bytes);
  if (document) {
    const auto value = document->root_value("text");
    if (value && value->kind == automerge::ValueKind::Object) (void)document->text(value->id);
    if (value) (void)document->text(value->id);
    (void)document->root_value("");
  }
  (void)read_note_text(bytes);
  return 0;
}
