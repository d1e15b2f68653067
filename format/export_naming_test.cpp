// SPDX-License-Identifier: Apache-2.0
#include "format/export_naming.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/name_limits.h"

namespace vorn {
namespace {

// --- sanitize_component ----------------------------------------------------------------------

struct SanitizeCase {
  std::string input;
  std::string fallback;
  std::string expected;
};

TEST(SanitizeComponent, Table) {
  const std::vector<SanitizeCase> cases = {
      {"  Plan  ", "attachment", "Plan"},
      {"a/b: c?", "attachment", "a_b_ c_"},
      {"[[x]]", "attachment", "__x__"},
      {"say \"hi\" <now> *|*\\", "attachment", "say _hi_ _now_ ____"},
      {"a\tb", "attachment", "a_b"},
      {std::string("a\0b", 3), "attachment", "a_b"},
      {"a\x7f"
       "b\xc2\x85"
       "c\xc2\x9f"
       "d",
       "attachment", "a_b_c_d"},                                       // DEL, NEL, APC
      {"\xc2\xa0\xe3\x80\x80Plan\xe2\x80\x83", "attachment", "Plan"},  // NBSP, ideographic, em
      {"Caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x93\x9d", "attachment",
       "Caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x93\x9d"},
      {"Report . .", "attachment", "Report"},
      {"v1.", "attachment", "v1"},
      {"...", "attachment", "attachment"},
      {"   ", "attachment", "attachment"},
      {"", "_", "_"},
      {"..", "_", "_"},
      {".", "_", "_"},
      {":", "_", "_"},
      {"CON", "attachment", "_CON"},
      {"con.md", "attachment", "_con.md"},
      {"Com7.txt", "attachment", "_Com7.txt"},
      {"aux.tar.gz", "attachment", "_aux.tar.gz"},
      {"nul", "attachment", "_nul"},
      {"PRN ", "attachment", "_PRN"},
      {"lpt1", "attachment", "_lpt1"},
      {"LPT9.log", "attachment", "_LPT9.log"},
      {"COM0", "attachment", "COM0"},
      {"LPT0", "attachment", "LPT0"},
      {"COM10", "attachment", "COM10"},
      {"CONSOLE", "attachment", "CONSOLE"},
      {".CON", "attachment", ".CON"},
      {"\xef\xbc\xa3ON", "attachment", "\xef\xbc\xa3ON"},  // full-width C: not reserved
      {"bad\xff"
       "byte",
       "attachment",
       "bad\xff"
       "byte"},  // invalid UTF-8 is kept
  };
  for (const SanitizeCase& c : cases) {
    EXPECT_EQ(sanitize_component(c.input, c.fallback), c.expected) << "input: " << c.input;
  }
}

// An attachment's name never holds a character a wiki link reads as more than a name
// ("#" heading, "^" block, "|" alias, brackets) nor one Windows refuses; any other ASCII
// punctuation stays as it was.
TEST(AttachmentFileName, EveryAsciiPunctuationCharacter) {
  const std::string_view replaced = "#^[]|\"*/:<>?\\";
  for (char c = '!'; c <= '~'; ++c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    const std::string name = std::string("a") + c + "b.png";
    const std::string exported = attachment_file_name(name);
    const bool is_replaced = replaced.find(c) != std::string_view::npos;
    EXPECT_EQ(exported, is_replaced ? "a_b.png" : name) << c;
  }
  EXPECT_EQ(attachment_file_name("Invoice #12.pdf"), "Invoice _12.pdf");
  EXPECT_EQ(attachment_file_name("C# cheatsheet.pdf"), "C_ cheatsheet.pdf");
  EXPECT_EQ(attachment_file_name("#^"), "__");
  EXPECT_EQ(attachment_file_name(" ... "), "attachment");
  EXPECT_EQ(attachment_file_name("Mom's birthday.jpg"), "Mom's birthday.jpg");
}

TEST(SanitizeComponent, NeverShortens) {
  const std::string long_name(1000, 'x');
  EXPECT_EQ(sanitize_component(long_name, "attachment"), long_name);
}

// --- suffixed_name and name_key --------------------------------------------------------------

TEST(SuffixedName, Table) {
  struct Case {
    std::string name;
    std::uint32_t k;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"Plan.md", 2, "Plan (2).md"},
      {"archive.tar.gz", 1, "archive.tar (1).gz"},
      {".env", 1, ".env (1)"},
      {"README", 3, "README (3)"},
      {"Plan (1).md", 1, "Plan (1) (1).md"},
      {"x.md", 9999, "x (9999).md"},
  };
  for (const Case& c : cases) EXPECT_EQ(suffixed_name(c.name, c.k), c.expected) << c.name;
}

TEST(NameKey, CollidesOnAsciiCaseAndCompositionOnly) {
  const std::string cafe_composed = "Caf\xc3\xa9";
  const std::string cafe_decomposed = "Cafe\xcc\x81";
  struct Case {
    std::string a, b;
    bool same;
  };
  const std::vector<Case> cases = {
      {"Note.md", "NOTE.MD", true},
      {cafe_composed, cafe_decomposed, true},
      {cafe_composed, "CAF\xc3\x89", false},  // no case folding beyond ASCII
      {"Stra\xc3\x9f"
       "e",
       "STRASSE", false},
      {"\xce\xa9", "\xcf\x89", false},  // Omega and omega
      {"a/B", "A/b", true},
      {std::string("a\0b", 3), "a", false},  // an embedded NUL does not end the text
  };
  for (const Case& c : cases) {
    EXPECT_EQ(name_key(c.a) == name_key(c.b), c.same) << c.a << " vs " << c.b;
    // A key is its own key: one case-insensitive file system's name has one key.
    EXPECT_EQ(name_key(name_key(c.a)), name_key(c.a)) << c.a;
  }
  EXPECT_EQ(name_key(cafe_decomposed), "caf\xc3\xa9");
}

TEST(NameKey, LoweringThatComposesGivesOneKey) {
  // J + combining caron has no composed capital; lowered, it composes to U+01F0.
  const std::string upper = "J\xcc\x8c.md", lower = "j\xcc\x8c.md", composed = "\xc7\xb0.md";
  EXPECT_EQ(name_key(upper), composed);
  EXPECT_EQ(name_key(lower), composed);
  EXPECT_EQ(name_key(composed), composed);
}

// --- de-duplication ------------------------------------------------------------------------

struct Settle {
  std::string folder;
  std::string name;
  std::string expected;
};

TEST(UsedNames, SettlesInProcessingOrder) {
  const std::vector<std::vector<Settle>> scenarios = {
      {{"", "Note.md", "Note.md"}, {"", "note.md", "note (1).md"}, {"", "NOTE.md", "NOTE (2).md"}},
      {{"", "Plan (1).md", "Plan (1).md"},
       {"", "Plan.md", "Plan.md"},
       {"", "Plan.md", "Plan (2).md"}},
      {{"Work", "Plan.md", "Plan.md"}, {"Home", "Plan.md", "Plan.md"}, {"", "Plan.md", "Plan.md"}},
      {{"Caf\xc3\xa9", "Caf\xc3\xa9.md", "Caf\xc3\xa9.md"},
       {"Cafe\xcc\x81", "Cafe\xcc\x81.md", "Cafe\xcc\x81 (1).md"}},
      {{"Attachments", "photo.png", "photo.png"},
       {"attachments", "Photo.PNG", "Photo (1).PNG"},
       {"ATTACHMENTS", "photo.png", "photo (2).png"}},
      {{"",
        "Stra\xc3\x9f"
        "e.md",
        "Stra\xc3\x9f"
        "e.md"},
       {"", "STRASSE.md", "STRASSE.md"}},
  };
  for (const auto& steps : scenarios) {
    UsedNames used;
    for (const Settle& step : steps) {
      auto settled = used.settle(step.folder, step.name);
      ASSERT_TRUE(settled.has_value()) << step.name;
      EXPECT_EQ(*settled, step.expected) << "folder '" << step.folder << "', " << step.name;
    }
  }
}

TEST(DedupName, FailsWithIoOtherOnceEverySuffixIsTaken) {
  NameKeySet set;
  set.insert(name_key("Plan.md"));
  set.next_suffix(name_key("Plan.md")) = UINT32_MAX;  // every smaller suffix given already
  auto last = dedup_name(set, "PLAN.md");
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(*last, "PLAN (4294967295).md");
  EXPECT_EQ(set.size(), 1u);  // dedup_name adds no key

  set.insert(name_key(*last));
  auto failed = dedup_name(set, "Plan.md");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, ExportErrorKind::Io);
  EXPECT_EQ(failed.error().io, IoFailureKind::Other);
}

