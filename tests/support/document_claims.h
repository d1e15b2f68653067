// SPDX-License-Identifier: Apache-2.0
#pragma once
// What the program's documents claim about it, read out of their text: the options they name
// and the messages they quote, so that a test can hold each claim against the program (its
// usage text, the string literals of its sources).

#include <string>
#include <string_view>
#include <vector>

namespace vorn::test {

// A manual page as running text: macro lines reduced to their arguments (".RB ( "a b" )," is
// "(a b),"), font changes dropped except an italic placeholder, which becomes "<path>" as the
// documents write placeholders elsewhere, and the special characters used here (\-, \(dq,
// \(lq, \(rq, \(ti, \e) as their characters. One line of text per source line.
std::string man_page_text(std::string_view roff);

// The part of a markdown document from the line "## <from>" up to the line "## <to>"
// (exclusive); empty when `from` is missing.
std::string markdown_sections(std::string_view markdown, std::string_view from,
                              std::string_view to);

// The lines of `text` without those holding any of `markers` (another program's command).
std::string without_lines_holding(std::string_view text, const std::vector<std::string>& markers);

// Every long option ("--history") named in the text, once each, in order of first mention.
std::vector<std::string> long_options_in(std::string_view text);

// Every message the text quotes: from "vorn-decrypt: " to the closing quote (" or a closing
// curly quote) when it opens inside quotes, else to the end of its line (a code block's line).
// Lines of a paragraph are joined first, so a quote may run over a line break. A quote of the
// prefix alone is not a message.
std::vector<std::string> quoted_messages(std::string_view text);

// The contents of every string literal in C++ source text, adjacent literals joined as the
// compiler joins them, with the escapes \n, \t, \", \', \\ and \xNN undone.
std::vector<std::string> string_literals(std::string_view source);

// The fixed words of a quoted message, which the program's own literals must hold: the
// prefix dropped, then cut at every placeholder ("<path>"), at every example value (a path,
// a number, a UUID, one of `examples`) and at punctuation and ": ", each piece trimmed.
std::vector<std::string> fixed_words_of(std::string_view message,
                                        const std::vector<std::string>& examples);

}  // namespace vorn::test
