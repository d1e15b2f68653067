// SPDX-License-Identifier: Apache-2.0
// Embeds and alias rewriting over arbitrary note text: every embed found is rewritten to a
// fixed name, and the rewrite with no names gives the text back unchanged.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "format/embed_span.h"
#include "platform/secret_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorn;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto spans = find_embeds(text);
  std::size_t last_end = 0;
  EmbedNameMap names;
  for (const auto& span : spans) {
    if (span.start < last_end || span.end > text.size() || span.start >= span.end ||
        span.id.size() != kAttachmentIdLength ||
        !text.substr(span.start).starts_with(kEmbedOpening)) {
      __builtin_trap();
    }
    last_end = span.end;
    names.emplace(std::string(span.id), "file.png");
  }
  if (rewrite_embeds(text, spans, {}).view() != text) __builtin_trap();
  (void)rewrite_embeds(text, spans, names);
  SecretBuffer parameters;
  append_alias_parameters(text, parameters);
  if (!parameters.empty() && parameters[0] != '|') __builtin_trap();
  return 0;
}