// Names that used to fail the export: too long for a file system, or one name too often.
TEST(UsedNames, NamesAtTheLimits) {
  std::string cjk_title;  // 86 x U+6587: 258 bytes
  for (int i = 0; i < 86; ++i) cjk_title += "\xe6\x96\x87";
  const std::string cjk_name = cjk_title + ".md";
  std::string cjk_stem_79;
  for (int i = 0; i < 79; ++i) cjk_stem_79 += "\xe6\x96\x87";
  const std::string long_ext = std::string(250, 'a') + ".this-is-no-extension-but-a-sentence";
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      // Cut at a character boundary to 242 bytes, the extension kept, room for any suffix.
      // (On Windows the same title is 89 UTF-16 units and fits.)
      {{cjk_name, cjk_name},
       path::length_in_units(cjk_name) > path::kNameMaxUnits
           ? std::vector<std::string>{cjk_stem_79 + ".md", cjk_stem_79 + " (1).md"}
           : std::vector<std::string>{cjk_name, cjk_title + " (1).md"}},
      // 255 bytes fit; its first duplicate is made from a shorter base.
      {{std::string(252, 'x') + ".md", std::string(252, 'x') + ".md"},
       {std::string(252, 'x') + ".md", std::string(248, 'x') + " (1).md"}},
      // Trailing "." and " " left by the cut are removed.
      {{std::string(236, 'x') + " ..." + std::string(20, 'y') + ".md"},
       {std::string(236, 'x') + ".md"}},
      // An extension of more than 32 bytes is no extension: the whole name is cut.
      {{long_ext}, {long_ext.substr(0, 242)}},
      // The composed and the decomposed-and-capital spellings of one name.
      {{"J\xcc\x8c.md", "j\xcc\x8c.md", "\xc7\xb0.md"},
       {"J\xcc\x8c.md", "j\xcc\x8c (1).md", "\xc7\xb0 (2).md"}},
  };
  for (const Case& c : cases) {
    UsedNames used;
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      auto settled = used.settle("", c.names[i]);
      ASSERT_TRUE(settled.has_value());
      EXPECT_EQ(*settled, c.expected[i]) << "name " << i << " of " << c.names[0].size() << " bytes";
      EXPECT_LE(path::length_in_units(*settled), path::kNameMaxUnits);
    }
  }
}

