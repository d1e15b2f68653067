// SPDX-License-Identifier: Apache-2.0
#pragma once
// Export naming: every name the export makes from user text (note titles, folder components,
// attachment file names) is sanitised into one safe path component and de-duplicated within
// its directory, where names that differ only in ASCII letter case or in Unicode composition
// count as the same. Writing the files is format/atomic_write.h.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "format/export_types.h"
#include "format/folder_tree.h"
#include "platform/env.h"
#include "platform/io_error.h"
#include "platform/name_limits.h"

namespace vorn {

// Makes text safe as one path component on Windows: trims White_Space, replaces
// " * / : < > ? [ \ ] | and the control characters U+0000-U+001F, U+007F-U+009F with "_",
// strips trailing "." and " ", and prefixes reserved device names (CON, PRN, AUX, NUL,
// COM1-COM9, LPT1-LPT9, before the first ".", any ASCII case) with "_". Returns the
// fallback unchanged when nothing is left. Never shortens. Bytes that are not valid UTF-8
// are kept as they are.
std::string sanitize_component(std::string_view text, std::string_view fallback);

// The exported name of an attachment, from its catalog file name: sanitize_component with
// the fallback "attachment", and also "#" and "^" replaced with "_", as a wiki link reads
// "#" as the start of a heading and "^" as that of a block ("Invoice #12.pdf" would name a
// heading of a file "Invoice ").
std::string attachment_file_name(std::string_view catalog_name);

// The key under which two names count as the same: Unicode NFC, A-Z to a-z (no other case
// folding), then NFC again, so that the key of a key is itself: "J\u030C" lowers to
// "j\u030C", which composes to "\u01F0", the key of "j\u030C" too. Text that is not valid
// UTF-8 is only lowercased.
std::string name_key(std::string_view text);

// "Plan.md", 2 -> "Plan (2).md"; ".env", 1 -> ".env (1)"; "README", 3 -> "README (3)".
// The suffix goes before the last "." unless that dot is the first character.
std::string suffixed_name(std::string_view name, std::uint32_t k);

// The longest suffix suffixed_name makes: " (4294967295)" (ASCII: as many units as bytes).
inline constexpr std::size_t kSuffixMaxBytes = 13;

// The name shortened, when needed, so that it and `room` more units fit in
// path::kNameMaxUnits (bytes on Linux, UTF-16 units on Windows): the part before the extension
// (as suffixed_name finds it; an extension of more than 32 bytes counts as none) is cut at a
// character boundary, trailing "." and " " removed, and the extension kept. A name that already
// fits comes back unchanged.
std::string fit_name(std::string_view name, std::size_t room);

// True when the name is longer than one path component may be on this system.
bool name_too_long(std::string_view name);

// Who holds a name in a directory. Files and folders share one namespace, so a folder never
// takes the name of a file or the other way round.
enum class NameHolder : std::uint8_t {
  File,          // a file, or a file name the export keeps for itself ("_FAILED.txt")
  SharedFolder,  // a folder under its own name: a folder of the same key joins it, as it
                 // would on a file system that ignores case
  OwnFolder,     // a folder that had to be renamed or shortened: only its own folder uses it
};

// The names settled in one directory: their keys and holders, and for each name asked for,
// the suffix from which the next search starts.
class NameKeySet {
 public:
  bool contains(const std::string& key) const { return keys_.contains(key); }
  // Adds a file's key.
  void insert(std::string key) { keys_.try_emplace(std::move(key), NameHolder::File); }
  void insert(std::string key, NameHolder holder) { keys_.try_emplace(std::move(key), holder); }
  std::optional<NameHolder> holder(const std::string& key) const;
  std::size_t size() const { return keys_.size(); }
  // The suffix to try first for names whose key is `key` (1 when none was given yet).
  std::uint32_t& next_suffix(const std::string& key) {
    return next_suffix_.try_emplace(key, 1).first->second;
  }

 private:
  std::unordered_map<std::string, NameHolder> keys_;
  std::unordered_map<std::string, std::uint32_t> next_suffix_;
};

// The name itself when its key is free in the set, else suffixed_name(name, k) for the
// first k from 1 whose key is free. A name too long for one component is first shortened to
// leave room for any suffix (fit_name(name, kSuffixMaxBytes)); a suffixed name that would be
// too long is made from a base shortened to fit it. Each call starts from the suffix after
// the last one given for the same name, so names are settled in constant time each; it fails
// with Io (classified Other) only when all 2^32 - 1 suffixes are taken (stage "dedup").
// Adds nothing to the set's keys. name_max, when below the system's limit, is the limit
// instead: where a whole path leaves less room than one name may take.
std::expected<std::string, ExportError> dedup_name(NameKeySet& set, std::string_view name,
                                                   std::size_t name_max = path::kNameMaxUnits);

// The namespaces of one export: one per exported directory, holding its files and its folders
// alike. A directory is found from its parent and its component as asked for, so a folder
// renamed once is renamed alike for every note and folder in it.
//
// Who keeps the plain name: whoever settles it first. The walk settles the names it keeps for
// itself ("_trash", "_undecodable", "attachments", "snapshots" as folders, "_FAILED.txt" as a
// file) before anything else, then snapshots, notes in id order, attachments as first
// embedded, and the preferences' folders last. A later file whose key is taken gets a suffix;
// a later folder joins a folder of the same key that holds its own name (a note in
// "Attachments" shares the attachments' namespace, one in "_trash" the trashed notes'), and
// is suffixed when a file, or a renamed or shortened folder, holds the key.
class UsedNames {
 public:
  using Dir = std::uint32_t;
  static constexpr Dir kRootDir = 0;

  UsedNames();

  struct Folder {
    std::string name;  // the component as settled
    Dir dir;           // its namespace
  };
  // Settles one folder component (already sanitised) in the parent's namespace.
  std::expected<Folder, ExportError> settle_folder(Dir parent, std::string_view component);

  // Settles a file name in a directory: dedup_name, then its key added as a file's.
  std::expected<std::string, ExportError> settle_file(Dir dir, std::string_view name,
                                                      std::size_t name_max = path::kNameMaxUnits);

  NameKeySet& names_in(Dir dir) { return sets_[dir]; }

  // The directory of a folder path ('/'-separated components, each settled in turn from the
  // export root; "" is the root), and a file name settled in it.
  std::expected<Dir, ExportError> folder_dir(std::string_view folder_path);
  std::expected<std::string, ExportError> settle(std::string_view folder_path,
                                                 std::string_view name,
                                                 std::size_t name_max = path::kNameMaxUnits);

 private:
  std::vector<NameKeySet> sets_;
  FolderChildren<Folder> folders_;  // by parent and component as asked
  FolderChildren<Dir> shared_;      // by parent and key of a SharedFolder
};

}  // namespace vorn
