// SPDX-License-Identifier: Apache-2.0
#include "format/backup_container.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <span>

#include "format/vault_file_caps.h"
#include "platform/coding.h"
#include "platform/crypto.h"
#include "platform/path.h"
#include "platform/utf8.h"

namespace vorn {

namespace {

// 32 hex digits and 4 dashes, grouped 8-4-4-4-12.
constexpr std::size_t kUuidTextLength = 36;
// Octal modes that give the owner alone access: 0700 for directories made during extraction, 0600
// for the files in them.
constexpr std::uint32_t kPrivateDirMode = 0700;
constexpr std::uint32_t kPrivateFileMode = 0600;

std::unexpected<ContainerError> fail(ContainerErrorKind kind) {
  return std::unexpected(ContainerError::of(kind));
}

// `path` must be the file the operation failed on: extract_backup_container compares the error's
// cause.path with the container's own path to tell a failed write from a failed read.
std::unexpected<ContainerError> fail_io(IoOperation operation, const std::string& path,
                                        const IoError& error) {
  return std::unexpected(ContainerError::from_io(operation, path, error));
}

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Upper case digits are refused, so a given id has one accepted spelling and cannot appear twice
// under paths that differ in case.
bool is_lower_hex_text(std::string_view text, std::size_t length) {
  return text.size() == length && std::all_of(text.begin(), text.end(), is_lower_hex);
}

bool is_uuid_text(std::string_view text) {
  if (text.size() != kUuidTextLength) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Indexes of the four dashes: after 8 digits, then after three groups of 4 (8, 13, 18, 23),
    // which leaves 12 digits at the end.
    const bool dash_position = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash_position ? text[i] != '-' : !is_lower_hex(text[i])) return false;
  }
  return true;
}

// `path` is prefix + a name that `name_ok` accepts + suffix.
template <class NameCheck>
bool matches(std::string_view path, std::string_view prefix, std::string_view suffix,
             NameCheck name_ok) {
  // The length test keeps the prefix and suffix from overlapping and the subtraction below from
  // wrapping. For "notes/" and ".vrn" a path needs at least 10 bytes; exactly 10 leaves an empty
  // name, which `name_ok` has to refuse.
  if (path.size() < prefix.size() + suffix.size() || !path.starts_with(prefix) ||
      !path.ends_with(suffix)) {
    return false;
  }
  return name_ok(path.substr(prefix.size(), path.size() - prefix.size() - suffix.size()));
}

// Two UUID texts joined by "__", 36 + 2 + 36 = 74 characters. A UUID text holds no underscore, so
// the first "__" must sit at index 36. When there is none, find gives npos, the comparison fails
// and neither substr runs.
bool is_snapshot_name(std::string_view name) {
  const std::size_t separator = name.find("__");
  return separator == kUuidTextLength && is_uuid_text(name.substr(0, separator)) &&
         is_uuid_text(name.substr(separator + 2));
}

// Fills `out` completely; an end of file before that is UnexpectedEof.
IoResult<void> read_exact(ReadableFile& file, std::span<std::uint8_t> out) {
  // A read may return fewer bytes than asked for, so the span shrinks by what arrived until
  // nothing is left. An empty span succeeds without touching the file, which is the case of an
  // empty member table.
  while (!out.empty()) {
    IoResult<std::size_t> got = file.read(out);
    if (!got) return std::unexpected(got.error());
    // The span is not empty here, so zero bytes means the end of the file. Without this return the
    // loop would never end.
    if (*got == 0) return std::unexpected(IoError::of_kind(IoErrorKind::UnexpectedEof));
    out = out.subspan(*got);
  }
  return {};
}

// The numbers of the fixed header, decoded from big-endian fields at byte 6 (4 bytes), 10 (8
// bytes) and 18 (4 bytes). check_header hands one out only after bounding the counts and matching
// the lengths to the file size.
struct Header {
  std::uint32_t member_count = 0;
  std::uint64_t payload_length = 0;
  std::uint32_t table_length = 0;
};