// Files and folders of one directory share one namespace. Each step settles a file or a
// folder (its parent given as asked for, "" for the root); the walk settles its own names
// first, as here.
TEST(UsedNames, FilesAndFoldersShareOneNamespace) {
  enum Kind { File, Folder };
  struct Step {
    Kind kind;
    std::string parent;
    std::string name;
    std::string expected;
  };
  const std::string long_a(300, 'a');
  const std::string long_b(300, 'b');
  const bool bytes = path::length_in_units("\xe6\x96\x87") == 3;
  std::string cjk_folder;  // 100 x U+6587: 300 bytes, 100 UTF-16 units
  for (int i = 0; i < 100; ++i) cjk_folder += "\xe6\x96\x87";
  std::string cjk_cut;  // 80 characters: 240 bytes, the most that leaves room for a suffix
  for (int i = 0; i < 80; ++i) cjk_cut += "\xe6\x96\x87";
  const std::vector<std::vector<Step>> scenarios = {
      // A folder named like a note file, before and after the note.
      {{Folder, "", "Work.md", "Work.md"}, {File, "", "Work.md", "Work (1).md"}},
      {{File, "", "Work.md", "Work.md"},
       {Folder, "", "Work.md", "Work (1).md"},
       {File, "Work.md", "Plan.md", "Plan.md"},
       {Folder, "", "Work.md", "Work (1).md"},           // the same folder, renamed alike
       {Folder, "", "work (1).md", "work (1) (1).md"}},  // another folder, never merged into it
      // The export's own names come first: a user folder "_FAILED.txt" is suffixed, a user
      // folder "Attachments" joins the attachments, where an attachment beats a later folder.
      {{Folder, "", "attachments", "attachments"},
       {File, "", "_FAILED.txt", "_FAILED.txt"},
       {Folder, "", "_FAILED.txt", "_FAILED (1).txt"},
       {File, "attachments", "scan.pdf", "scan.pdf"},
       {Folder, "attachments", "scan.pdf", "scan (1).pdf"},
       {Folder, "", "Attachments", "Attachments"},
       {File, "Attachments", "Scan.PDF", "Scan (2).PDF"}},
      // Folders that differ in ASCII case share one namespace, as on a case-blind system.
      {{Folder, "", "Work", "Work"},
       {File, "Work", "Plan.md", "Plan.md"},
       {Folder, "", "work", "work"},
       {File, "work", "plan.md", "plan (1).md"}},
      // Names too long for one component are shortened; two that shorten alike stay apart.
      {{Folder, "", long_a + "x", std::string(242, 'a')},
       {Folder, "", long_a + "y", std::string(242, 'a') + " (1)"},
       {Folder, "", long_a + "x", std::string(242, 'a')},
       {File, "", long_b + "1.md", std::string(239, 'b') + ".md"},
       {File, "", long_b + "2.md", std::string(239, 'b') + " (1).md"},
       {Folder, "", cjk_folder, bytes ? cjk_cut : cjk_folder}},
  };
  for (const auto& steps : scenarios) {
    UsedNames used;
    for (const Step& step : steps) {
      SCOPED_TRACE((step.kind == File ? "file " : "folder ") + step.parent + " / " +
                   step.name.substr(0, 20));
      std::expected<std::string, ExportError> settled;
      if (step.kind == File) {
        settled = used.settle(step.parent, step.name);
      } else {
        auto parent = used.folder_dir(step.parent);
        ASSERT_TRUE(parent.has_value());
        auto folder = used.settle_folder(*parent, step.name);
        ASSERT_TRUE(folder.has_value());
        settled = folder->name;
      }
      ASSERT_TRUE(settled.has_value());
      EXPECT_EQ(*settled, step.expected);
      EXPECT_LE(path::length_in_units(*settled), path::kNameMaxUnits);
    }
  }
}

TEST(UsedNames, TenThousandAndOneUntitledNotesInOneFolder) {
  UsedNames used;
  used.settle("Work", "Untitled (10).md").value();  // a title that takes one suffix
  std::set<std::string> settled;
  for (int i = 0; i < 10001; ++i) {
    auto name = used.settle("Work", "Untitled.md");
    ASSERT_TRUE(name.has_value()) << i;
    settled.insert(*name);
  }
  EXPECT_EQ(settled.size(), 10001u);
  EXPECT_TRUE(settled.contains("Untitled.md"));
  EXPECT_TRUE(settled.contains("Untitled (9).md"));
  EXPECT_FALSE(settled.contains("Untitled (10).md"));
  EXPECT_TRUE(settled.contains("Untitled (10001).md"));  // past the old cap of 9,999
}

}  // namespace
}  // namespace vorn
