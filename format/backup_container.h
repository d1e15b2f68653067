// SPDX-License-Identifier: Apache-2.0
#pragma once
// The backup container (".vorn-backup"): one file that holds a vault directory.
// `open_backup_container` checks the header and the member table and hashes every member;
// only then are members read in place (`read_container_member`). An extraction may instead
// hash them on its own way through the file (ContainerCheck::TableOnly): each member is hashed
// as it is copied, and the copy counts only once every member matched and the file proved
// unchanged; the caller removes the target on any failure. A container that fails any check
// leaves no file behind.
//
// The file is opened once: every read, from the first check to the last member copied, goes
// through that one descriptor, held in the BackupContainer. Whatever reads a member after
// the verification hashes it again, and the file's size, time and identity (through the
// descriptor, and by its path) are compared with what they were when it was opened: a file
// rewritten, grown, truncated, touched or replaced meanwhile is ChangedWhileRead, never bytes
// other than those verified.
//
//   header, 22 bytes:
//   0 magic "VOB1" (4) | 4 version = 0x01 | 5 reserved = 0x00
//   | 6 member count, u32 BE, <= 1,048,576 | 10 payload length, u64 BE
//   | 18 member table length t, u32 BE, <= 16 MiB
//
//   member table, t bytes at offset 22, one entry per member, back to back (42 + p bytes):
//   path length p, u16 BE, 1..1024 | path (p), "/"-separated UTF-8 | content length, u64 BE
//   | SHA-256 (32) of: path length (2) | path | content
//
//   payload at 22 + t: the contents in table order with nothing between them. The file ends
//   exactly at the end of the payload.
//
// Paths are strictly ascending as unsigned bytes (so unique) and each belongs to one of the
// fifteen families below, whose cap bounds its content length. Contents are streamed through
// one 64 KiB buffer: memory does not grow with a member's or the container's size. All of it
// is public data; the members are the vault's own sealed files.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "format/progress_observer.h"
#include "platform/cancel_token.h"
#include "platform/env.h"
#include "platform/io_error.h"

namespace vorn {

inline constexpr std::size_t kContainerHeaderSize = 22;
inline constexpr std::uint32_t kMaxContainerMembers = 1'048'576;
inline constexpr std::uint32_t kMaxMemberTableLength = 16'777'216;
inline constexpr std::size_t kMaxMemberPathLength = 1024;
// Fixed bytes of a table entry: path length (2) + content length (8) + SHA-256 (32).
inline constexpr std::size_t kMemberEntryFixedSize = 42;
// Contents are read and written in chunks of this size.
inline constexpr std::size_t kContainerChunkSize = 65'536;

// What open_backup_container checks before it returns.
enum class ContainerCheck {
  Members,    // the header, the member table and every member's hash
  TableOnly,  // the header and the member table; the extraction hashes the members
};

// Why a container was refused or could not be extracted.
enum class ContainerErrorKind {
  TooShort,             // 21 bytes or fewer
  MagicMismatch,        // not "VOB1"
  VersionMismatch,      // version byte not 0x01
  ReservedNotZero,      // reserved byte not 0x00
  MemberCountCeiling,   // more than 1,048,576 members
  MemberTableCeiling,   // member table over 16 MiB
  PathInvalid,          // empty, too long, not UTF-8, or not a plain relative path
  PathNotAllowlisted,   // in no member family
  DuplicatePath,        // the same path as the entry before
  NotCanonicalOrder,    // sorts before the entry before
  LengthOverFamilyCap,  // content longer than its family allows
  LengthsInconsistent,  // the length fields disagree with each other or with the file
  HashMismatch,         // a member's content does not match its SHA-256
  ChangedWhileRead,     // the file changed after it was opened (bytes, size, time or identity)
  Cancelled,            // the caller's cancellation token answered true
  IoFailure,            // the system failed a read, write or open (see ContainerError::cause)
};

struct ContainerError {
  ContainerErrorKind kind = ContainerErrorKind::IoFailure;
  IoCause cause{};  // IoFailure only: the call that failed, on the container or a member's file

