// SPDX-License-Identifier: Apache-2.0
// The documents against the program: every option the README, the manual page and the
// user's README name is one the built program accepts, every option of its usage is
// documented, and every message they quote is made of words the program's sources hold.
// What each document yields is printed, so a reader sees what was checked.

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/document_claims.h"
#include "tests/support/files.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;

const std::string kSource = VORN_SOURCE_DIR;

// One document, cut to the part that speaks of this program.
struct Document {
  std::string name;
  std::string text;
};

// The README from its usage to the Automerge reader's section (the sections before it build
// and release the program with other tools' options), without the command that made the
// demo vault (the generator's two lines). The manual page whole. The user's README without
// the lines that run the verification tools or apt.
std::vector<Document> documents() {
  const std::string readme = slurp(kSource + "/README.md");
  return {
      {"README.md",
       without_lines_holding(markdown_sections(readme, "Usage", "Checking the Automerge reader"),
                             {"node tools/vaultgen/gen.mjs", "--content demo --out demo/vault"})},
      {"man/vorn-decrypt.1", man_page_text(slurp(kSource + "/man/vorn-decrypt.1"))},
      {"packaging/README.txt.in",
       without_lines_holding(slurp(kSource + "/packaging/README.txt.in"),
                             {"ssh-keygen", "sha256sum", "certutil", "apt install"})},
  };
}

// Words the documents give as examples of what varies: the system's own reasons and a time
// left.
const std::vector<std::string> kExampleValues = {
    "No space left on device",
    "No such file or directory",
    "Permission denied",
    "File exists",
    "2 min",
};

// The string literals of the program's sources (tests left out).
const std::vector<std::string>& program_literals() {
  static const std::vector<std::string> literals = [] {
    std::vector<std::string> all;
    for (const char* dir : {"decrypt", "format", "platform", "protocol"}) {
      for (const fs::directory_entry& entry :
           fs::recursive_directory_iterator(kSource + "/" + dir)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || name.find("_test") != std::string::npos) continue;
        const std::string ext = entry.path().extension().string();
        if (ext != ".cpp" && ext != ".h") continue;
        for (std::string& literal : string_literals(slurp(entry.path()))) {
          all.push_back(std::move(literal));
        }
      }
    }
    return all;
  }();
  return literals;
}

bool in_a_literal(const std::string& words) {
  for (const std::string& literal : program_literals()) {
    if (literal.find(words) != std::string::npos) return true;
  }
  return false;
}

// Whether the words are in one literal, or run on from one literal into the next at a space
// (", embedded in " and then the folder's constant "notes").
bool in_literals(const std::string& words) {
  if (in_a_literal(words)) return true;
  for (std::size_t space = words.find(' '); space != std::string::npos;
       space = words.find(' ', space + 1)) {
    if (in_a_literal(words.substr(0, space)) && in_literals(words.substr(space + 1))) return true;
  }
  return false;
}

ProcessResult run(const std::vector<std::string>& args) {
  ProcessOptions options;
  options.args = args;
  return run_process(VORN_DECRYPT_BINARY, options);
}

// The extraction on small texts, so that a claim it missed or made up shows here.
TEST(DocumentClaims, ExtractionTable) {
  EXPECT_EQ(man_page_text(".RB ( \"vorn-decrypt: could not decrypt \\(dq<name>\\(dq\" ),\n"),
            "(vorn-decrypt: could not decrypt \"<name>\"),\n");
  EXPECT_EQ(man_page_text(".BR \\-h \", \" \\-\\-help\n"), "-h, --help\n");
  EXPECT_EQ(man_page_text(".IR out\\-dir .\n"), "<out-dir>.\n");
  EXPECT_EQ(man_page_text("says \\(lqcause: creating \\fIpath\\fP: x\\(rq.\n"),
            "says \"cause: creating <path>: x\".\n");
  EXPECT_EQ(long_options_in("use --yes, `--check` or --history; not a--b, ---x, --, --2"),
            (std::vector<std::string>{"--yes", "--check", "--history"}));
  EXPECT_EQ(quoted_messages("a \"vorn-decrypt: x y\nz\" b \"vorn-decrypt: \"\n"
                            "    vorn-decrypt: could not decrypt \"n.vrn\"\nend"),
            (std::vector<std::string>{"vorn-decrypt: x y z",
                                      "vorn-decrypt: could not decrypt \"n.vrn\""}));
  EXPECT_EQ(string_literals("f(\"a\" \"b\\n\", 'x', \"c\\\"d\"); // \"no\"\n/* \"no\" */ R\"(r)\" "
                            "1'000; \"\\x41\""),
            (std::vector<std::string>{"ab\n", "c\"d", "r", "A"}));
  EXPECT_EQ(fixed_words_of("vorn-decrypt: cause: creating /home/me/a.md: No space left on device",
                           kExampleValues),
            (std::vector<std::string>{"cause", "creating"}));
  EXPECT_EQ(fixed_words_of("vorn-decrypt: checked 6 note(s), 1 failed", kExampleValues),
            (std::vector<std::string>{"checked", "note", "s", "failed"}));
  EXPECT_EQ(fixed_words_of("vorn-decrypt: <path> is neither a vault", kExampleValues),
            (std::vector<std::string>{"is neither a vault"}));
}

