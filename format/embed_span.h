// SPDX-License-Identifier: Apache-2.0
#pragma once
// Attachment embeds in note text: "![[att:" 64 lowercase hex digits, then "]]" or "|" an
// alias without "]" and "]]". Anything else (an uppercase digit, 63 or 65 digits, a single
// closing bracket) is ordinary text. Embeds count anywhere, frontmatter and code included.
//
// The text is a note's plaintext: spans view it without copying, and the rewritten text
// comes back in a SecretBuffer.

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/secret_buffer.h"

namespace vorn {

inline constexpr std::string_view kEmbedOpening = "![[att:";
inline constexpr std::size_t kAttachmentIdLength = 64;

struct EmbedSpan {
  std::string_view id;     // 64 lowercase hex digits, a view into the note text
  std::string_view alias;  // the text between "|" and "]]"; empty when there is none
  std::size_t start = 0;   // offset of "!"
  std::size_t end = 0;     // offset just after the final "]"
};

// Attachment id -> exported file name (bare, without the folder).
using EmbedNameMap = std::map<std::string, std::string, std::less<>>;

// How an embed sits in the note's frontmatter block: in a plain (or block) scalar, outside
// the frontmatter, or inside a single- or double-quoted YAML scalar.
enum class EmbedQuoting { None, Single, Double };

// The quoting of each span (in the order given, which is text order), read from the
// frontmatter block as YAML reads it: a quote opens a scalar only where a scalar may begin
// (at a line's start, or after ": ", "- ", "? ", "[", "{" or ","), "''" is one quote inside
// single quotes, "\" escapes the next character inside double quotes, and a " #" outside
// quotes starts a comment. Spans after the block are None.
std::vector<EmbedQuoting> frontmatter_quoting(std::string_view text,
                                              const std::vector<EmbedSpan>& spans);

// Every embed in text order. A failed candidate is retried one byte later; a found embed
// resumes the scan just after it. Linear in the text.
std::vector<EmbedSpan> find_embeds(std::string_view text);

// The text with each span whose id is in `names` replaced by "![[" name alias-parameters
// "]]" (see append_alias_parameters); spans of other ids are copied unchanged. Inside a
// quoted scalar of the frontmatter, the name is written as that scalar escapes it (a "'"
// doubled in single quotes; '"' and "\" escaped in double quotes), so the frontmatter reads
// back with only the embed's target changed.
SecretBuffer rewrite_embeds(std::string_view text, const std::vector<EmbedSpan>& spans,
                            const EmbedNameMap& names);

// Appends to `out` what follows the exported name for an alias, nothing or text starting
// with "|" (the alias is plaintext, so it is only ever copied into a SecretBuffer):
//   "w=200|h=100" -> "|200x100", "h=100" -> "|h=100", "w=200|alt=A" -> "|200|alt=A".
// An alias with a line feed or carriage return gives "". Pieces split at "|" are read in
// order: "alt=..." ends the reading and is kept with everything after it; pieces without a
// "=" or with an empty key are dropped; the first "w" and the first "h" whose value is 1 to
// 8192 (digits, no leading zero) are the width and height; other pieces are kept when their
// key is an ASCII letter followed by letters, digits, "-" or "_". A height without a width
// stays a parameter in its place.
void append_alias_parameters(std::string_view alias, SecretBuffer& out);

}  // namespace vorn