  static ContainerError of(ContainerErrorKind kind) { return ContainerError{kind, {}}; }
  static ContainerError from_io(IoOperation operation, std::string path, const IoError& error) {
    return ContainerError{ContainerErrorKind::IoFailure,
                          IoCause{operation, std::move(path), error}};
  }
};

// The member families and the cap on each one's content length in bytes.
enum class ContainerFamily : std::uint8_t {
  VaultMeta = 0,           // "vault.meta", 65,981
  VaultPrefs = 1,          // "vault.prefs", 65,602
  VaultDictionary = 2,     // "vault.dictionary", 4,194,370
  VaultThemes = 3,         // "vault.themes", 4,194,370
  Note = 4,                // "notes/<uuid>.vrn", 17,825,792
  Snapshot = 5,            // "snapshots/<uuid>__<uuid>.vrn", 17,825,792
  AttachmentsCatalog = 6,  // "vault.attachments", 17,825,792
  Attachment = 7,          // "attachments/<64 hex>", 68,157,440
  ChatsIndex = 8,          // "vault.chats", 4,194,370
  Chat = 9,                // "chats/<32 hex>", 17,825,792
  AgentMemory = 10,        // "vault.agent-memory", 1,048,642
  Memory = 11,             // "memories/<32 hex>", 262,210
  Personality = 12,        // "vault.personality", 262,210
  MemberNames = 13,        // "vault.member-names", 4,194,370
  DeviceBindings = 14,     // "vault.device-bindings", 4,194,370
};

std::uint64_t family_cap(ContainerFamily family);

// True when `path` is 1 to 1024 bytes, does not start with "/", holds no backslash or NUL,
// and its "/"-separated components are neither empty nor "." nor "..".
bool check_member_path(std::string_view path);

// The family whose pattern matches the whole path, or none. A uuid is the lowercase
// canonical text form (36 characters); hex digits are lowercase only.
std::optional<ContainerFamily> member_family(std::string_view path);

struct ContainerMember {
  std::uint32_t path_offset = 0;  // where the path starts in BackupContainer::member_table
  std::uint16_t path_length = 0;
  std::uint64_t content_length = 0;
  std::array<std::uint8_t, 32> sha256{};
};

// A verified container: its members in table order, and the file they are read from. The
// paths stay in the member table they were read from (at most 16 MiB), so a large table is
// not held twice.
struct BackupContainer {
  std::vector<std::uint8_t> member_table;
  std::vector<ContainerMember> members;
  std::uint64_t payload_offset = kContainerHeaderSize;  // where the first member's content starts
  // The one descriptor every read goes through; closed when the container is released.
  std::unique_ptr<ReadableFile> file;
  std::string file_path;  // as it was opened: its identity is compared with the descriptor's
  FileInfo opened_as;     // the file when it was opened: size, time, identity
  // Every member's hash matched when it was opened: a later mismatch is a change of the
  // file. False: the members are hashed by the extraction, where a mismatch is damage.
  bool members_verified = false;

  std::string_view path(const ContainerMember& member) const {
    return {reinterpret_cast<const char*>(member_table.data()) + member.path_offset,
            member.path_length};
  }
};

// Opens the container at `path`, checks its header and member table, and hashes every
// member (TableOnly: not the members); the first failing check decides the error, except that
// a failure of a file that changed meanwhile is ChangedWhileRead. `cancel` is asked before
// every member and every 64 KiB chunk; once it answers true the reader stops with
// Cancelled. On success the file stays open in the result.
std::expected<BackupContainer, ContainerError> open_backup_container(
    Env& env, const std::string& path, ProgressObserver& progress, const CancelToken& cancel,
    ContainerCheck check = ContainerCheck::Members);

// Hashes every member of a container opened TableOnly (nothing to do for one whose members
// were verified): HashMismatch, or ChangedWhileRead for a file that changed meanwhile. For a
// run that cannot extract: a damaged container is said to be damaged, whatever else failed.
std::expected<void, ContainerError> verify_backup_container(Env& env,
                                                            const BackupContainer& container,
                                                            const CancelToken& cancel);

// ChangedWhileRead when the file is not what it was when it was opened: another size or
// modification time through the descriptor, or its path now names another file (or none).
// IoFailure when the descriptor or the path cannot be asked (the path gone is a change).
std::expected<void, ContainerError> check_container_unchanged(Env& env,
                                                              const BackupContainer& container);

// Writes every member of `container` below `target_dir` (which exists), creating the
// directories in between (mode 0700) and each file anew (mode 0600), each closed before the
// next. Nothing is flushed to stable storage: the target is the run's private scratch copy,
// removed at the end of the run and garbage after a crash either way, and it is read back
// through the page cache. Each member is hashed as it is copied and the file checked unchanged
// at the end, so what is written is what the table holds: for a container whose members were
// verified, a mismatch is ChangedWhileRead; for one opened TableOnly it is HashMismatch (or
// ChangedWhileRead when the file's size, time or identity moved), and a failure to write does
// not hide a damaged member after it (the rest are hashed, and HashMismatch wins). Nothing
// written may be read before this returns success. `cancel` is asked before every 64 KiB
// chunk. On failure the members already written stay; the caller removes `target_dir`.
std::expected<void, ContainerError> extract_backup_container(Env& env,
                                                             const BackupContainer& container,
                                                             const std::string& target_dir,
                                                             const CancelToken& cancel);

// The content of the member at `index`, which starts `offset` bytes into the file (the
// payload offset plus the lengths before it), hashed again before it is returned: bytes other
// than those verified are ChangedWhileRead. Held whole: a member is at most its family's cap.
std::expected<std::vector<std::uint8_t>, ContainerError> read_container_member(
    const BackupContainer& container, std::size_t index, std::uint64_t offset);

}  // namespace vorn
