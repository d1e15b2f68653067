// SPDX-License-Identifier: Apache-2.0
#include "protocol/vault_meta.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/coding.h"

namespace vorn {
namespace {

// Turns the bytes of a vault.meta file into typed records, or Malformed. The magic selects the
// rules: parse_vault_meta yields the base record and the NTV5 fields, while parse_group_extension
// takes the whole file again, and parse_identity_extension builds on its result. The read helpers
// do no bounds checks, so each parser settles the size before it reads at fixed offsets. The
// parsers store the KDF parameters without testing their ranges; that is left to a separate call
// of check_kdf_params.
constexpr std::size_t kNtv5ExtensionSealEnd = 417;  // 345 + 24 + 48
// Two layouts meet at this offset: NTV5 has 417 + nonce 24 + length 4, NTV6..8 have 345 + group
// key wrap 88 + number 8 + length 4. Both put the length at 441.
constexpr std::size_t kBlockHeaderEnd = 445;        // length field ends here (NTV5 mode 2, NTV6..8)
constexpr std::size_t kTrailerSize = 72;            // 24-byte nonce + 48 sealed bytes
constexpr std::size_t kPersonWrapSize = 1088 + 32 + 24 + 64;  // 1208
constexpr std::uint32_t kMaxBlockLength = 65536;
constexpr std::uint32_t kMinOpaqueLength = 56;

using Span = std::span<const std::uint8_t>;

// The size of the destination array decides how many bytes are copied; the caller must know that
// at + N lies within the input.
template <std::size_t N>
void read_into(std::array<std::uint8_t, N>& out, Span bytes, std::size_t at) {
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), N, out.begin());
}

// Takes 88 bytes in a row: with the nonce at 65, the sealed part is 89..153.
SealedKey read_sealed_key(Span bytes, std::size_t nonce_at) {
  SealedKey wrap;
  read_into(wrap.nonce, bytes, nonce_at);
  read_into(wrap.sealed, bytes, nonce_at + 24);
  return wrap;
}

SealedValue16 read_sealed_value16(Span bytes, std::size_t nonce_at) {
  SealedValue16 value;
  read_into(value.nonce, bytes, nonce_at);
  read_into(value.sealed, bytes, nonce_at + 24);
  return value;
}