std::expected<Header, ContainerError> check_header(
    std::span<const std::uint8_t, kContainerHeaderSize> bytes, std::uint64_t file_size) {
  static constexpr std::array<std::uint8_t, 4> kMagic{'V', 'O', 'B', '1'};
  if (!std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) {
    return fail(ContainerErrorKind::MagicMismatch);
  }
  if (bytes[4] != 0x01) return fail(ContainerErrorKind::VersionMismatch);
  if (bytes[5] != 0x00) return fail(ContainerErrorKind::ReservedNotZero);
  Header header;
  header.member_count = read_be32(bytes, 6);
  header.payload_length = read_be64(bytes, 10);
  header.table_length = read_be32(bytes, 18);
  // Both ceilings are tested before check_and_verify sizes the table buffer from these values, so
  // a header cannot ask for an arbitrarily large allocation.
  if (header.member_count > kMaxContainerMembers) {
    return fail(ContainerErrorKind::MemberCountCeiling);
  }
  if (header.table_length > kMaxMemberTableLength) {
    return fail(ContainerErrorKind::MemberTableCeiling);
  }
  const std::uint64_t before_payload = kContainerHeaderSize + header.table_length;
  // The first test keeps the addition from wrapping. With before_payload 100 and a payload_length
  // of 2^64 - 50 the sum would come out as 50 and match a 50-byte file. The second asks for
  // equality, so trailing bytes are refused just like missing ones.
  if (header.payload_length > std::numeric_limits<std::uint64_t>::max() - before_payload ||
      before_payload + header.payload_length != file_size) {
    return fail(ContainerErrorKind::LengthsInconsistent);
  }
  return header;
}

// Walks the member table into `container.members`; every check on the entries themselves.
std::expected<void, ContainerError> walk_member_table(const Header& header,
                                                      BackupContainer& container) {
  const std::span<const std::uint8_t> table = container.member_table;
  // Room for every member, but never more than the table can hold (the shortest entry is
  // 43 bytes), so a lying count reserves nothing the table does not back.
  container.members.reserve(
      std::min<std::size_t>(header.member_count, table.size() / (kMemberEntryFixedSize + 1)));
  // `pos` never passes table.size(): each advance follows a check that the bytes are there. The
  // unsigned `table.size() - pos` therefore cannot wrap.
  std::size_t pos = 0;
  std::uint64_t total = 0;
  // Points into container.member_table, so the table must not be resized during the walk.
  std::string_view previous;
  for (std::uint32_t i = 0; i < header.member_count; ++i) {
    if (table.size() - pos < 2) return fail(ContainerErrorKind::LengthsInconsistent);
    const auto path_length = read_be16(table, pos);
    pos += 2;
    if (path_length == 0 || path_length > kMaxMemberPathLength) {
      return fail(ContainerErrorKind::PathInvalid);
    }
    // 40 is the 8-byte content length plus the 32-byte digest that follow the path. A path of 10
    // bytes needs 50 left in the table. This one check covers the reads of path, length and digest
    // below.
    if (table.size() - pos < std::size_t{path_length} + 40) {
      return fail(ContainerErrorKind::LengthsInconsistent);
    }
    const std::string_view path(reinterpret_cast<const char*>(table.data()) + pos, path_length);
    if (!is_valid_utf8(path) || !check_member_path(path))
      return fail(ContainerErrorKind::PathInvalid);
    // A well-formed path is not enough: it must also belong to a known family, which then decides
    // the size cap below.
    const std::optional<ContainerFamily> family = member_family(path);
    if (!family) return fail(ContainerErrorKind::PathNotAllowlisted);
    if (i > 0) {
      // string_view compares as unsigned bytes (char_traits<char>::compare is memcmp), a
      // proper prefix first.
      const int order = previous.compare(path);
      // Paths must rise strictly, so comparing with the previous one is enough to rule out repeats
      // anywhere. The paths a, a give DuplicatePath; a, b, a fails at the third entry as
      // NotCanonicalOrder.
      if (order == 0) return fail(ContainerErrorKind::DuplicatePath);
      if (order > 0) return fail(ContainerErrorKind::NotCanonicalOrder);
    }
    ContainerMember member;
    // An offset into the table instead of a view, so the member stays valid when the container is
    // moved or copied along with its table. The cast loses nothing, because the table's length
    // came from a 32-bit field.
    member.path_offset = static_cast<std::uint32_t>(pos);
    member.path_length = path_length;
    pos += path_length;
    member.content_length = read_be64(table, pos);
    pos += 8;
    if (member.content_length > family_cap(*family)) {
      return fail(ContainerErrorKind::LengthOverFamilyCap);
    }
    // Checked before the addition, so `total` cannot wrap round to a value that happens to equal
    // payload_length.
    if (member.content_length > std::numeric_limits<std::uint64_t>::max() - total) {
      return fail(ContainerErrorKind::LengthsInconsistent);
    }
    total += member.content_length;
    std::copy_n(table.begin() + static_cast<std::ptrdiff_t>(pos), member.sha256.size(),
                member.sha256.begin());
    pos += member.sha256.size();
    container.members.push_back(member);
    previous = path;
  }
  // The entries must use up the table exactly and their contents must add up to the payload.
  // Together with the size check in check_header this puts the end of the last member at the end
  // of the file, so offsets can be found by summing content lengths.
  if (pos != table.size() || total != header.payload_length) {
    return fail(ContainerErrorKind::LengthsInconsistent);
  }
  return {};
}

