// SPDX-License-Identifier: Apache-2.0
// The preferences. The first byte chooses what the rest is: 0 a whole blob, 1 the settings
// text of a "VOP5" blob sealed here with a fixed key, 2 the settings text read directly.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "fuzz/fuzz_seal.h"
#include "platform/secret_buffer.h"
#include "protocol/prefs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorn;
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  static const SecretBuffer key{std::span<const std::uint8_t>(fuzz::kBodyKey)};
  switch (data[0] % 3) {
    case 0:
      (void)read_preferences(rest, key, fuzz::kVaultId);
      break;
    case 1: {
      const auto blob = fuzz::seal_labelled_blob({'V', 'O', 'P', '5'}, Scheme::V0_2, "prefs-blob",
                                                 key.span(), rest);
      const auto settings = open_preferences(blob, key, fuzz::kVaultId);
      if (!settings && settings.error() != PrefsError::Malformed &&
          settings.error() != PrefsError::TooLong) {
        __builtin_trap();
      }
      break;
    }
    default:
      (void)read_preferences_text(
          std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()));
      break;
  }
  return 0;
}
