// SPDX-License-Identifier: Apache-2.0
#pragma once
// "vault.meta": the five generations (VOV1, NTV5, NTV6, NTV7, NTV8) and their parsers. The
// parsers only check lengths, fixed bytes and ranges; no sealed field is opened here and no
// key material is ever among the results.
//
// Base record (every generation), offsets in bytes:
//   0 magic(4) 4 version 5 flags 6 vault id(16) 22 KDF algorithm (1 = Argon2id)
//   23 memory KiB(u32) 27 passes(u32) 31 lanes 32 Argon2 version (0x13)
//   33 password salt(16) 49 recovery salt(16) 65 password wrap nonce(24) 89 password wrap(64)
//   153 recovery wrap nonce(24) 177 recovery wrap(64) 241 items key id(16)
//   257 items key wrap nonce(24) 281 items key wrap(64)                       = 345 bytes
// NTV5 may add an extension seal, an extension block and a trailer seal (flags byte);
// NTV6..NTV8 add the group key wrap, its number and an opaque block; NTV7 adds the person wrap.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "protocol/argon2_params.h"
#include "protocol/unlocked_keys.h"

namespace vorn {

enum class MetaError { Malformed };

enum class Generation { VOV1, NTV5, NTV6, NTV7, NTV8 };

inline constexpr std::size_t kBaseRecordSize = 345;

// The generation named by the first four bytes, when they are one of the five magics.
std::optional<Generation> generation_of(std::span<const std::uint8_t> bytes);

using Nonce = std::array<std::uint8_t, 24>;

// A 32-byte key sealed under a 24-byte nonce (64 sealed bytes).
struct SealedKey {
  Nonce nonce{};
  std::array<std::uint8_t, 64> sealed{};
};

// A 16-byte value sealed under a 24-byte nonce (48 sealed bytes); kept, never opened.
struct SealedValue16 {
  Nonce nonce{};
  std::array<std::uint8_t, 48> sealed{};
};

// A sealed block of n bytes (NTV5 extension block); kept, never opened.
struct SealedBlock {
  Nonce nonce{};
  std::vector<std::uint8_t> sealed;
};

struct VaultMeta {
  Generation generation = Generation::VOV1;
  Scheme scheme = Scheme::V0_1;
  std::array<std::uint8_t, 16> vault_id{};
  Argon2Params argon2;
  std::array<std::uint8_t, 16> password_salt{};
  std::array<std::uint8_t, 16> recovery_salt{};
  SealedKey password_wrap;
  SealedKey recovery_wrap;
  std::array<std::uint8_t, 16> items_key_id{};
  SealedKey items_key_wrap;
  // NTV5 only, each present when its flag says so.
  std::optional<SealedValue16> extension_seal;
  std::optional<SealedBlock> extension_block;
  std::optional<SealedValue16> trailer_seal;
  // The whole file as read, for the extension parsers.
  std::vector<std::uint8_t> raw;
};

// NTV6, NTV7, NTV8.
struct GroupExtension {
  VaultMeta base;
  SealedKey group_key_wrap;
  std::uint64_t group_key_number = 0;
  std::vector<std::uint8_t> opaque_block;  // 56..65536 bytes, not interpreted
};

// NTV7: the person wrap after the opaque block.
struct PersonWrap {
  std::array<std::uint8_t, 1088> mlkem_ciphertext{};  // ML-KEM-768
  std::array<std::uint8_t, 32> ephemeral_point{};     // compressed Edwards25519 point
  SealedKey root_key_wrap;                            // the sealed root key and its nonce
};

struct IdentityExtension {
  GroupExtension group;
  PersonWrap person_wrap;
};

// Parses the base record of any generation (and the NTV5 fields). For NTV6..NTV8 only the
// first 345 bytes are checked here; the extension is checked by parse_group_extension.
std::expected<VaultMeta, MetaError> parse_vault_meta(std::span<const std::uint8_t> bytes);

// NTV6, NTV7 and NTV8 files, whole; any other magic is Malformed.
std::expected<GroupExtension, MetaError> parse_group_extension(std::span<const std::uint8_t> bytes);

// NTV7 files, whole; any other magic is Malformed.
std::expected<IdentityExtension, MetaError> parse_identity_extension(
    std::span<const std::uint8_t> bytes);

// memory 8192..4194304 KiB, passes 1..16, lanes 1..16.
std::expected<void, MetaError> check_kdf_params(const Argon2Params& params);

}  // namespace vorn