// Begins the hash a member's table entry holds: the path length and the path.
void begin_member_hash(Sha256& hash, const BackupContainer& container,
                       const ContainerMember& member) {
  // With the path hashed, content stored under another member's path does not match. The length in
  // front keeps path and content apart: path "ab" with content "c" and path "a" with content "bc"
  // would otherwise feed the same bytes.
  hash.update(be_bytes<2>(member.path_length));
  hash.update(std::span(container.member_table).subspan(member.path_offset, member.path_length));
}

// Streams one member's content from the file's current position through `buffer`, into its
// hash and to `sink` chunk by chunk. True when the digest is the table's.
template <class Sink>
std::expected<bool, ContainerError> stream_member(const BackupContainer& container,
                                                  const ContainerMember& member,
                                                  std::span<std::uint8_t> buffer,
                                                  const CancelToken& cancel, Sink&& sink) {
  Sha256 hash;
  begin_member_hash(hash, container, member);
  // A member of length zero skips the loop: the sink is never called and the digest covers the
  // path length and path alone.
  for (std::uint64_t left = member.content_length; left > 0;) {
    if (cancel.cancelled()) return fail(ContainerErrorKind::Cancelled);
    // The last chunk is cut to what remains, so the read stops at the member's end and the file
    // stands at the next member. With 100 bytes left and a 64-byte buffer the chunks are 64 and
    // 36. `buffer` must not be empty, or `left` would never shrink.
    const std::span<std::uint8_t> chunk =
        buffer.first(static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size())));
    if (IoResult<void> read = read_exact(*container.file, chunk); !read) {
      return fail_io(IoOperation::Reading, container.file_path, read.error());
    }
    hash.update(chunk);
    // The sink receives bytes before the digest is known, so whatever it stores is unproven until
    // this function returns true.
    if (std::expected<void, ContainerError> taken = sink(std::span<const std::uint8_t>(chunk));
        !taken) {
      return std::unexpected(taken.error());
    }
    left -= chunk.size();
  }
  // A mismatch is a plain false and not an error, because the callers report it under different
  // kinds.
  return hash.finish() == member.sha256;
}

// Sink for verification, where the content is only hashed.
std::expected<void, ContainerError> take_nothing(std::span<const std::uint8_t>) { return {}; }

// Hashes the content of every member from `first` on, read from the file's current position
// (the start of that member's content).
std::expected<void, ContainerError> verify_members(const BackupContainer& container,
                                                   std::size_t first, ProgressObserver& progress,
                                                   const CancelToken& cancel) {
  // One buffer serves all members, so memory use does not grow with member size.
  std::vector<std::uint8_t> buffer(kContainerChunkSize);
  const auto total = static_cast<std::uint32_t>(container.members.size());
  // No seek between members: contents lie back to back in table order, and stream_member leaves
  // the file at the start of the next one.
  for (std::size_t i = first; i < container.members.size(); ++i) {
    // stream_member looks at the token only inside its chunk loop, which an empty member never
    // enters. This check lets a run of empty members be cancelled too.
    if (cancel.cancelled()) return fail(ContainerErrorKind::Cancelled);
    std::expected<bool, ContainerError> matches =
        stream_member(container, container.members[i], buffer, cancel, take_nothing);
    if (!matches) return std::unexpected(matches.error());
    if (!*matches) return fail(ContainerErrorKind::HashMismatch);
    // Counts from the start of the container, not from `first`: starting at index 3 of 10, the
    // first report is 4 of 10.
    progress.progress(static_cast<std::uint32_t>(i + 1), total, "verify");
  }
  return {};
}

