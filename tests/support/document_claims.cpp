// SPDX-License-Identifier: Apache-2.0
#include "tests/support/document_claims.h"

#include <algorithm>
#include <cctype>
#include <regex>

namespace vorn::test {
namespace {

// Turns manual pages, markdown and C++ source into strings that can be compared with one another.
// Roff goes through man_page_text first, because long_options_in and quoted_messages scan plain
// text and know nothing of macros or font escapes. Markdown can be narrowed by section or by line
// before the same scans. On the program's side string_literals gathers what the source holds, and
// fixed_words_of cuts a message into pieces to look for there. The line splitter below hands out
// views into its argument, so that text must outlive them; a final newline adds no empty last
// line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The search resumes after the inserted text, so a replacement is not itself replaced. `from` must
// not be empty: an empty string is found at every position and the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The special characters and font changes of one line of roff.
std::string roff_characters(std::string line) {
  // An italic run is a placeholder.
  line = std::regex_replace(line, std::regex(R"(\\fI(.*?)\\f[PR])"), "<$1>");
  for (const std::string_view font : {"\\fB", "\\fR", "\\fP", "\\fI", "\\&"}) {
    replace_all(line, font, "");
  }
  replace_all(line, "\\-", "-");
  replace_all(line, "\\(dq", "\"");
  replace_all(line, "\\(lq", "\"");
  replace_all(line, "\\(rq", "\"");
  replace_all(line, "\\(ti", "~");
  replace_all(line, "\\ ", " ");
  // Comes last so that the backslash it yields is not taken for the start of another escape: "\e-"
  // becomes "\-", not "-".
  replace_all(line, "\\e", "\\");
  return line;
}

// The arguments of a macro line: quoted or separated by blanks.
std::vector<std::string> macro_arguments(std::string_view rest) {
  std::vector<std::string> args;
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && rest[i] == ' ') ++i;
    if (i >= rest.size()) break;
    std::string arg;
    // Inside quotes blanks belong to the argument, and "" gives an empty argument that still
    // counts in the font alternation. An unclosed quote runs to the end of the line.
    if (rest[i] == '"') {
      ++i;
      while (i < rest.size() && rest[i] != '"') arg += rest[i++];
      ++i;
    } else {
      while (i < rest.size() && rest[i] != ' ') arg += rest[i++];
    }
    args.push_back(std::move(arg));
  }
  return args;
}

// The cast matters because isalnum is undefined for negative values, which a plain char may hold
// for non-ASCII bytes.
bool is_word_character(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_';
}

}  // namespace

std::string man_page_text(std::string_view roff) {
  std::string text;
  for (std::string_view line : lines_of(roff)) {
    // Tested before the general dot check, as a comment line starts with a dot too and would
    // otherwise add a blank line.
    if (line.starts_with(".\\\"")) continue;  // a comment
    if (!line.starts_with('.')) {
      text += roff_characters(std::string(line)) + "\n";
      continue;
    }
    const std::size_t space = line.find(' ');
    const std::string name(line.substr(1, space == std::string_view::npos ? line.npos : space - 1));
    const std::string_view rest =
        space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    static const std::string kFonts[] = {"B", "I", "BR", "RB", "IR", "RI", "BI", "IB"};
    if (std::find(std::begin(kFonts), std::end(kFonts), name) == std::end(kFonts)) {
      // Headings keep their words; every other request starts a new paragraph.
      text += (name == "SH" || name == "SS") ? roff_characters(std::string(rest)) + "\n" : "\n";
      continue;
    }
    const std::vector<std::string> args = macro_arguments(rest);
    std::string joined;
    for (std::size_t i = 0; i < args.size(); ++i) {
      const char font = name.size() == 1 ? name[0] : name[i % 2];
      const std::string shown = roff_characters(args[i]);
      if (name.size() == 1 && i > 0) joined += ' ';
      joined += font == 'I' ? "<" + shown + ">" : shown;
    }
    text += joined + "\n";
  }
  return text;
}

