// SPDX-License-Identifier: Apache-2.0
#pragma once
// The largest size, in bytes, of each file read from a vault folder or carried by a backup
// container (whose families map to these in family_cap). Every vault file is read with
// Env::read_file_capped(path, cap), so a FIFO, a device or an oversized file costs nothing:
//   - a note or a snapshot that is refused becomes an undecodable item (its bytes preserved
//     where they can be read at all);
//   - an attachment that is refused could not be decrypted (the export fails as for a corrupt
//     blob);
//   - "vault.meta" refused is an invalid vault.meta;
//   - a refused attachments catalog or preferences file reads as absent, as a damaged one does.

#include <algorithm>
#include <cstdint>

namespace vorn {

// vault.meta, by generation: the base record is 345 bytes; a block of up to 65,536 bytes
// follows it in NTV5 (extension block, mode 2), NTV6, NTV7 and NTV8 (opaque block).
inline constexpr std::uint64_t kMetaBlockMaxBytes = 65'536;
// NTV5 flags 0x12: base, extension seal (72), block nonce and length (28), block, trailer (72).
inline constexpr std::uint64_t kNtv5MetaMaxBytes = 445 + kMetaBlockMaxBytes + 72;  // 66,053
// NTV6 and NTV8: base, group key wrap (88), group key number (8), block length (4), block.
inline constexpr std::uint64_t kNtv6MetaMaxBytes = 445 + kMetaBlockMaxBytes;  // 65,981
// NTV7: NTV6's layout plus the person wrap (1,088 + 32 + 24 + 64 bytes).
inline constexpr std::uint64_t kNtv7MetaMaxBytes = 1'653 + kMetaBlockMaxBytes;  // 67,189

// A vault folder's vault.meta may be any valid file: the largest of every generation.
inline constexpr std::uint64_t kVaultMetaMaxBytes =
    std::max({std::uint64_t{345}, kNtv5MetaMaxBytes, kNtv6MetaMaxBytes, kNtv7MetaMaxBytes});
static_assert(kVaultMetaMaxBytes == 67'189);

// The other caps, each number written once; a vault folder and a backup container bound the
// same file by the same cap.
inline constexpr std::uint64_t kVaultPrefsMaxBytes = 65'602;
inline constexpr std::uint64_t kSmallFileMaxBytes = 262'210;  // memories, the personality
inline constexpr std::uint64_t kAgentMemoryMaxBytes = 1'048'642;
inline constexpr std::uint64_t kMediumFileMaxBytes = 4'194'370;  // the vault's other indexes
inline constexpr std::uint64_t kLargeFileMaxBytes = 17'825'792;  // notes, snapshots, catalog, chats
inline constexpr std::uint64_t kAttachmentFileMaxBytes = 68'157'440;

inline constexpr std::uint64_t kNoteFileMaxBytes = kLargeFileMaxBytes;
inline constexpr std::uint64_t kSnapshotFileMaxBytes = kLargeFileMaxBytes;
inline constexpr std::uint64_t kAttachmentsCatalogMaxBytes = kLargeFileMaxBytes;

// The backup container's vault.meta cap is the NTV6 and NTV8 maximum, below the largest valid
// NTV5 and NTV7 files: a container cannot carry those, a vault folder can.
inline constexpr std::uint64_t kContainerVaultMetaMaxBytes = kNtv6MetaMaxBytes;

}  // namespace vorn
