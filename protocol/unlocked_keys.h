// SPDX-License-Identifier: Apache-2.0
#pragma once
// The key set an unlock hands to the export: every key lives in a SecretBuffer, so it is
// zeroed when the record is released.

#include <array>
#include <cstdint>
#include <optional>

#include "platform/io_error.h"
#include "platform/secret_buffer.h"

namespace vorn {

// Selects every label and associated-data header: VOV1 vaults use v0.1, NTV vaults v0.2.
enum class Scheme { V0_1, V0_2 };

struct UnlockedKeys {
  Scheme scheme = Scheme::V0_2;
  SecretBuffer root_key;                        // 32 bytes
  std::optional<SecretBuffer> group_key;        // 32 bytes; NTV6, NTV7 and NTV8 only
  SecretBuffer items_key;                       // 32 bytes
  std::array<std::uint8_t, 16> items_key_id{};  // not secret
};

// OutOfMemory: the Argon2id derivation could not have the memory its parameters ask for;
// Cancelled: the derivation was stopped by its cancellation flag. Neither is a wrong
// credential: nothing was derived.
enum class UnlockErrorKind {
  WrongCredential,
  InvalidMeta,
  UnknownGeneration,
  NoIdentityWrap,
  OutOfMemory,
  Cancelled,
};

struct UnlockError {
  UnlockErrorKind kind = UnlockErrorKind::InvalidMeta;
  std::array<std::uint8_t, 4> magic{};  // the bytes found, for UnknownGeneration
  std::uint32_t memory_kib = 0;         // the derivation's memory, for OutOfMemory
  IoCause cause{};                      // for InvalidMeta: the read that failed, if one did
};

}  // namespace vorn