std::string markdown_sections(std::string_view markdown, std::string_view from,
                              std::string_view to) {
  const std::string start = "\n## " + std::string(from) + "\n";
  const std::size_t begin = markdown.find(start);
  if (begin == std::string_view::npos) return {};
  // Starting at begin + 1 keeps the opening heading from matching itself when both names are
  // equal, yet still finds a heading on the very next line, which shares the newline. Without a
  // closing heading the section runs to the end.
  const std::size_t end = markdown.find("\n## " + std::string(to) + "\n", begin + 1);
  return std::string(
      markdown.substr(begin, end == std::string_view::npos ? markdown.npos : end - begin));
}

// Markers are plain substrings, so an empty one would drop every line. Kept lines end in a newline
// even if the last input line had none.
std::string without_lines_holding(std::string_view text, const std::vector<std::string>& markers) {
  std::string kept;
  for (std::string_view line : lines_of(text)) {
    const bool other = std::any_of(markers.begin(), markers.end(), [&](const std::string& m) {
      return line.find(m) != std::string_view::npos;
    });
    if (!other) kept += std::string(line) + "\n";
  }
  return kept;
}

std::vector<std::string> long_options_in(std::string_view text) {
  std::vector<std::string> options;
  for (std::size_t at = text.find("--"); at != std::string_view::npos;
       at = text.find("--", at + 2)) {
    // Not the end of a longer dash run or of a word ("a--b").
    if (at > 0 && (text[at - 1] == '-' || is_word_character(text[at - 1]))) continue;
    std::size_t end = at + 2;
    if (end >= text.size() || std::isalpha(static_cast<unsigned char>(text[end])) == 0) continue;
    while (end < text.size() && is_word_character(text[end])) ++end;
    while (text[end - 1] == '-') --end;
    // The scan takes inner dashes and then gives back trailing ones: "--dry-run-" yields
    // "--dry-run", and "--key=value" stops at "--key". The letter required after the dashes
    // guarantees that the trimming stops.
    std::string option(text.substr(at, end - at));
    if (std::find(options.begin(), options.end(), option) == options.end()) {
      options.push_back(std::move(option));
    }
  }
  return options;
}

std::vector<std::string> quoted_messages(std::string_view text) {
  constexpr std::string_view kPrefix = "vorn-decrypt: ";
  std::vector<std::string> messages;
  for (std::size_t at = text.find(kPrefix); at != std::string_view::npos;
       at = text.find(kPrefix, at + kPrefix.size())) {
    const bool quoted = at > 0 && text[at - 1] == '"';
    std::string message;
    if (quoted) {
      // The search starts at the prefix, past the opening quote, so the first quote found is the
      // closing one.
      const std::size_t end = text.find('"', at);
      message = std::string(text.substr(at, end == std::string_view::npos ? text.npos : end - at));
      // A line break inside the quote is a space, as the paragraph is read.
      message = std::regex_replace(message, std::regex(R"(\s*\n\s*)"), " ");
    } else {
      const std::size_t end = text.find('\n', at);
      message = std::string(text.substr(at, end == std::string_view::npos ? text.npos : end - at));
    }
    if (message.size() > kPrefix.size()) messages.push_back(std::move(message));
  }
  return messages;
}