// Copies one member's content from the file's current position into a new file. A content
// other than the table's is HashMismatch when the container's members were not verified
// before (this is their one pass), else ChangedWhileRead (the file written stays: the caller
// removes the whole target).
std::expected<void, ContainerError> write_member(Env& env, const BackupContainer& container,
                                                 const ContainerMember& member,
                                                 const std::string& out_path,
                                                 std::span<std::uint8_t> buffer,
                                                 const CancelToken& cancel) {
  IoResult<std::unique_ptr<WritableFile>> created =
      env.create_exclusive(out_path, kPrivateFileMode);
  if (!created) return fail_io(IoOperation::Creating, out_path, created.error());
  // Borrowed from `created`, which owns the file until this function returns.
  WritableFile& out = **created;
  std::expected<bool, ContainerError> matches = stream_member(
      container, member, buffer, cancel,
      [&](std::span<const std::uint8_t> chunk) -> std::expected<void, ContainerError> {
        if (IoResult<void> written = out.write_all(chunk); !written) {
          return fail_io(IoOperation::Writing, out_path, written.error());
        }
        return {};
      });
  // A failed read, a failed write or a cancellation ends here with a partly written file left at
  // out_path.
  if (!matches) return std::unexpected(matches.error());
  // Closed explicitly because a write error may surface only at close, and a destructor could not
  // report it. It comes before the digest verdict, so a failed close is reported even when the
  // content does not match either.
  if (IoResult<void> closed = out.close(); !closed) {
    return fail_io(IoOperation::Writing, out_path, closed.error());
  }
  if (!*matches) {
    return fail(container.members_verified ? ContainerErrorKind::ChangedWhileRead
                                           : ContainerErrorKind::HashMismatch);
  }
  return {};
}

// A failure of a file that has changed since it was opened is told as that change: the
// truncation, not the early end of file it caused. A cancellation stays one.
template <class T>
std::expected<T, ContainerError> explained_by_change(Env& env, const BackupContainer& container,
                                                     std::expected<T, ContainerError> result) {
  // Passed through as they are: success, the two kinds that need no further explanation, and a
  // container without a file to inspect.
  if (result || result.error().kind == ContainerErrorKind::Cancelled ||
      result.error().kind == ContainerErrorKind::ChangedWhileRead || !container.file) {
    return result;
  }
  // `result` was computed before this call, so the inspection sees the file as it is after the
  // failure. If the inspection itself fails with an I/O error, the original error is kept.
  std::expected<void, ContainerError> unchanged = check_container_unchanged(env, container);
  if (!unchanged && unchanged.error().kind == ContainerErrorKind::ChangedWhileRead) {
    return std::unexpected(unchanged.error());
  }
  return result;
}

// Every check of open_backup_container after the file is open, in their order.
std::expected<void, ContainerError> check_and_verify(BackupContainer& container,
                                                     ContainerCheck check,
                                                     ProgressObserver& progress,
                                                     const CancelToken& cancel) {
  ReadableFile& file = *container.file;
  const std::string& path = container.file_path;
  // The size is taken from the open file and not from its path, so it belongs to the same file the
  // bytes are read from.
  IoResult<std::uint64_t> size = file.seek_end();
  if (!size) return fail_io(IoOperation::Reading, path, size.error());
  // From here on everything is read in sequence: header, table, then contents. Without the return
  // to 0 the header read would start at the end of the file.
  if (IoResult<void> back = file.seek(0); !back) {
    return fail_io(IoOperation::Reading, path, back.error());
  }
  // Tested before the read, so a file smaller than a header is reported as TooShort and not as an
  // early end of file.
  if (*size < kContainerHeaderSize) return fail(ContainerErrorKind::TooShort);

  std::array<std::uint8_t, kContainerHeaderSize> header_bytes{};
  if (IoResult<void> read = read_exact(file, header_bytes); !read) {
    return fail_io(IoOperation::Reading, path, read.error());
  }
  std::expected<Header, ContainerError> header = check_header(header_bytes, *size);
  if (!header) return std::unexpected(header.error());

  container.payload_offset = kContainerHeaderSize + header->table_length;
  // check_header has already bounded this length by the ceiling and by the size of the file.
  container.member_table.resize(header->table_length);
  if (IoResult<void> read = read_exact(file, container.member_table); !read) {
    return fail_io(IoOperation::Reading, path, read.error());
  }
  if (auto walked = walk_member_table(*header, container); !walked) return walked;
  // The content has not been hashed and members_verified stays false, which makes a later
  // extraction treat its own pass as the verification.
  if (check == ContainerCheck::TableOnly) return {};
  // Relies on the table read having left the file at payload_offset, the start of member 0.
  if (auto verified = verify_members(container, 0, progress, cancel); !verified) return verified;
  // Set only once each member's digest has matched. Later it turns verify_backup_container into a
  // no-op and makes a mismatch during extraction count as a change of the file.
  container.members_verified = true;
  return {};
}

}  // namespace

