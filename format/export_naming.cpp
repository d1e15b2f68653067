// SPDX-License-Identifier: Apache-2.0
#include "format/export_naming.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

#include "platform/utf8.h"
#include "platform/name_limits.h"
#include "platform/path.h"
#include "platform/unicode.h"

namespace vorn {
namespace {

// Step 2 of sanitize_component: the characters Windows refuses in a name, plus "[" and "]"
// (wiki-link brackets) and the C0 and C1 control characters.
bool is_replaced_character(char32_t c) {
  switch (c) {
    case '"':
    case '*':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '[':
    case '\\':
    case ']':
    case '|':
      return true;
    default:
      // The control ranges are tested on the decoded code point, so a C1 character, two bytes in
      // UTF-8, is replaced by a single "_".
      return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
  }
}

// Only ASCII letters change, whatever the locale; bytes of multi-byte UTF-8 characters pass
// through untouched.
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// CON, PRN, AUX, NUL, COM1-COM9 and LPT1-LPT9, judged on the part before the first ".".
bool is_reserved_device_name(std::string_view name) {
  // Without a "." the whole name is the stem. "con.tar.gz" gives "CON" and is reserved; "COM10" is
  // not, since the numbered names must be exactly four characters long.
  std::string stem(name.substr(0, name.find('.')));
  for (char& c : stem) c = ascii_upper(c);
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
         stem[3] >= '1' && stem[3] <= '9';
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    // Plain char may be signed, in which case a byte such as 0xC3 is negative and would pass for
    // ASCII without the cast.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Unicode Normalization Form C, or absent when the text is not valid UTF-8.
std::optional<std::string> nfc(std::string_view text) {
  if (is_ascii(text)) return std::string(text);  // ASCII is always in NFC
  return unicode::nfc(text);
}

}  // namespace

// Trailing dots and spaces are stripped before the device check, and the order matters: "CON ."
// has the stem "CON ", which is not reserved, but it strips to "CON", which becomes "_CON". A name
// with nothing left, such as "...", gives the fallback exactly as passed.
std::string sanitize_component(std::string_view text, std::string_view fallback) {
  const std::string_view trimmed = trim_white_space(text);
  std::string out;
  // Replacing never lengthens the text, so the one extra byte covers the "_" that may be put in
  // front.
  out.reserve(trimmed.size() + 1);
  for (std::size_t pos = 0; pos < trimmed.size();) {
    const DecodedChar ch = decode_utf8_at(trimmed, pos);
    if (ch.valid && is_replaced_character(ch.code)) {
      out.push_back('_');
    } else {
      // Bytes that do not decode are copied as they are, so the result is valid UTF-8 only if the
      // input was.
      out.append(trimmed.substr(pos, ch.length));
    }
    pos += ch.length;
  }
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  if (out.empty()) return std::string(fallback);
  if (is_reserved_device_name(out)) out.insert(out.begin(), '_');
  return out;
}

// Both characters are ASCII and cannot occur inside a multi-byte sequence, so replacing them byte
// by byte is sound. "a#1.png" becomes "a_1.png".
std::string attachment_file_name(std::string_view catalog_name) {
  std::string name(catalog_name);
  for (char& c : name) {
    if (c == '#' || c == '^') c = '_';
  }
  return sanitize_component(name, "attachment");
}

// Two names collide when their keys are equal: "Photo.JPG" and "photo.jpg" do, while a composed
// "É" and "é" do not, as only ASCII is lowered. Normalizing comes first so that "E" plus a
// combining acute becomes "É" before lowering; otherwise it would end as "é" and differ from the
// composed spelling. Invalid UTF-8 is lowered without normalization.
std::string name_key(std::string_view text) {
  std::string key = nfc(text).value_or(std::string(text));
  bool lowered = false;
  for (char& c : key) {
    const char lower = ascii_lower(c);
    lowered = lowered || lower != c;
    c = lower;
  }
  // Lowering can make a new composition ("J\u030C" -> "j\u030C" -> "\u01F0").
  if (lowered && !is_ascii(key)) key = nfc(key).value_or(key);
  return key;
}

// The suffix goes before the last dot: "archive.tar.gz" with 2 gives "archive.tar (2).gz". A
// leading dot does not start an extension, so ".env" gives ".env (2)".
std::string suffixed_name(std::string_view name, std::uint32_t k) {
  const std::string suffix = " (" + std::to_string(k) + ")";
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name) + suffix;
  std::string out(name.substr(0, dot));
  out += suffix;
  out += name.substr(dot);
  return out;
}

std::string fit_name(std::string_view name, std::size_t room) {
  const std::size_t name_max = path::kNameMaxUnits;
  // Capping room at one below the maximum keeps the limit at 1 or more and the subtraction from
  // wrapping.
  const std::size_t limit = name_max - std::min(room, name_max - 1);
  if (path::length_in_units(name) <= limit) return std::string(name);
  constexpr std::size_t kExtensionMaxBytes = 32;
  std::size_t dot = name.rfind('.');
  // A tail of more than 32 bytes, dot included, is not treated as an extension; the name is then
  // cut as one stem. Otherwise the extension is kept whole and the stem pays for the cut: with a
  // limit of 10 units, "long photo.jpg" becomes "long p.jpg".
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot > kExtensionMaxBytes)
    dot = name.size();
  const std::string_view extension = name.substr(dot);
  const std::string_view stem = name.substr(0, dot);
  const std::size_t extension_units = path::length_in_units(extension);
  const std::size_t stem_limit = limit > extension_units ? limit - extension_units : 0;
  // Whole characters only: a cut never falls inside a UTF-8 sequence.
  std::size_t cut = 0;
  std::size_t units = 0;
  for (std::size_t pos = 0; pos < stem.size();) {
    const std::size_t length = decode_utf8_at(stem, pos).length;
    units += path::length_in_units(stem.substr(pos, length));
    if (units > stem_limit) break;
    pos += length;
    cut = pos;
  }
  std::string out(stem.substr(0, cut));
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  if (out.empty()) out.push_back('_');  // not out = "_": a false -Wrestrict at -O3
  out += extension;
  return out;
}