// An empty span counts as zero.
bool all_zero(Span bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

bool magic_is(Span bytes, std::string_view magic) {
  return bytes.size() >= 4 && std::memcmp(bytes.data(), magic.data(), 4) == 0;
}

// The base record check on a 345-byte record whose magic and version have already been
// found right for their generation: flags 0, KDF algorithm 1 (Argon2id), Argon2 version 0x13.
// The generation-specific checks of magic, version and flags are done by the callers, which
// is the same as rewriting those bytes to the VOV1 values and checking VOV1.
bool base_fields_valid(Span record, std::uint8_t flags_expected) {
  // Reads up to index 32, so the caller checks the length first. NTV5 passes its own flags byte
  // here, having tested the flag bits already.
  return record[5] == flags_expected && record[22] == 1 && record[32] == kArgon2Version13;
}

VaultMeta read_base_fields(Span bytes, Generation generation) {
  VaultMeta meta;
  meta.generation = generation;
  meta.scheme = generation == Generation::VOV1 ? Scheme::V0_1 : Scheme::V0_2;
  read_into(meta.vault_id, bytes, 6);
  meta.argon2.memory_kib = read_be32(bytes, 23);
  meta.argon2.passes = read_be32(bytes, 27);
  meta.argon2.lanes = bytes[31];
  meta.argon2.version = bytes[32];
  read_into(meta.password_salt, bytes, 33);
  read_into(meta.recovery_salt, bytes, 49);
  meta.password_wrap = read_sealed_key(bytes, 65);
  meta.recovery_wrap = read_sealed_key(bytes, 153);
  read_into(meta.items_key_id, bytes, 241);
  meta.items_key_wrap = read_sealed_key(bytes, 257);
  // The whole input is kept, not just 345 bytes, so that an extension parser can be run on it
  // later.
  meta.raw.assign(bytes.begin(), bytes.end());
  return meta;
}

std::expected<VaultMeta, MetaError> parse_ntv5(Span bytes) {
  const std::size_t length = bytes.size();
  // Only the four magic bytes are certain at this point. A shorter input gets flags 0 and is then
  // refused by the length check, before bytes[4] is read.
  const std::uint8_t flags = bytes.size() > 5 ? bytes[5] : 0;
  const unsigned mode = flags & 0x03;
  const bool trailer = (flags & 0x10) != 0;
  const auto malformed = std::unexpected(MetaError::Malformed);

  if (length != kBaseRecordSize && length < kNtv5ExtensionSealEnd) return malformed;
  // The mask 0xEC leaves bits 0, 1 and 4; without mode 3, the accepted flags are 0x00, 0x01, 0x02,
  // 0x10, 0x11 and 0x12.
  if (bytes[4] != 2 || (flags & 0xEC) != 0 || mode == 3) return malformed;
  if (flags == 0 && length != kBaseRecordSize) return malformed;
  if (mode != 0 && length < kNtv5ExtensionSealEnd) return malformed;
  // A lone trailer sits directly after the base record: 345 + 72 = 417. That is also the length of
  // mode 1 without a trailer, so only the flags tell the two apart.
  if (mode == 0 && trailer && length != kNtv5ExtensionSealEnd) return malformed;

  std::uint32_t block_length = 0;
  if (mode == 2) {
    if (length < kBlockHeaderEnd) return malformed;
    block_length = read_be32(bytes, 441);
    if (block_length < 1 || block_length > kMaxBlockLength) return malformed;
    // For flags 0x12 and a block of 100 bytes the file must have 445 + 100 + 72 = 617 bytes.
    if (length != kBlockHeaderEnd + block_length + (trailer ? kTrailerSize : 0)) return malformed;
  }
  if (mode == 1 && length != kNtv5ExtensionSealEnd + (trailer ? kTrailerSize : 0)) return malformed;

  // Bytes 4 and 5 were checked above under the NTV5 rules; the rest of the base record
  // check follows.
  if (!base_fields_valid(bytes.first(kBaseRecordSize), flags)) return malformed;

  VaultMeta meta = read_base_fields(bytes, Generation::NTV5);
  if (mode != 0) meta.extension_seal = read_sealed_value16(bytes, 345);
  if (mode == 2) {
    SealedBlock block;
    read_into(block.nonce, bytes, 417);
    block.sealed.assign(bytes.begin() + kBlockHeaderEnd,
                        bytes.begin() + kBlockHeaderEnd + block_length);
    meta.extension_block = std::move(block);
  }
  // The trailer is found from the end, as its start varies: 345 when alone, 417 in mode 1, 545 in
  // the 617-byte example.
  if (trailer) meta.trailer_seal = read_sealed_value16(bytes, length - kTrailerSize);
  return meta;
}

}  // namespace

std::optional<Generation> generation_of(Span bytes) {
  if (magic_is(bytes, "VOV1")) return Generation::VOV1;
  if (magic_is(bytes, "NTV5")) return Generation::NTV5;
  if (magic_is(bytes, "NTV6")) return Generation::NTV6;
  if (magic_is(bytes, "NTV7")) return Generation::NTV7;
  if (magic_is(bytes, "NTV8")) return Generation::NTV8;
  return std::nullopt;
}