// Every option a document names is accepted by the program: with -h after it, a known
// option prints the usage with status 0, an unknown one is refused with status 2. Every
// option of the usage is named in the README and the manual page.
TEST(Documents, EveryOptionNamedIsTheProgramsAndEveryOptionIsDocumented) {
  const ProcessResult usage = run({"--help"});
  ASSERT_EQ(usage.exit_code, 0);
  ASSERT_FALSE(run({"--no-such-option", "-h"}).exit_code == 0) << "the probe tells nothing";
  for (const Document& document : documents()) {
    const std::vector<std::string> options = long_options_in(document.text);
    std::cout << "[ options  ] " << document.name << ":";
    for (const std::string& option : options) std::cout << ' ' << option;
    std::cout << '\n';
    EXPECT_FALSE(options.empty()) << document.name;
    for (const std::string& option : options) {
      const ProcessResult probed = run({option, "-h"});
      EXPECT_EQ(probed.exit_code, 0) << document.name << " names " << option << ": " << probed.err;
      EXPECT_EQ(probed.out, usage.out) << option;
    }
  }
  // The usage's options are on its indented lines (its prose names "--password" as one
  // that does not exist).
  std::string usage_lines;
  for (std::size_t start = 0; start < usage.out.size();) {
    const std::size_t end = std::min(usage.out.find('\n', start), usage.out.size());
    if (usage.out.compare(start, 4, "    ") == 0)
      usage_lines += usage.out.substr(start, end - start) + "\n";
    start = end + 1;
  }
  const std::vector<Document> docs = documents();
  for (const std::string& option : long_options_in(usage_lines)) {
    for (const Document& document : {docs[0], docs[1]}) {
      EXPECT_NE(document.text.find(option), std::string::npos)
          << document.name << " does not name " << option;
    }
  }
  for (const std::string& short_option : {std::string("-h"), std::string("-V")}) {
    EXPECT_EQ(run({short_option}).exit_code, 0) << short_option;
    for (const Document& document : {docs[0], docs[1]}) {
      EXPECT_NE(document.text.find(short_option), std::string::npos)
          << document.name << " does not name " << short_option;
    }
  }
}

// Every message a document quotes ("vorn-decrypt: ..."), with its placeholders and example
// values taken out, is made of words that one of the program's string literals holds; and
// so is every line without the prefix that they name. The messages a reader looks for first
// must be among those found, so an extraction that finds nothing cannot pass.
TEST(Documents, EveryQuotedMessageIsMadeOfTheProgramsWords) {
  ASSERT_GT(program_literals().size(), 100u);
  std::set<std::string> found;
  for (const Document& document : documents()) {
    for (const std::string& message : quoted_messages(document.text)) {
      found.insert(message);
      const std::vector<std::string> words = fixed_words_of(message, kExampleValues);
      std::cout << "[ message  ] " << document.name << ": " << message << "\n[    words ]";
      for (const std::string& w : words) std::cout << " |" << w << "|";
      std::cout << '\n';
      for (const std::string& w : words) {
        EXPECT_TRUE(in_literals(w))
            << document.name << ": \"" << message << "\": the program never says \"" << w << "\"";
      }
    }
  }
  for (const std::string expected :
       {"vorn-decrypt: --yes has no meaning with --check",
        "vorn-decrypt: <path> is neither a vault directory nor a .vorn-backup file",
        "vorn-decrypt: export failed: export cancelled"}) {
    EXPECT_TRUE(found.contains(expected)) << expected;
  }

  // The lines on standard error without the prefix that README and manual page list, each
  // one the program prints as written.
  const std::vector<Document> docs = documents();
  for (const std::string line :
       {"Deriving the vault key (Argon2id, ~1-3 s)... ",
        "Master password: ", "Recovery phrase: ", "Press Enter to close this window."}) {
    EXPECT_TRUE(in_a_literal(line)) << line;
    for (const Document& document : {docs[0], docs[1]}) {
      EXPECT_NE(document.text.find(line), std::string::npos) << document.name << ": " << line;
    }
  }
}

}  // namespace
}  // namespace vorn::test