bool name_too_long(std::string_view name) {
  return path::length_in_units(name) > path::kNameMaxUnits;
}

// Absent means the key is free. settle_folder needs the holder itself, not just whether the key is
// taken, to decide if a folder may be shared.
std::optional<NameHolder> NameKeySet::holder(const std::string& key) const {
  const auto it = keys_.find(key);
  if (it == keys_.end()) return std::nullopt;
  return it->second;
}

// Finds a free name but does not claim it: the caller must insert the result's key into the set,
// or a later call can return the same name.
std::expected<std::string, ExportError> dedup_name(NameKeySet& set, std::string_view name,
                                                   std::size_t name_max) {
  // fit_name leaves `room` units of the system's limit free; a tighter limit adds to it.
  const std::size_t tighter = path::kNameMaxUnits - std::min(name_max, path::kNameMaxUnits);
  const auto too_long = [&](std::string_view text) {
    return path::length_in_units(text) > path::kNameMaxUnits - tighter;
  };
  // Only a name that is already too long is cut with room for a suffix in advance. One that just
  // fits stays whole here and is shortened below if a suffix pushes it over.
  const std::string base = fit_name(name, tighter + (too_long(name) ? kSuffixMaxBytes : 0));
  if (!set.contains(name_key(base))) return base;
  // The counter is stored in the set under the requested name's key, so a name repeated many times
  // resumes after the last suffix tried instead of probing from the start.
  std::uint32_t& next = set.next_suffix(name_key(name));
  for (; next != 0; ++next) {
    std::string candidate = suffixed_name(base, next);
    if (too_long(candidate)) {
      // The suffix is ASCII, so its byte count is enough room in units: "photo (12).jpg" is 5
      // longer than "photo.jpg". The cut starts from base each time, so shortening does not build
      // up over attempts.
      const std::size_t suffix_bytes = candidate.size() - base.size();
      candidate = suffixed_name(fit_name(base, tighter + suffix_bytes), next);
    }
    if (!set.contains(name_key(candidate))) {
      ++next;  // wraps to 0 after the last suffix: the next call fails
      return candidate;
    }
  }
  // Diagnostic vocabulary (no sink is installed): "vault_export exceeded the suffix-dedup
  // retry cap", stage "dedup", error_kind "Io".
  return std::unexpected(ExportError{ExportErrorKind::Io, IoFailureKind::Other});
}