std::vector<std::string> string_literals(std::string_view source) {
  std::vector<std::string> literals;
  std::size_t i = 0;
  // Blanks and comments leave this flag alone, so literals on separate lines still join; other
  // tokens clear it, so "a", "b" stay two entries.
  bool joining = false;  // the last token was a literal: the next one is joined to it
  while (i < source.size()) {
    const char c = source[i];
    if (source.substr(i, 2) == "//") {
      i = std::min(source.find('\n', i), source.size());
      continue;
    }
    if (source.substr(i, 2) == "/*") {
      i = std::min(source.find("*/", i), source.size()) + 2;
      continue;
    }
    if (std::isspace(static_cast<unsigned char>(c)) != 0) {
      ++i;
      continue;
    }
    if (c == '\'') {  // a character literal, or a digit separator
      // In 1'000 the quote follows a hex digit and is skipped alone; reading it as an opening
      // quote would swallow the code up to the next one.
      const bool separator = i > 0 && std::isxdigit(static_cast<unsigned char>(source[i - 1]));
      if (separator) {
        ++i;
        continue;
      }
      // Skipped as a whole so that '"' does not open a string; the character after a backslash is
      // passed over, so '\'' ends at the right quote.
      for (++i; i < source.size() && source[i] != '\''; ++i) {
        if (source[i] == '\\') ++i;
      }
      ++i;
      joining = false;
      continue;
    }
    // An R that ends a longer identifier is not a prefix, but the 8 of u8R is let through.
    if (c == 'R' && source.substr(i, 2) == "R\"" &&
        (i == 0 || !is_word_character(source[i - 1]) || source[i - 1] == '8')) {
      const std::size_t open = source.find('(', i);
      // The delimiter between the quote and the parenthesis must return at the end: R"ab(x)ab"
      // closes at )ab", so a plain )" inside is content. Escapes in the content stay as written.
      const std::string close = ")" + std::string(source.substr(i + 2, open - i - 2)) + "\"";
      const std::size_t end = source.find(close, open);
      std::string raw(source.substr(open + 1, end - open - 1));
      if (joining) {
        literals.back() += raw;
      } else {
        literals.push_back(std::move(raw));
      }
      joining = true;
      i = end + close.size();
      continue;
    }
    if (c != '"') {
      joining = false;
      ++i;
      continue;
    }
    std::string literal;
    for (++i; i < source.size() && source[i] != '"'; ++i) {
      if (source[i] != '\\') {
        literal += source[i];
        continue;
      }
      const char e = source[++i];
      switch (e) {
        case 'n':
          literal += '\n';
          break;
        case 't':
          literal += '\t';
          break;
        case 'x': {
          std::size_t digits = 0;
          unsigned value = 0;
          // Looks one character ahead so that i rests on the last digit consumed and the outer
          // loop steps past it. For \x41 the value goes 4, then 4 * 16 + 1 = 65, which is 'A'.
          while (digits < 2 && std::isxdigit(static_cast<unsigned char>(source[i + 1])) != 0) {
            value = value * 16 +
                    static_cast<unsigned>(std::stoi(std::string(1, source[++i]), nullptr, 16));
            ++digits;
          }
          literal += static_cast<char>(value);
          break;
        }
        default:
          literal += e;
          break;  // \" \' \\ and the rest as themselves
      }
    }
    ++i;
    if (joining) {
      literals.back() += literal;
    } else {
      literals.push_back(std::move(literal));
    }
    joining = true;
  }
  return literals;
}

std::vector<std::string> fixed_words_of(std::string_view message,
                                        const std::vector<std::string>& examples) {
  constexpr std::string_view kPrefix = "vorn-decrypt: ";
  std::string text(message.starts_with(kPrefix) ? message.substr(kPrefix.size()) : message);
  constexpr std::string_view kCut = "\x01";
  // Examples go first, while they are still whole; a later pattern could cut a number or path out
  // of one and leave it unmatched. They must not be empty, as replace_all requires.
  for (const std::string& example : examples) replace_all(text, example, kCut);
  text = std::regex_replace(text, std::regex("<[^>]*>"), "\x01");
  // Has to precede the number pattern, which would take only the digits and leave the hex letters
  // behind as words.
  text = std::regex_replace(
      text, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"), "\x01");
  // A path counts only at the start or after a blank, quote or parenthesis, and $1 puts that
  // character back. "read/write" is therefore not a path; the punctuation step splits it into
  // "read" and "write".
  text = std::regex_replace(text, std::regex(R"((^|[\s"(])/[^\s:"]*)"), "$1\x01");
  text = std::regex_replace(text, std::regex("[0-9]+"), "\x01");
  // A colon cuts only before a blank or at the end, so "a:b" stays whole. With the earlier steps,
  // "cannot open <path>: 3 files left" yields "cannot open" and "files left".
  text = std::regex_replace(text, std::regex(R"(:(?= |$)|[\x01"(),%/.;])"), "\x01");
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\x01', start), text.size());
    std::string word = text.substr(start, end - start);
    const std::size_t first = word.find_first_not_of(' ');
    // Neighbouring cuts leave empty or blank pieces, which are dropped here.
    if (first != std::string::npos) {
      words.push_back(word.substr(first, word.find_last_not_of(' ') - first + 1));
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  return words;
}

}  // namespace vorn::test
