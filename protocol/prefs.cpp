// SPDX-License-Identifier: Apache-2.0
#include "protocol/prefs.h"

#include <string_view>
#include <utility>

#include "platform/coding.h"
#include "protocol/aead.h"
#include "protocol/encoding.h"

namespace vorn {
namespace {

// The 24-byte nonce fills 6 to 29 and the length 30 to 33, which ends the 34-byte header.
constexpr std::size_t kNonceOffset = 6;
constexpr std::size_t kSealedLengthOffset = 30;

}  // namespace

std::expected<Preferences, PrefsError> open_preferences(
    std::span<const std::uint8_t> blob, const SecretBuffer& prefs_key,
    const std::array<std::uint8_t, 16>& vault_id) {
  if (blob.size() < 4) return std::unexpected(PrefsError::TooShort);
  Scheme scheme = Scheme::V0_1;
  const std::string_view magic(reinterpret_cast<const char*>(blob.data()), 4);
  if (magic == "VOP1") {
    scheme = Scheme::V0_1;
  } else if (magic == "VOP5") {
    scheme = Scheme::V0_2;
  } else {
    return std::unexpected(PrefsError::WrongMagic);
  }
  // Tested after the magic, so 10 bytes with an unknown magic give WrongMagic, not TooShort. The
  // fixed-offset reads and the subtraction below rely on it.
  if (blob.size() < kPrefsHeaderSize) return std::unexpected(PrefsError::TooShort);
  if (blob[4] != 1) return std::unexpected(PrefsError::WrongVersion);
  if (blob[5] != 0) return std::unexpected(PrefsError::ReservedSet);
  const std::size_t sealed_size = read_be32(blob, kSealedLengthOffset);
  // The limit is 65536 + 32 = 65568 bytes, tag included.
  if (sealed_size > kMaxPrefsTextSize + kCommitmentTagSize)
    return std::unexpected(PrefsError::TooLong);
  // Subtracting can't wrap, as the header is known to be there: a 100-byte blob has room for n =
  // 66, while 67 is Truncated.
  if (blob.size() - kPrefsHeaderSize < sealed_size) return std::unexpected(PrefsError::Truncated);

  // Scheme and vault id are bound in here, so a blob from another vault ends as Envelope even
  // under the same key.
  const auto ad = labelled_ad(scheme, "prefs-blob", vault_id);
  if (!ad) return std::unexpected(PrefsError::Envelope);
  // The text lives only in this SecretBuffer, which wipes it on every return below.
  const auto text = aead_open(prefs_key.span(), blob.subspan(kNonceOffset, kAeadNonceSize),
                              blob.subspan(kPrefsHeaderSize, sealed_size), *ad);
  if (!text) return std::unexpected(PrefsError::Envelope);
  auto settings = read_preferences_text(text->view());
  if (!settings) return std::unexpected(PrefsError::Malformed);
  // The explicit move hands over the lists without copying them, since *settings is an lvalue.
  return std::move(*settings);
}

std::optional<Preferences> read_preferences(std::span<const std::uint8_t> blob,
                                            const SecretBuffer& prefs_key,
                                            const std::array<std::uint8_t, 16>& vault_id) {
  // The specific PrefsError is dropped here; call open_preferences directly when the reason
  // matters.
  auto settings = open_preferences(blob, prefs_key, vault_id);
  if (!settings) return std::nullopt;  // silent: the walk uses the defaults
  return std::move(*settings);
}

}  // namespace vorn