// A Dir is an index into sets_. The root's set exists from the start, and each new folder takes
// the current size as its Dir, so its set must be appended before another Dir is handed out.
UsedNames::UsedNames() : sets_(1) {}

std::expected<UsedNames::Folder, ExportError> UsedNames::settle_folder(Dir parent,
                                                                       std::string_view component) {
  // The same component under the same parent gets the same answer every time, even if its name was
  // taken by something else in between.
  if (const Folder* known = folders_.find(parent, component)) return *known;

  NameKeySet& names = sets_[parent];
  Folder folder;
  const std::string key = name_key(component);
  const std::optional<NameHolder> holder = names.holder(key);
  // Spellings with one key share a directory: after "Trips", "trips" keeps its own spelling but
  // gets the same Dir. A component that is too long, or whose key belongs to a file or an
  // OwnFolder, gets a deduplicated name and a separate directory instead.
  if (!name_too_long(component) && (!holder || holder == NameHolder::SharedFolder)) {
    folder.name = std::string(component);
    const auto shared = shared_.try_emplace(parent, key, static_cast<Dir>(sets_.size()));
    folder.dir = shared.child;
    if (shared.added) {
      names.insert(key, NameHolder::SharedFolder);
      sets_.emplace_back();
    }
  } else {
    std::expected<std::string, ExportError> settled = dedup_name(names, component);
    if (!settled) return std::unexpected(settled.error());
    // Marked OwnFolder so that a later component that happens to equal this generated name is not
    // merged into it but gets another suffix.
    names.insert(name_key(*settled), NameHolder::OwnFolder);
    folder.name = std::move(*settled);
    folder.dir = static_cast<Dir>(sets_.size());
    sets_.emplace_back();
  }
  folders_.try_emplace(parent, component, folder);
  return folder;
}

std::expected<std::string, ExportError> UsedNames::settle_file(Dir dir, std::string_view name,
                                                               std::size_t name_max) {
  NameKeySet& names = sets_[dir];
  auto settled = dedup_name(names, name, name_max);
  // Files and folders of one directory claim keys in the same set, so neither can take a name the
  // other holds. A failure claims nothing.
  if (settled) names.insert(name_key(*settled));
  return settled;
}

// Walks the path from the root, settling each component below the one before. Empty pieces are
// skipped, so "a//b/" leads to the same Dir as "a/b", and an empty path is the root.
std::expected<UsedNames::Dir, ExportError> UsedNames::folder_dir(std::string_view folder_path) {
  Dir dir = kRootDir;
  for (std::size_t pos = 0; pos < folder_path.size();) {
    std::size_t end = folder_path.find('/', pos);
    if (end == std::string_view::npos) end = folder_path.size();
    if (end > pos) {
      auto folder = settle_folder(dir, folder_path.substr(pos, end - pos));
      if (!folder) return std::unexpected(folder.error());
      dir = folder->dir;
    }
    pos = end + 1;
  }
  return dir;
}

std::expected<std::string, ExportError> UsedNames::settle(std::string_view folder_path,
                                                          std::string_view name,
                                                          std::size_t name_max) {
  auto dir = folder_dir(folder_path);
  if (!dir) return std::unexpected(dir.error());
  return settle_file(*dir, name, name_max);
}

}  // namespace vorn