std::expected<VaultMeta, MetaError> parse_vault_meta(Span bytes) {
  const auto generation = generation_of(bytes);
  if (!generation) return std::unexpected(MetaError::Malformed);
  switch (*generation) {
    case Generation::NTV5:
      return parse_ntv5(bytes);
    case Generation::VOV1:
      // The length test stands first because the other two index into the record.
      if (bytes.size() != kBaseRecordSize || bytes[4] != 1 || !base_fields_valid(bytes, 0)) {
        return std::unexpected(MetaError::Malformed);
      }
      return read_base_fields(bytes, Generation::VOV1);
    case Generation::NTV6:
    case Generation::NTV7:
    case Generation::NTV8:
      // Only the base record here; the version byte is not part of the base check (it is
      // replaced by the VOV1 value before checking), the extension parser tests it.
      if (bytes.size() < kBaseRecordSize || !base_fields_valid(bytes.first(kBaseRecordSize), 0)) {
        return std::unexpected(MetaError::Malformed);
      }
      return read_base_fields(bytes, *generation);
  }
  return std::unexpected(MetaError::Malformed);
}

std::expected<GroupExtension, MetaError> parse_group_extension(Span bytes) {
  const auto generation = generation_of(bytes);
  const auto malformed = std::unexpected(MetaError::Malformed);
  if (!generation || *generation == Generation::VOV1 || *generation == Generation::NTV5)
    return malformed;
  // Only NTV7 carries a person wrap, 1208 bytes after the opaque block, which raises the smallest
  // size tested before the length field is read.
  const bool identity = *generation == Generation::NTV7;
  const std::size_t fixed = kBlockHeaderEnd + (identity ? kPersonWrapSize : 0);  // 445 or 1653

  if (bytes.size() < fixed || bytes[4] != 2) return malformed;
  const std::uint32_t opaque_length = read_be32(bytes, 441);
  if (opaque_length < kMinOpaqueLength || opaque_length > kMaxBlockLength) return malformed;
  // With an opaque block of 56 bytes, NTV6 and NTV8 files have 501 bytes and an NTV7 file 1709.
  if (bytes.size() != fixed + opaque_length) return malformed;
  if (!base_fields_valid(bytes.first(kBaseRecordSize), 0)) return malformed;
  // NTV7 and NTV8 keep the recovery slot empty: salt (49..65), nonce and wrap (153..241).
  if (*generation != Generation::NTV6 &&
      (!all_zero(bytes.subspan(49, 16)) || !all_zero(bytes.subspan(153, 88)))) {
    return malformed;
  }
  const std::uint64_t group_key_number = read_be64(bytes, 433);
  if (group_key_number == 0) return malformed;

  GroupExtension extension;
  extension.base = read_base_fields(bytes, *generation);
  extension.group_key_wrap = read_sealed_key(bytes, 345);
  extension.group_key_number = group_key_number;
  extension.opaque_block.assign(bytes.begin() + kBlockHeaderEnd,
                                bytes.begin() + kBlockHeaderEnd + opaque_length);
  return extension;
}

std::expected<IdentityExtension, MetaError> parse_identity_extension(Span bytes) {
  // An unknown magic gives an empty optional, which compares unequal and is refused too.
  if (generation_of(bytes) != Generation::NTV7) return std::unexpected(MetaError::Malformed);
  auto group = parse_group_extension(bytes);
  if (!group) return std::unexpected(group.error());
  // The group parser has proved the exact size, so the wrap fits. For a 56-byte block it starts at
  // 501, with the point at 1589, the nonce at 1621 and the end at 1709. The offset is taken before
  // group is moved from below.
  const std::size_t at = kBlockHeaderEnd + group->opaque_block.size();
  IdentityExtension identity;
  read_into(identity.person_wrap.mlkem_ciphertext, bytes, at);
  read_into(identity.person_wrap.ephemeral_point, bytes, at + 1088);
  identity.person_wrap.root_key_wrap = read_sealed_key(bytes, at + 1088 + 32);
  identity.group = std::move(*group);
  return identity;
}

std::expected<void, MetaError> check_kdf_params(const Argon2Params& params) {
  // Both ends of each range are accepted. The Argon2 version is not looked at here, since the base
  // record check covers it.
  const bool ok = params.memory_kib >= 8192 && params.memory_kib <= 4194304 && params.passes >= 1 &&
                  params.passes <= 16 && params.lanes >= 1 && params.lanes <= 16;
  if (!ok) return std::unexpected(MetaError::Malformed);
  return {};
}

}  // namespace vorn
