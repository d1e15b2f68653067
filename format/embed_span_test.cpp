// SPDX-License-Identifier: Apache-2.0
#include "format/embed_span.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace vorn {
namespace {

// Checks the scan for attachment embeds and their rewriting to exported names, mostly through
// tables of text and expected result. The scan tests compare ids, aliases and byte offsets; the
// rewrite tests pass the spans from find_embeds straight to rewrite_embeds, so they depend on
// both. The spans only view the text, so each test keeps its text alive until the result has been
// compared.
const std::string kIdA(64, 'a');
const std::string kIdB = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Builds "![[att:" plus the id plus a tail. The default tail closes a bare embed; a tail starting
// with "|" supplies an alias and must bring its own closing brackets, which lets a case leave them
// out.
std::string embed(const std::string& id, const std::string& tail = "]]") {
  return "![[att:" + id + tail;
}

// An owning copy of a span, with the equality and printing that the table comparison needs.
// Failure output shows just the first four digits of the id.
struct FoundSpan {
  std::string id;
  std::string alias;
  std::size_t start;
  std::size_t end;
  bool operator==(const FoundSpan&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const FoundSpan& s) {
    return os << "{" << s.id.substr(0, 4) << "..., \"" << s.alias << "\", " << s.start << ", "
              << s.end << "}";
  }
};

std::vector<FoundSpan> found(std::string_view text) {
  std::vector<FoundSpan> out;
  for (const auto& s : find_embeds(text)) {
    out.push_back({std::string(s.id), std::string(s.alias), s.start, s.end});
  }
  return out;
}

TEST(FindEmbeds, Table) {
  struct Case {
    std::string what;
    std::string text;
    std::vector<FoundSpan> expected;
  };
  // The right length, 64, but with one uppercase digit, so it is the digit check that rejects it.
  const std::string upper = "A" + std::string(63, 'a');
  // Offsets follow from the fixed parts: 7 bytes of opening, 64 digits and 2 brackets make a bare
  // embed 73 long. An alias adds its own length and one for "|", so "w=200|alt=a cat" (15) ends at
  // 73 + 1 + 15 = 89. In the back-to-back case the second embed starts at 73, where the first
  // ends, and its one-letter alias takes it to 73 + 75 = 148.
  const std::vector<Case> cases = {
      {"bare", embed(kIdA), {{kIdA, "", 0, 73}}},
      {"in text", "see " + embed(kIdB) + " here", {{kIdB, "", 4, 77}}},
      {"alias", embed(kIdA, "|w=200|alt=a cat]]"), {{kIdA, "w=200|alt=a cat", 0, 89}}},
      {"empty alias", embed(kIdA, "|]]"), {{kIdA, "", 0, 74}}},
      {"alias with a line break", embed(kIdA, "|a\nb]]"), {{kIdA, "a\nb", 0, 77}}},
      {"uppercase digit", embed(upper), {}},
      {"63 digits", embed(std::string(63, 'a')), {}},
      {"65 digits", embed(std::string(65, 'a')), {}},
      {"single bracket", embed(kIdA, "]"), {}},
      {"alias with a single bracket", embed(kIdA, "|a]b]]"), {}},
      {"alias never closed", embed(kIdA, "|abc"), {}},
      {"text ends early", embed(kIdA, "]"), {}},
      {"no att: prefix", "![[" + kIdA + "]]", {}},
      {"two, back to back",
       embed(kIdA) + embed(kIdB, "|x]]"),
       {{kIdA, "", 0, 73}, {kIdB, "x", 73, 148}}},
      // A failed candidate is retried one byte later, so an embed inside its tail is found.
      {"retry one byte later", "![[att:" + embed(kIdA), {{kIdA, "", 7, 80}}},
      {"frontmatter and code",
       "---\ncover: " + embed(kIdA) + "\n---\n```\n" + embed(kIdB) + "\n```",
       {{kIdA, "", 11, 84}, {kIdB, "", 93, 166}}},
      {"alias closed by a single bracket",
       embed(kIdA, "|x] ") + embed(kIdB, "|y]]"),
       {{kIdB, "y", 75, 150}}},
      // An alias runs to the first "]": an unclosed one takes in the next embed's opening.
      {"alias swallows the next opening",
       embed(kIdA, "|x ") + embed(kIdB, "|y]]"),
       {{kIdA, "x " + embed(kIdB, "|y"), 0, 149}}},
  };
  for (const auto& c : cases) EXPECT_EQ(found(c.text), c.expected) << c.what;
}

TEST(FindEmbeds, ManyUnclosedAliasesStayLinear) {
  // Each piece is 7 + 64 + 6 = 77 bytes, about 1.5 MB in total. The first search for "]" runs to
  // the end and its "not found" is reused by the later candidates. Searching again for each would
  // still give an empty result, so a regression shows as a very slow run and not as a failed
  // comparison.
  std::string text;
  // No "]" anywhere: every candidate fails, and the search for it is not repeated each time.
  for (int i = 0; i < 20000; ++i) text += embed(kIdA, "|open ");
  EXPECT_TRUE(find_embeds(text).empty());
}

// The alias examples: alias in the vault -> exported embed, N the exported name.
TEST(RewriteEmbeds, AliasTable) {
  // In "cap=y|h=100|w=5|h=7" the first h is held among the kept pieces until a width turns up; it
  // then moves into "5x100", and the second h stays an ordinary parameter. In "w=abc|w=300|w=400"
  // the invalid first value does not use up the width, so 300 becomes the width and the other two
  // are kept.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "![[N]]"},
      {"w=200", "![[N|200]]"},
      {"w=200|h=100", "![[N|200x100]]"},
      {"h=100|w=200", "![[N|200x100]]"},
      {"h=100", "![[N|h=100]]"},
      {"w=9000|h=100", "![[N|w=9000|h=100]]"},
      {"200x100", "![[N]]"},
      {"w=200|alt=A", "![[N|200|alt=A]]"},
      {"alt=A|w=200", "![[N|alt=A|w=200]]"},
      {"1st=x|cap=y", "![[N|cap=y]]"},
      // Beyond the examples.
      {"w=8192|h=1", "![[N|8192x1]]"},
      {"w=0200|h=0", "![[N|w=0200|h=0]]"},
      {"w=8193", "![[N|w=8193]]"},
      {"w=+1", "![[N|w=+1]]"},
      {"w=abc|w=300|w=400", "![[N|300|w=abc|w=400]]"},
      {"cap=y|h=100|k=v", "![[N|cap=y|h=100|k=v]]"},
      {"cap=y|h=100|w=5|h=7", "![[N|5x100|cap=y|h=7]]"},
      {"=x|x=|a-b_9=1|_a=1|a.b=1|ünï=1", "![[N|x=|a-b_9=1]]"},
      {"||", "![[N]]"},
      {"alt=", "![[N|alt=]]"},
      {"alt", "![[N]]"},
      {"w=200|alt=a|b=c|alt=d", "![[N|200|alt=a|b=c|alt=d]]"},
      {"w=200\n", "![[N]]"},
      {"alt=two\rlines", "![[N]]"},
  };
  const std::string id(64, 'a');
  const EmbedNameMap names = {{id, "N"}};
  // An empty alias is built as a bare embed without "|".
  for (const auto& [alias, expected] : cases) {
    const std::string text = alias.empty() ? embed(id) : embed(id, "|" + alias + "]]");
    EXPECT_EQ(rewrite_embeds(text, find_embeds(text), names).view(), expected) << alias;
  }
}