// Largest content length accepted for a family, the cap itself included, since walk_member_table
// refuses only lengths above it.
std::uint64_t family_cap(ContainerFamily family) {
  switch (family) {
    case ContainerFamily::VaultMeta:
      return kContainerVaultMetaMaxBytes;
    case ContainerFamily::VaultPrefs:
      return kVaultPrefsMaxBytes;
    case ContainerFamily::VaultDictionary:
    case ContainerFamily::VaultThemes:
    case ContainerFamily::ChatsIndex:
    case ContainerFamily::MemberNames:
    case ContainerFamily::DeviceBindings:
      return kMediumFileMaxBytes;
    case ContainerFamily::Note:
      return kNoteFileMaxBytes;
    case ContainerFamily::Snapshot:
      return kSnapshotFileMaxBytes;
    case ContainerFamily::AttachmentsCatalog:
      return kAttachmentsCatalogMaxBytes;
    case ContainerFamily::Chat:
      return kLargeFileMaxBytes;
    case ContainerFamily::Attachment:
      return kAttachmentFileMaxBytes;
    case ContainerFamily::AgentMemory:
      return kAgentMemoryMaxBytes;
    case ContainerFamily::Memory:
    case ContainerFamily::Personality:
      return kSmallFileMaxBytes;
  }
  // Reached only for a value outside the enumerators; a cap of 0 then refuses any content that is
  // not empty.
  return 0;
}

// Judges the text alone and never looks at the file system. What passes is a relative path that
// cannot climb out of the directory it is joined to by way of its components.
bool check_member_path(std::string_view path) {
  if (path.empty() || path.size() > kMaxMemberPathLength || path.front() == '/') return false;
  // A backslash separates directories on Windows, and a NUL would end the path early once it is
  // handed over as a C string.
  if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) {
    return false;
  }
  for (std::size_t start = 0;;) {
    // npos is the largest size_t, so when no slash is left min picks the end of the path and the
    // last component is checked like the others.
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view component = path.substr(start, end - start);
    // The empty case also covers doubled and trailing slashes. For "notes/" the second round
    // starts at 6, the path's length, and finds an empty component.
    if (component.empty() || component == "." || component == "..") return false;
    if (end == path.size()) return true;
    start = end + 1;
  }
}

// An allowlist: fixed names first, then directory patterns whose names are lower-case hex, dashes
// and the "__" of snapshots. Those names cannot contain a slash, so members lie at most one
// directory deep. The result nullopt becomes PathNotAllowlisted in walk_member_table.
std::optional<ContainerFamily> member_family(std::string_view path) {
  struct Exact {
    std::string_view name;
    ContainerFamily family;
  };
  static constexpr Exact kExact[] = {
      {"vault.meta", ContainerFamily::VaultMeta},
      {"vault.prefs", ContainerFamily::VaultPrefs},
      {"vault.dictionary", ContainerFamily::VaultDictionary},
      {"vault.themes", ContainerFamily::VaultThemes},
      {"vault.attachments", ContainerFamily::AttachmentsCatalog},
      {"vault.chats", ContainerFamily::ChatsIndex},
      {"vault.agent-memory", ContainerFamily::AgentMemory},
      {"vault.personality", ContainerFamily::Personality},
      {"vault.member-names", ContainerFamily::MemberNames},
      {"vault.device-bindings", ContainerFamily::DeviceBindings},
  };
  for (const Exact& exact : kExact) {
    if (path == exact.name) return exact.family;
  }
  const auto hex = [](std::size_t digits) {
    return [digits](std::string_view name) { return is_lower_hex_text(name, digits); };
  };
  if (matches(path, "notes/", ".vrn", is_uuid_text)) return ContainerFamily::Note;
  if (matches(path, "snapshots/", ".vrn", is_snapshot_name)) return ContainerFamily::Snapshot;
  // The empty suffix always matches, so the name runs to the end of the path: 12 + 64 = 76
  // characters here, 6 + 32 = 38 for a chat.
  if (matches(path, "attachments/", "", hex(64))) return ContainerFamily::Attachment;
  if (matches(path, "chats/", "", hex(32))) return ContainerFamily::Chat;
  if (matches(path, "memories/", "", hex(32))) return ContainerFamily::Memory;
  return std::nullopt;
}

