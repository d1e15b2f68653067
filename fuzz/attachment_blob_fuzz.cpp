// SPDX-License-Identifier: Apache-2.0
// Attachment blobs. The first byte chooses what the rest is: 0 a whole blob, 1 the content of
// a "VOA1" blob, 2 of a "VOA5" blob, sealed here with fixed keys.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/fuzz_seal.h"
#include "protocol/attachment_blob.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorn;
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  constexpr std::string_view kContentType = "image/png";
  if (data[0] % 3 == 0) {
    (void)decode_attachment_blob(rest, fuzz::kAttachmentId, kContentType, fuzz::kItemsKey,
                                 fuzz::kItemsKeyId);
    return 0;
  }
  const auto blob = fuzz::seal_attachment_blob(data[0] % 3 == 2, kContentType, rest);
  const auto content = decode_attachment_blob(blob, fuzz::kAttachmentId, kContentType,
                                              fuzz::kItemsKey, fuzz::kItemsKeyId);
  if (!content || !std::ranges::equal(content->span(), rest)) __builtin_trap();
  return 0;
}
