// SPDX-License-Identifier: Apache-2.0
#include "format/embed_span.h"

#include <optional>

#include "format/notes/frontmatter.h"

namespace vorn {
namespace {

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// A width or height: 1 to 8192, digits only, no leading zero.
bool is_dimension(std::string_view value) {
  // The length check keeps the sum below at 9999 or less, so it cannot overflow. "0200" stops
  // here; "8193" passes the loop and fails the final comparison.
  if (value.empty() || value.size() > 4 || value[0] == '0') return false;
  unsigned number = 0;
  for (char c : value) {
    if (!is_ascii_digit(c)) return false;
    number = number * 10 + static_cast<unsigned>(c - '0');
  }
  return number <= 8192;
}

bool is_parameter_key(std::string_view key) {
  if (key.empty() || !is_ascii_letter(key[0])) return false;
  for (char c : key.substr(1)) {
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '-' && c != '_') return false;
  }
  return true;
}

// The name as it must be written inside a YAML scalar of this quoting, so that the scalar
// reads back as the name: a single-quoted scalar doubles "'", a double-quoted one escapes
// "\" and '"'. (Exported names hold neither of the latter, but the rule is the scalar's.)
void append_quoted_name(std::string_view name, EmbedQuoting quoting, SecretBuffer& out) {
  for (char c : name) {
    if (quoting == EmbedQuoting::Single && c == '\'') {
      out.append("''");
    } else if (quoting == EmbedQuoting::Double && (c == '"' || c == '\\')) {
      out.push_back('\\');
      out.push_back(c);
    } else {
      out.push_back(c);
    }
  }
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<EmbedQuoting> frontmatter_quoting(std::string_view text,
                                              const std::vector<EmbedSpan>& spans) {
  std::vector<EmbedQuoting> quoting(spans.size(), EmbedQuoting::None);
  const std::optional<std::string_view> block = split_frontmatter(text);
  if (!block) return quoting;
  const std::size_t begin = static_cast<std::size_t>(block->data() - text.data());
  const std::size_t end = begin + block->size();
  std::size_t next = 0;  // the next span to place
  while (next < spans.size() && spans[next].start < begin) ++next;
  EmbedQuoting state = EmbedQuoting::None;
  char last = '\n';  // the last character outside a scalar's quotes, blanks skipped
  for (std::size_t i = begin; i < end && next < spans.size(); ++i) {
    while (next < spans.size() && spans[next].start <= i) quoting[next++] = state;
    const char c = text[i];
    switch (state) {
      case EmbedQuoting::None:
        if (c == '#' && (last == '\n' || is_blank(text[i - 1]))) {
          while (i + 1 < end && text[i + 1] != '\n') ++i;  // a comment, to the line's end
        } else if ((c == '\'' || c == '"') &&
                   std::string_view("\n:-[{,?").find(last) != std::string_view::npos &&
                   (last == '\n' || is_blank(text[i - 1]) ||
                    std::string_view("[{,").find(text[i - 1]) != std::string_view::npos)) {
          // A quote where a scalar may start: it opens a quoted scalar. Elsewhere (Mom's)
          // it is a character of a plain scalar.
          state = c == '\'' ? EmbedQuoting::Single : EmbedQuoting::Double;
        } else if (!is_blank(c)) {
          last = c;
        }
        break;
      case EmbedQuoting::Single:
        if (c == '\'') {
          if (i + 1 < end && text[i + 1] == '\'') {
            ++i;  // a doubled quote is one quote inside the scalar
          } else {
            state = EmbedQuoting::None;
            last = c;
          }
        }
        break;
      case EmbedQuoting::Double:
        if (c == '\\') {
          ++i;
        } else if (c == '"') {
          state = EmbedQuoting::None;
          last = c;
        }
        break;
    }
  }
  return quoting;
}

std::vector<EmbedSpan> find_embeds(std::string_view text) {
  std::vector<EmbedSpan> spans;
  // The next "]" at or after some offset, found once and reused by every candidate before
  // it, so a text full of unclosed aliases is still scanned in linear time.
  std::size_t next_bracket = 0;
  bool bracket_known = false;
  const auto first_bracket_from = [&](std::size_t from) {
    // Candidates only move forward, so a cached "]" serves until `from` passes it. A cached npos
    // holds for good: no bracket after an earlier offset means none after a later one.
    if (!bracket_known || (next_bracket != std::string_view::npos && next_bracket < from)) {
      next_bracket = text.find(']', from);
      bracket_known = true;
    }
    return next_bracket;
  };

  std::size_t pos = 0;
  while ((pos = text.find(kEmbedOpening, pos)) != std::string_view::npos) {
    const std::size_t id_start = pos + kEmbedOpening.size();
    const std::size_t after_id = id_start + kAttachmentIdLength;
    std::optional<EmbedSpan> span;
    // Both bytes after the id are read below, so they must exist. The same check bounds the digit
    // loop.
    if (after_id + 2 <= text.size()) {
      bool id_ok = true;
      for (std::size_t i = id_start; i < after_id && id_ok; ++i) id_ok = is_lower_hex(text[i]);
      if (id_ok && text[after_id] == ']' && text[after_id + 1] == ']') {
        span = EmbedSpan{text.substr(id_start, kAttachmentIdLength), {}, pos, after_id + 2};
      } else if (id_ok && text[after_id] == '|') {
        // The alias runs to the first "]", which must be the first of "]]".
        const std::size_t close = first_bracket_from(after_id + 1);
        // The bound on close + 1 guards the read when "]" is the last byte. "|a]b]]" fails here,
        // since its first "]" is followed by "b".
        if (close != std::string_view::npos && close + 1 < text.size() && text[close + 1] == ']') {
          span = EmbedSpan{text.substr(id_start, kAttachmentIdLength),
                           text.substr(after_id + 1, close - after_id - 1), pos, close + 2};
        }
      }
    }
    if (span) {
      spans.push_back(*span);
      pos = span->end;
    } else {
      // A step of one byte, not of the whole candidate, because a real opening can start inside
      // the failed one.
      pos += 1;
    }
  }
  return spans;
}

void append_alias_parameters(std::string_view alias, SecretBuffer& out) {
  if (alias.empty() || alias.find_first_of("\n\r") != std::string_view::npos) return;
  std::optional<std::string_view> width;
  std::optional<std::string_view> height;
  std::optional<std::size_t> height_index;  // where the height piece sits among `kept`
  std::vector<std::string_view> kept;
  std::optional<std::string_view> alt;

  std::size_t start = 0;
  // The "<=" allows a last, empty piece after a trailing "|": start then equals the size, which
  // substr accepts.
  while (start <= alias.size()) {
    const std::size_t bar = alias.find('|', start);
    const std::size_t stop = bar == std::string_view::npos ? alias.size() : bar;
    const std::string_view piece = alias.substr(start, stop - start);
    if (piece.starts_with("alt=")) {
      // Taken from the whole alias rather than from the piece, so later bars stay in: "alt=a|b=c"
      // is kept entire.
      alt = alias.substr(start);
      break;
    }
    const std::size_t equals = piece.find('=');
    if (equals != std::string_view::npos && equals > 0) {
      const std::string_view key = piece.substr(0, equals);
      const std::string_view value = piece.substr(equals + 1);
      // A "w" that is invalid or comes second falls through to the general key check and stays a
      // parameter: "w=abc|w=300|w=400" gives "|300|w=abc|w=400".
      if (key == "w" && !width && is_dimension(value)) {
        width = value;
      } else if (key == "h" && !height && is_dimension(value)) {
        height = value;
        height_index = kept.size();
        // A width may still follow, so the height is also kept as a piece and the choice is left
        // until after the loop. "cap=y|h=100|w=5" records index 1 and ends as "|5x100|cap=y".
        kept.push_back(piece);
      } else if (is_parameter_key(key)) {
        kept.push_back(piece);
      }
    }
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }

  if (width) {
    out.push_back('|');
    out.append(*width);
    if (height) {
      out.push_back('x');
      out.append(*height);
    }
  }
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (width && height_index == i) continue;  // already written as the "x" part
    out.push_back('|');
    out.append(kept[i]);
  }
  if (alt) {
    out.push_back('|');
    out.append(*alt);
  }
}

SecretBuffer rewrite_embeds(std::string_view text, const std::vector<EmbedSpan>& spans,
                            const EmbedNameMap& names) {
  SecretBuffer out;
  out.reserve(text.size());
  std::size_t copied = 0;
  const std::vector<EmbedQuoting> quoting = frontmatter_quoting(text, spans);
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const EmbedSpan& span = spans[i];
    const auto name = names.find(span.id);
    if (name == names.end()) continue;  // copied unchanged with the text around it
    out.append(text.substr(copied, span.start - copied));
    out.append("![[");
    append_quoted_name(name->second, quoting[i], out);
    append_alias_parameters(span.alias, out);
    out.append("]]");
    copied = span.end;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace vorn
