// SPDX-License-Identifier: Apache-2.0
// The attachments catalog. The first byte chooses what the rest is: 0 a whole blob, 1 the
// text of a "VOC5" blob sealed here with a fixed key, 2 the text read directly.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "fuzz/fuzz_seal.h"
#include "protocol/attachments_catalog.h"
#include "platform/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorn;
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
  const auto& key = fuzz::kBodyKey;
  switch (data[0] % 3) {
    case 0:
      (void)read_attachments_catalog(rest, key, fuzz::kVaultId);
      break;
    case 1: {
      const auto blob = fuzz::seal_labelled_blob({'V', 'O', 'C', '5'}, Scheme::V0_2,
                                                 "attachments-catalog", key, rest);
      const auto catalog = open_attachments_catalog(blob, key, fuzz::kVaultId);
      if (!catalog && catalog.error() != CatalogError::Malformed) __builtin_trap();
      break;
    }
    default:
      if (const auto catalog = parse_catalog_text(text)) {
        for (const auto& [id, entry] : *catalog) {
          // Every id and name read from the text is valid UTF-8.
          if (!is_valid_utf8(id) || !is_valid_utf8(entry.filename) ||
              !is_valid_utf8(entry.content_type)) {
            __builtin_trap();
          }
        }
      }
      break;
  }
  return 0;
}
