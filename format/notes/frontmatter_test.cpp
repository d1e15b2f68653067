// SPDX-License-Identifier: Apache-2.0
#include "format/notes/frontmatter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vorn {
namespace {

// Tests the frontmatter functions with three tables, from the lowest layer up. The first checks
// where split_frontmatter finds a block, the second what frontmatter_value makes of a single key,
// and the third what read_note_header reports for a whole note text. Each failure message carries
// the input text of its row.
TEST(SplitFrontmatter, Table) {
  struct Case {
    std::string text;
    // Absent and empty are different results: no block at all, against a block with nothing in it.
    std::optional<std::string> block;
  };
  // The closing line must match exactly, so "--- " and "----" stay inside the block and the search
  // goes on to the next "---".
  const std::vector<Case> cases = {
      {"---\ntitle: A\n---\nbody\n", "title: A\n"},
      {"---\ntitle: A\n---", "title: A\n"},  // closing line at the end of the text
      {"---\n---\n", ""},                    // an empty block is still a block
      {"---\n---", ""},
      {"---\ntitle: A\n--- \n----\n---\nrest", "title: A\n--- \n----\n"},
      {"", std::nullopt},
      {"---", std::nullopt},
      {"---\n", std::nullopt},
      {"--- \ntitle: A\n---\n", std::nullopt},       // trailing space on the opening line
      {"\n---\ntitle: A\n---\n", std::nullopt},      // starts with a blank line
      {"---\ntitle: A\nbody\n", std::nullopt},       // never closed
      {"---\r\ntitle: A\r\n---\r\n", std::nullopt},  // CRLF
      {"---\ntitle: A\n---\r\n", std::nullopt},
      {"# Heading\n---\ntitle: A\n---\n", std::nullopt},
  };
  for (const Case& c : cases) {
    // Compares optionals, so presence and content are checked together. The returned view points
    // into c.text, which cases keeps alive.
    EXPECT_EQ(split_frontmatter(c.text), c.block) << c.text;
  }
}

// Each block is read with the key "title:". The "subtitle:" row contains that key but does not
// start with it, so it must give nothing.
TEST(FrontmatterValue, Table) {
  struct Case {
    std::string block;
    std::optional<std::string> value;
  };
  // Only the first character decides that a value is a block scalar, so "|-" is refused like "|".
  // Quotes are removed only as a matching pair at both ends; otherwise they are part of the value.
  const std::vector<Case> cases = {
      {"title: Plan\n", "Plan"},
      {"title:Plan", "Plan"},
      {"title: \t Plan Q3 \r\n", "Plan Q3"},
      {"title: \"Plan: Q3\"\n", "Plan: Q3"},
      {"title: 'Plan'\n", "Plan"},
      {"title: \" Plan \"\n", "Plan"},
      {"title: 'it''s'\n", "it''s"},  // nothing is unescaped
      {"title: \"a\\\"b\"\n", "a\\\"b"},
      {"title: \"Plan'\n", "\"Plan'"},  // quotes that do not pair stay
      {"title: \"\n", "\""},
      {"title: Plan # draft\n", "Plan # draft"},  // no comments in plain values
      {"title: \"\"\n", std::nullopt},
      {"title: '  '\n", std::nullopt},
      {"title:\n", std::nullopt},
      {"title: >\n  folded\n", std::nullopt},
      {"title: |-\n  literal\n", std::nullopt},
      {"title: A\ntitle: B\n", "A"},
      {"title:\ntitle: B\n", std::nullopt},  // only the first matching line counts
      {"Title: A\n", std::nullopt},
      {"  title: A\n", std::nullopt},
      {"subtitle: A\n", std::nullopt},
      {"folder: x\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(frontmatter_value(c.block, "title:"), c.value) << c.block;
  }
}

// Puts brackets around each component, so its borders and inner blanks can be compared as text: "a
// / b" split at the slash becomes "[a ][ b]". An empty component would show as "[]", while an
// empty list gives an empty string.
std::string joined(const std::vector<std::string_view>& parts) {
  std::string out;
  for (std::string_view p : parts) {
    out += '[';
    out += p;
    out += ']';
  }
  return out;
}

// Runs the readers together. Where no block is found, the keys in the text must have no effect:
// the name is "Untitled.md", there are no components and the note is not trashed.
TEST(ReadNoteHeader, Table) {
  struct Case {
    std::string text;
    // The name after sanitising, unlike the components: "Plan: Q3" is expected as "Plan_ Q3.md"
    // and "con" as "_con.md".
    std::string file_name;
    std::string components;  // raw components, each in brackets
    bool trashed;
  };
  // A component such as ".." is expected unchanged here, because folder names are sanitised later,
  // in settle_folder_path. The rows with "trashed:" show that only a full instant marks a note as
  // trashed, not "true", "yes" or a date alone.
  const std::vector<Case> cases = {
      {"", "Untitled.md", "", false},
      {"--- \ntitle: A\n---\n", "Untitled.md", "", false},
      {"\n---\ntitle: A\n---\n", "Untitled.md", "", false},
      {"---\ntitle: A\nfolder: Work\n", "Untitled.md", "", false},
      {"---\n---\n", "Untitled.md", "", false},
      {"# Plan\nbody", "Untitled.md", "", false},
      {"---\r\ntitle: Plan\r\n---\r\n", "Untitled.md", "", false},
      {"---\ntitle: Plan\n---\n", "Plan.md", "", false},
      {"---\ntitle: \"Plan: Q3\"\n---\n", "Plan_ Q3.md", "", false},
      {"---\ntitle: Plan # draft\n---\n", "Plan # draft.md", "", false},
      {"---\ntitle: \"\"\n---\n", "Untitled.md", "", false},
      {"---\ntitle: >\n---\n", "Untitled.md", "", false},
      {"---\ntitle: ...\n---\n", "attachment.md", "", false},
      {"---\ntitle: [[x]]\n---\n", "__x__.md", "", false},
      {"---\ntitle: con\n---\n", "_con.md", "", false},
      {"---\nfolder: Work/Projects\n---\n", "Untitled.md", "[Work][Projects]", false},
      {"---\nfolder: /Work/\n---\n", "Untitled.md", "[Work]", false},
      {"---\nfolder: //a//b/\n---\n", "Untitled.md", "[a][b]", false},
      {"---\nfolder: ../x\n---\n", "Untitled.md", "[..][x]", false},
      {"---\nfolder: \"a / b\"\n---\n", "Untitled.md", "[a ][ b]", false},
      {"---\nfolder: /\n---\n", "Untitled.md", "", false},
      {"---\ntrashed: 2024-05-01T08:00:00Z\nfolder: Work\n---\n", "Untitled.md", "[Work]", true},
      {"---\ntrashed: true\n---\n", "Untitled.md", "", false},
      {"---\ntrashed: yes\n---\n", "Untitled.md", "", false},
      {"---\ntrashed: 2024-05-01\n---\n", "Untitled.md", "", false},
  };
  for (const Case& c : cases) {
    // The header's components are views into c.text, so the row must stay in place while they are
    // compared.
    const NoteHeader header = read_note_header(c.text);
    EXPECT_EQ(header.file_name, c.file_name) << c.text;
    EXPECT_EQ(joined(header.folder_components), c.components) << c.text;
    EXPECT_EQ(header.trashed, c.trashed) << c.text;
  }
}

}  // namespace
}  // namespace vorn