std::expected<BackupContainer, ContainerError> open_backup_container(Env& env,
                                                                     const std::string& path,
                                                                     ProgressObserver& progress,
                                                                     const CancelToken& cancel,
                                                                     ContainerCheck check) {
  BackupContainer container;
  IoResult<std::unique_ptr<ReadableFile>> opened = env.open_sequential(path);
  if (!opened) return fail_io(IoOperation::Reading, path, opened.error());
  container.file = std::move(*opened);
  container.file_path = path;
  // Recorded before the first byte is read, so that a later comparison covers the whole time of
  // reading.
  IoResult<FileInfo> info = container.file->info();
  if (!info) return fail_io(IoOperation::Inspecting, path, info.error());
  container.opened_as = *info;

  // The checks run first, as an argument; explained_by_change then looks at the file only if they
  // failed.
  std::expected<void, ContainerError> checked =
      explained_by_change(env, container, check_and_verify(container, check, progress, cancel));
  if (!checked) return std::unexpected(checked.error());
  // Changed after its last member was hashed: what is held is no longer what was verified.
  if (auto unchanged = check_container_unchanged(env, container); !unchanged) {
    return std::unexpected(unchanged.error());
  }
  return container;
}

std::expected<void, ContainerError> check_container_unchanged(Env& env,
                                                              const BackupContainer& container) {
  if (!container.file) return {};  // made by hand, of no file: nothing can change
  IoResult<FileInfo> now = container.file->info();
  if (!now) return fail_io(IoOperation::Inspecting, container.file_path, now.error());
  const FileInfo& then = container.opened_as;
  // Asked of the open file, so this part notices a change made in place. A replacement under the
  // same path leaves the open file as it was and is caught by the stat below.
  if (now->size != then.size || now->modified_seconds != then.modified_seconds ||
      now->modified_nanoseconds != then.modified_nanoseconds || now->device != then.device ||
      now->inode != then.inode) {
    return fail(ContainerErrorKind::ChangedWhileRead);
  }
  // Replaced by a rename, or removed: the path no longer names the file held open. (An Env
  // that cannot tell identities has nothing to compare.)
  if (then.device != 0 || then.inode != 0) {
    // A missing path, or a parent that is no longer a directory, counts as a change. Other stat
    // failures say nothing about the file and are returned as I/O errors.
    IoResult<FileInfo> by_path = env.stat(container.file_path);
    if (!by_path && by_path.error().kind != IoErrorKind::NotFound &&
        by_path.error().kind != IoErrorKind::NotADirectory) {
      return fail_io(IoOperation::Inspecting, container.file_path, by_path.error());
    }
    // The order matters: by_path is dereferenced only when the stat succeeded.
    if (!by_path || !same_file(*by_path, *now)) return fail(ContainerErrorKind::ChangedWhileRead);
  }
  return {};
}