// Inside the frontmatter, the name is written as its scalar quotes it; elsewhere it is bare.
TEST(RewriteEmbeds, AFrontmatterScalarKeepsItsQuoting) {
  // One name holds a single quote, the other a backslash and a double quote, so each quoting style
  // has something to escape and something to leave alone.
  const EmbedNameMap names = {{kIdA, "Mom's birthday.jpg"}, {kIdB, "a\\b\"c.png"}};
  struct Case {
    std::string what;
    std::string text;
    std::string expected;
  };
  const std::string a = embed(kIdA);
  const std::string b = embed(kIdB, "|w=20]]");
  // The quoting is tracked through the block up to each embed. In "it's" the quote follows a
  // letter, so it opens nothing and the name stays bare; in 'it''s the doubled quote does not
  // close the scalar, so the name's own quote is doubled. The unclosed quote in the body case has
  // no effect past the block's end.
  const std::vector<Case> cases = {
      {"single-quoted", "---\ncover: '" + a + "'\n---\n",
       "---\ncover: '![[Mom''s birthday.jpg]]'\n---\n"},
      {"double-quoted", "---\ncover: \"" + b + "\"\n---\n",
       "---\ncover: \"![[a\\\\b\\\"c.png|20]]\"\n---\n"},
      {"plain", "---\ncaption: see " + a + " here\n---\n",
       "---\ncaption: see ![[Mom's birthday.jpg]] here\n---\n"},
      {"after a plain quote character", "---\nnote: it's " + a + "\n---\n",
       "---\nnote: it's ![[Mom's birthday.jpg]]\n---\n"},
      {"after a doubled quote", "---\nx: 'it''s " + a + "'\n---\n",
       "---\nx: 'it''s ![[Mom''s birthday.jpg]]'\n---\n"},
      {"after an escaped quote", "---\nx: \"say \\\" " + a + "\"\n---\n",
       "---\nx: \"say \\\" ![[Mom's birthday.jpg]]\"\n---\n"},
      {"a quoted scalar over two lines", "---\nx: 'one\n  two " + a + "'\n---\n",
       "---\nx: 'one\n  two ![[Mom''s birthday.jpg]]'\n---\n"},
      {"in a sequence", "---\nlist:\n  - '" + a + "'\n  - [\"" + a + "\", '" + a + "']\n---\n",
       "---\nlist:\n  - '![[Mom''s birthday.jpg]]'\n  - [\"![[Mom's birthday.jpg]]\", "
       "'![[Mom''s birthday.jpg]]']\n---\n"},
      {"a quote in a comment", "---\n# don't\nx: " + a + "\n---\n",
       "---\n# don't\nx: ![[Mom's birthday.jpg]]\n---\n"},
      {"a quoted key", "---\n'k': " + a + "\n---\n", "---\n'k': ![[Mom's birthday.jpg]]\n---\n"},
      {"the body after the frontmatter", "---\nx: '\n---\n'" + a + "'",
       "---\nx: '\n---\n'![[Mom's birthday.jpg]]'"},
      {"no frontmatter", "'" + a + "'", "'![[Mom's birthday.jpg]]'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rewrite_embeds(c.text, find_embeds(c.text), names).view(), c.expected) << c.what;
  }
}

TEST(RewriteEmbeds, OnlyNamedIdsChangeAndTheRestIsCopied) {
  const std::string text =
      "a " + embed(kIdA, "|w=10]]") + " b " + embed(kIdB) + " c " + embed(kIdA) + " d";
  // Only one of the two ids has a name, so the embed between the two replaced ones must come
  // through byte for byte.
  const EmbedNameMap names = {{kIdA, "photo (1).png"}};
  EXPECT_EQ(rewrite_embeds(text, find_embeds(text), names).view(),
            "a ![[photo (1).png|10]] b " + embed(kIdB) + " c ![[photo (1).png]] d");
  EXPECT_EQ(rewrite_embeds("plain", find_embeds("plain"), names).view(), "plain");
}

}  // namespace
}  // namespace vorn
