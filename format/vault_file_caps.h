#pragma once
// The largest size, in bytes, of each file read from a vault folder: the same caps as the
// backup container's member families for the same files. Every vault file is read with
// Env::read_file_capped(path, cap), so a FIFO, a device or an oversized file costs nothing:
//   - a note or a snapshot that is refused becomes an undecodable item (its bytes preserved
//     where they can be read at all);
//   - an attachment that is refused could not be decrypted (the export fails as for a corrupt
//     blob);
//   - "vault.meta" refused is an invalid vault.meta;
//   - a refused attachments catalog or preferences file reads as absent, as a damaged one does.

#include <cstdint>

namespace vorn {

inline constexpr std::uint64_t kVaultMetaMaxBytes = 65'981;
inline constexpr std::uint64_t kVaultPrefsMaxBytes = 65'602;
inline constexpr std::uint64_t kNoteFileMaxBytes = 17'825'792;
inline constexpr std::uint64_t kSnapshotFileMaxBytes = 17'825'792;
inline constexpr std::uint64_t kAttachmentsCatalogMaxBytes = 17'825'792;
inline constexpr std::uint64_t kAttachmentFileMaxBytes = 68'157'440;

}  // namespace vorn