std::expected<void, ContainerError> extract_backup_container(Env& env,
                                                             const BackupContainer& container,
                                                             const std::string& target_dir,
                                                             const CancelToken& cancel) {
  if (!container.file) {
    return fail_io(IoOperation::Reading, container.file_path,
                   IoError::of_kind(IoErrorKind::InvalidInput));
  }
  // Declared outside the lambda so that its value survives a failure: the code after copy_all
  // needs to know which member the copy stopped at.
  std::size_t next = 0;  // the member being written
  const auto copy_all = [&]() -> std::expected<void, ContainerError> {
    std::vector<std::uint8_t> buffer(kContainerChunkSize);
    // Absolute position of the current member's content, advanced by content_length after each
    // member written.
    std::uint64_t offset = container.payload_offset;
    for (; next < container.members.size(); ++next) {
      const ContainerMember& member = container.members[next];
      const std::string out_path = path::join(target_dir, container.path(member));
      const std::optional<std::string> parent = path::parent(out_path);
      // The parent of a member in a subdirectory, such as one under "notes/", has to exist before
      // its file can be created.
      if (parent && !parent->empty()) {
        if (IoResult<void> made = env.create_dir_all(*parent, kPrivateDirMode); !made) {
          return fail_io(IoOperation::Creating, *parent, made.error());
        }
      }
      // Positions the file explicitly, so extraction does not depend on where opening or an
      // earlier call left it.
      if (IoResult<void> sought = container.file->seek(offset); !sought) {
        return fail_io(IoOperation::Reading, container.file_path, sought.error());
      }
      if (auto written = write_member(env, container, member, out_path, buffer, cancel); !written) {
        return written;
      }
      offset += member.content_length;
    }
    return {};
  };
  std::expected<void, ContainerError> copied = copy_all();
  // Members not verified before: a failure to write one does not hide a damaged member after
  // it, which is what a verification ahead of the copy would have said. The rest are hashed.
  if (!copied && !container.members_verified &&
      copied.error().kind == ContainerErrorKind::IoFailure &&
      copied.error().cause.path != container.file_path && next < container.members.size()) {
    // The failed member may have been read in part, so hashing restarts at the beginning of its
    // content. With lengths 10, 20 and 30 and next = 2, that is payload_offset + 30.
    std::uint64_t offset = container.payload_offset;
    for (std::size_t i = 0; i < next; ++i) offset += container.members[i].content_length;
    if (IoResult<void> sought = container.file->seek(offset); sought) {
      std::expected<void, ContainerError> rest =
          verify_members(container, next, no_progress(), cancel);
      // Only a damaged member replaces the write error. A read failure or a cancellation during
      // this extra pass leaves the first error in place.
      if (!rest && rest.error().kind == ContainerErrorKind::HashMismatch) copied = rest;
    }
  }
  if (copied = explained_by_change(env, container, std::move(copied)); !copied) return copied;
  // Even a complete copy succeeds only if the source is still the file that was opened.
  return check_container_unchanged(env, container);
}

std::expected<void, ContainerError> verify_backup_container(Env& env,
                                                            const BackupContainer& container,
                                                            const CancelToken& cancel) {
  // Returns without touching the file, so no check for later changes happens on this path. As
  // `container` is const, a verification done below is not recorded, and a second call hashes
  // everything again.
  if (container.members_verified) return {};
  if (!container.file) {
    return fail_io(IoOperation::Reading, container.file_path,
                   IoError::of_kind(IoErrorKind::InvalidInput));
  }
  const auto verify_all = [&]() -> std::expected<void, ContainerError> {
    if (IoResult<void> sought = container.file->seek(container.payload_offset); !sought) {
      return fail_io(IoOperation::Reading, container.file_path, sought.error());
    }
    return verify_members(container, 0, no_progress(), cancel);
  };
  if (auto verified = explained_by_change(env, container, verify_all()); !verified) {
    return verified;
  }
  return check_container_unchanged(env, container);
}

// `offset` is the absolute position of the member's content in the file, which the caller works
// out: payload_offset plus the lengths of the members before `index`. container.file must be set,
// as it is dereferenced without a test.
std::expected<std::vector<std::uint8_t>, ContainerError> read_container_member(
    const BackupContainer& container, std::size_t index, std::uint64_t offset) {
  // at() throws std::out_of_range for an index past the last member, unlike the other failures
  // here, which are returned.
  const ContainerMember& member = container.members.at(index);
  if (IoResult<void> sought = container.file->seek(offset); !sought) {
    return fail_io(IoOperation::Reading, container.file_path, sought.error());
  }
  // The whole content is held in memory; for a container from open_backup_container its length is
  // within the family's cap.
  std::vector<std::uint8_t> content(static_cast<std::size_t>(member.content_length));
  if (IoResult<void> read = read_exact(*container.file, content); !read) {
    return fail_io(IoOperation::Reading, container.file_path, read.error());
  }
  Sha256 hash;
  begin_member_hash(hash, container, member);
  hash.update(content);
  // Reported as a change whether or not the members were verified before, unlike in write_member.
  // The content is returned only after its digest has matched.
  if (hash.finish() != member.sha256) return fail(ContainerErrorKind::ChangedWhileRead);
  return content;
}

}  // namespace vorn
