#pragma once
// Export naming and file writing: every name the export makes from user
// text (note titles, folder components, attachment file names) is sanitised into one safe
// path component and de-duplicated within its directory, where names that differ only in
// ASCII letter case or in Unicode composition count as the same. Every exported file is
// written through a temporary sibling and a rename that never replaces an existing file.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "format/export_types.h"
#include "platform/env.h"
#include "platform/io_error.h"

namespace vorn {

// Exported directories are created with this mode, exported files with kExportFileMode.
inline constexpr std::uint32_t kExportDirMode = 0700;
inline constexpr std::uint32_t kExportFileMode = 0600;

// --- Names ---------------------------------------------------------------------------------

// Makes text safe as one path component on Windows: trims White_Space, replaces
// " * / : < > ? [ \ ] | and the control characters U+0000-U+001F, U+007F-U+009F with "_",
// strips trailing "." and " ", and prefixes reserved device names (CON, PRN, AUX, NUL,
// COM1-COM9, LPT1-LPT9, before the first ".", any ASCII case) with "_". Returns the
// fallback unchanged when nothing is left. Never shortens. Bytes that are not valid UTF-8
// are kept as they are.
std::string sanitize_component(std::string_view text, std::string_view fallback);

// The key under which two names count as the same: Unicode NFC, A-Z to a-z (no other case
// folding), then NFC again, so that the key of a key is itself: "J\u030C" lowers to
// "j\u030C", which composes to "\u01F0", the key of "j\u030C" too. Text that is not valid
// UTF-8 is only lowercased.
std::string name_key(std::string_view text);

// "Plan.md", 2 -> "Plan (2).md"; ".env", 1 -> ".env (1)"; "README", 3 -> "README (3)".
// The suffix goes before the last "." unless that dot is the first character.
std::string suffixed_name(std::string_view name, std::uint32_t k);

// The longest name, in bytes, that file systems take for one path component.
inline constexpr std::size_t kNameMaxBytes = 255;
// The longest suffix suffixed_name makes: " (4294967295)".
inline constexpr std::size_t kSuffixMaxBytes = 13;

// The name shortened, when needed, so that it and `room` more bytes fit in kNameMaxBytes: the
// part before the extension (as suffixed_name finds it; an extension of more than 32 bytes
// counts as none) is cut at a character boundary, trailing "." and " " removed, and the
// extension kept. A name that already fits comes back unchanged.
std::string fit_name(std::string_view name, std::size_t room);

// The names settled in one directory: their keys, and for each name asked for, the suffix
// from which the next search starts.
class NameKeySet {
 public:
  bool contains(const std::string& key) const { return keys_.contains(key); }
  void insert(std::string key) { keys_.insert(std::move(key)); }
  std::size_t size() const { return keys_.size(); }
  // The suffix to try first for names whose key is `key` (1 when none was given yet).
  std::uint32_t& next_suffix(const std::string& key) { return next_suffix_.try_emplace(key, 1).first->second; }

 private:
  std::unordered_set<std::string> keys_;
  std::unordered_map<std::string, std::uint32_t> next_suffix_;
};

// The name itself when its key is free in the set, else suffixed_name(name, k) for the
// first k from 1 whose key is free. A name longer than kNameMaxBytes is first shortened to
// leave room for any suffix (fit_name(name, kSuffixMaxBytes)); a suffixed name that would be
// too long is made from a base shortened to fit it. Each call starts from the suffix after
// the last one given for the same name, so names are settled in constant time each; it fails
// with Io (classified Other) only when all 2^32 - 1 suffixes are taken (stage "dedup").
// Adds nothing to the set's keys.
std::expected<std::string, ExportError> dedup_name(NameKeySet& set, std::string_view name);

// The used-name sets of one export, keyed by folder key: name_key of the folder's path
// relative to the export root, components joined with "/" ("" for the root itself,
// "attachments" for the attachments folder). Notes and attachments in one directory share
// a set, and so do folder paths that differ only in ASCII case or composition.
class UsedNames {
 public:
  // The set of the folder, created empty on first use.
  NameKeySet& folder_set(std::string_view folder_path);

  // Settles a name in a folder: dedup_name against the folder's set, then adds the key of
  // the returned name to it.
  std::expected<std::string, ExportError> settle(std::string_view folder_path,
                                                 std::string_view name);

 private:
  std::unordered_map<std::string, NameKeySet> sets_;
};

// --- Writing -------------------------------------------------------------------------------

// How many temporary names write_file_atomic tries before it gives up.
inline constexpr int kTempNameAttempts = 16;

inline constexpr std::string_view kTargetExistsText = "the export target already exists";
inline constexpr std::string_view kTempNamesExhaustedText =
    "could not allocate a collision-free temp name at the export destination";

// A failed write_file_atomic: the file-system failure (classify it with io_failure_kind,
// or turn it into an ExportError with ExportError::from_io) plus, for the two failures
// raised here rather than by the OS, their fixed text.
struct WriteFileError {
  IoError io;
  std::string_view text;  // kTargetExistsText, kTempNamesExhaustedText, or empty

  std::string message() const { return text.empty() ? io.message() : std::string(text); }
};

// Writes bytes to target so that the target is either absent or complete, and never
// replaces an existing file:
//   1. an existing target (links followed) fails with AlreadyExists (kTargetExistsText);
//   2. up to 16 temporary siblings "{target file name}.{pid}-{n}.tmp", n from a
//      process-wide atomic counter starting at 0 and incremented on every attempt, are
//      tried with Env::create_exclusive (mode 0600); only AlreadyExists moves on to the next
//      name, and the 16th collision fails with AlreadyExists (kTempNamesExhaustedText);
//   3. write all bytes, close, rename onto the target without replacing
//      (Env::rename_no_replace_unsynced);
//   4. if 3 fails, the file is closed and the temporary file removed (a failure of that
//      removal is ignored) before the failure is returned.
// Nothing is flushed here: every target lies in the staging tree, which one Env::sync_tree
// makes durable before its final rename, so a flush per file would buy nothing (the tree is
// not visible before that rename) and costs a journal commit and a disk flush per file.
// The bytes are usually plaintext in a SecretBuffer: nothing here copies them, and the
// caller wipes them. Replacing an existing target is never wanted in this program and is not
// offered.
std::expected<void, WriteFileError> write_file_atomic(Env& env, const std::string& target,
                                                       std::span<const std::uint8_t> bytes);

// Renames a file or a directory without replacing anything at `to` (AlreadyExists when
// something is there; Unsupported where the file system cannot refuse), durably: the
// target's parent directory is flushed afterwards.
IoResult<void> rename_no_replace(Env& env, const std::string& from, const std::string& to);

}  // namespace vorn
