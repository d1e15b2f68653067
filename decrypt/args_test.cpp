// SPDX-License-Identifier: Apache-2.0
#include "decrypt/args.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vorn {
namespace {

// Pins the command line's contract: the shape of the usage text, the CliArgs that accepted
// arguments give, and the exact wording of rejections. Apart from the usage test, each test runs a
// table through parse_args or check_arguments_are_text. Rows that break several rules at once fix
// which rule wins, so reordering the checks in parse_args shows up here as a changed message.
TEST(UsageTest, ThirtyThreeLinesOf1846BytesWithoutFinalBreak) {
  // Counted in bytes, so an edit to the usage text that changes its length needs a new number
  // here, and in the test's name.
  EXPECT_EQ(USAGE.size(), 1846u);
  // The last line has no break, so 32 breaks make 33 lines.
  EXPECT_EQ(std::count(USAGE.begin(), USAGE.end(), '\n') + 1, 33);
  EXPECT_NE(USAGE.back(), '\n');
  EXPECT_TRUE(USAGE.starts_with(
      "vorn-decrypt: export a Vorn vault to plain markdown without the app installed\n\nUSAGE:\n"
      "    vorn-decrypt [--recovery | --identity] [--history] [--yes] <vault-or-backup> "
      "<out-dir>\n"));
  EXPECT_TRUE(USAGE.ends_with("app installed; it does not claim to work without us."));
}

// One table row: the arguments and the result they should give. The test compares the result field
// by field, which also tells a failing switch from a failing path.
struct Accepted {
  std::vector<std::string> args;
  // Filled by position in the order CliArgs declares its fields: two paths, then help, recovery,
  // identity, history, yes, check, version, remove_leftovers. Omitted trailing fields stay false.
  // A new bool placed in the middle of CliArgs would shift these values without a compile error.
  CliArgs expected;
};

TEST(ParseArgsTest, Accepted) {
  // Switches appear before, between and after the paths and are repeated, all with the same
  // outcome. The rows with "-x", "-" and "-H" fix that one dash makes a path, and the rows with ""
  // that an empty path is still counted.
  const Accepted cases[] = {
      {{"vault", "out"}, {"vault", "out", false, false, false, false, false}},
      {{"--history", "vault", "out"}, {"vault", "out", false, false, false, true, false}},
      {{"vault", "--history", "out"}, {"vault", "out", false, false, false, true, false}},
      {{"vault", "out", "--history"}, {"vault", "out", false, false, false, true, false}},
      {{"--yes", "v", "--yes", "o"}, {"v", "o", false, false, false, false, true}},
      {{"--recovery", "v", "o"}, {"v", "o", false, true, false, false, false}},
      {{"v", "o", "--identity", "--identity"}, {"v", "o", false, false, true, false, false}},
      {{"-x", "out"}, {"-x", "out", false, false, false, false, false}},
      {{"-", "-H"}, {"-", "-H", false, false, false, false, false}},
      {{"", "out"}, {"", "out", false, false, false, false, false}},
      {{"v", ""}, {"v", "", false, false, false, false, false}},
      // Help wins over every rule after the pass; paths are dropped, switches kept.
      {{"-h"}, {"", "", true, false, false, false, false}},
      {{"--help", "a", "b", "c"}, {"", "", true, false, false, false, false}},
      {{"v", "o", "--recovery", "--identity", "-h"}, {"", "", true, true, true, false, false}},
      {{"--history", "--yes", "--help"}, {"", "", true, false, false, true, true}},
      // --check takes the input only; the other switches keep their meaning.
      {{"--check", "v"}, {"v", "", false, false, false, false, false, true}},
      {{"v", "--history", "--check", "--check"}, {"v", "", false, false, false, true, false, true}},
      {{"--identity", "--check", "b.vorn-backup"},
       {"b.vorn-backup", "", false, false, true, false, false, true}},
      {{"--check", "a", "b", "--help"}, {"", "", true, false, false, false, false, true}},
      {{"--remove-leftovers", "v", "o"},
       {"v", "o", false, false, false, false, false, false, false, true}},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_args(c.args);
    // Stops at the first refused row, because the reads through parsed-> below need a value. The
    // error is only evaluated when the assertion fails, which is when there is one.
    ASSERT_TRUE(parsed.has_value()) << ::testing::PrintToString(c.args) << ": " << parsed.error();
    EXPECT_EQ(parsed->vault_or_backup, c.expected.vault_or_backup);
    // Empty for the help and --check rows, including the help rows that were given paths.
    EXPECT_EQ(parsed->out_dir, c.expected.out_dir);
    EXPECT_EQ(parsed->help, c.expected.help) << ::testing::PrintToString(c.args);
    EXPECT_EQ(parsed->recovery, c.expected.recovery) << ::testing::PrintToString(c.args);
    EXPECT_EQ(parsed->remove_leftovers, c.expected.remove_leftovers)
        << ::testing::PrintToString(c.args);
    EXPECT_EQ(parsed->identity, c.expected.identity) << ::testing::PrintToString(c.args);
    EXPECT_EQ(parsed->history, c.expected.history) << ::testing::PrintToString(c.args);
    EXPECT_EQ(parsed->yes, c.expected.yes) << ::testing::PrintToString(c.args);
    EXPECT_EQ(parsed->check, c.expected.check) << ::testing::PrintToString(c.args);
  }
}

// Like help, the version wins over the count and credential rules; help wins over it.
TEST(ParseArgsTest, VersionIsAsked) {
  struct Case {
    std::vector<std::string> args;
    bool version;
    bool help;
  };
  // The row with both credentials parses only because of --version; without it the same pair is
  // refused. The row with -h expects both flags set, since the pass records each of them and
  // leaves the choice to the caller.
  const Case cases[] = {
      {{"--version"}, true, false},
      {{"-V"}, true, false},
      {{"-V", "a", "b", "c"}, true, false},
      {{"--recovery", "--identity", "--version"}, true, false},
      {{"--version", "-h"}, true, true},
      {{"-v", "out"}, false, false},  // a path, as before: only -V is the short form
  };
  for (const auto& c : cases) {
    const auto parsed = parse_args(c.args);
    ASSERT_TRUE(parsed.has_value()) << ::testing::PrintToString(c.args) << ": " << parsed.error();
    EXPECT_EQ(parsed->version, c.version) << ::testing::PrintToString(c.args);
    EXPECT_EQ(parsed->help, c.help) << ::testing::PrintToString(c.args);
    // The "-v" row is an ordinary command line whose first path is "-v", so the empty path is
    // expected only where the version was asked for.
    if (c.version) {
      EXPECT_EQ(parsed->vault_or_backup, "");
    }
  }
  // The unknown option returns from within the pass, before the version flag is looked at,
  // although --version came first.
  EXPECT_EQ(parse_args(std::vector<std::string>{"--version", "--bogus"}).error(),
            "unknown option \"--bogus\"");
}

TEST(ParseArgsTest, Rejected) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Messages are compared whole, counts included. In the --password row the pass stops at the
  // option, so the value after it does not appear in the message. Matching is exact: "--Yes" and
  // "--help=1" are unknown options, not variants of known ones.
  const Case cases[] = {
      {{}, "expected <vault-or-backup> and <out-dir>, got 0 argument(s)"},
      {{"one"}, "expected <vault-or-backup> and <out-dir>, got 1 argument(s)"},
      {{"a", "b", "c"}, "expected <vault-or-backup> and <out-dir>, got 3 argument(s)"},
      {{"--yes", "--history", "a"}, "expected <vault-or-backup> and <out-dir>, got 1 argument(s)"},
      {{"--recovery", "--identity", "v", "o"},
       "--recovery and --identity are different credentials; pass one"},
      // The credentials rule comes before the count rule.
      {{"--identity", "--recovery"},
       "--recovery and --identity are different credentials; pass one"},
      // Unknown options stop the pass at once and win over help and every later rule.
      {{"--bogus"}, "unknown option \"--bogus\""},
      {{"-h", "--bogus"}, "unknown option \"--bogus\""},
      {{"--bogus", "-h"}, "unknown option \"--bogus\""},
      {{"v", "o", "--first", "--second"}, "unknown option \"--first\""},
      {{"--recovery", "--identity", "--x"}, "unknown option \"--x\""},
      {{"--"}, "unknown option \"--\""},
      {{"--help=1"}, "unknown option \"--help=1\""},
      {{"--Yes", "v", "o"}, "unknown option \"--Yes\""},
      {{"--password", "hunter2"}, "unknown option \"--password\""},
      {{"--check"}, "--check takes <vault-or-backup> only, got 0 argument(s)"},
      {{"--check", "v", "out"}, "--check takes <vault-or-backup> only, got 2 argument(s)"},
      {{"--check", "--recovery", "--identity", "v"},
       "--recovery and --identity are different credentials; pass one"},
      {{"--check=1", "v"}, "unknown option \"--check=1\""},
      {{"--check", "--yes", "v"}, "--yes has no meaning with --check"},
      {{"v", "--yes", "--check"}, "--yes has no meaning with --check"},
      {{"--check", "v", "--remove-leftovers"}, "--remove-leftovers has no meaning with --check"},
      {{"--remove-leftovers=yes", "v", "o"}, "unknown option \"--remove-leftovers=yes\""},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_args(c.args);
    // Reading error() below is only defined when there is no value, so an accepted row has to stop
    // the test here.
    ASSERT_FALSE(parsed.has_value()) << ::testing::PrintToString(c.args);
    EXPECT_EQ(parsed.error(), c.message) << ::testing::PrintToString(c.args);
  }
}

TEST(ParseArgsTest, QuotingOfAnUnknownOption) {
  struct Case {
    std::string arg;
    std::string shown;
  };
  // Every argument starts with "--" so that parse_args refuses it and shows it quoted. The raw
  // strings hold the backslashes as printed. The row with NUL passes its length, 5, because a
  // plain literal would end at the NUL. The emoji with a skin tone stays whole because
  // shown_escaped returns for modifier symbols before it tests for grapheme extension.
  const Case cases[] = {
      {"--bogus", R"("--bogus")"},
      {"--a\"b", R"("--a\"b")"},
      {"--a\\b", R"("--a\\b")"},
      {"--a'b", R"("--a'b")"},
      {"--\t\r\n", R"("--\t\r\n")"},
      {std::string("--a\0b", 5), R"("--a\0b")"},
      {"--\x01\x1b\x7f", R"("--\u{1}\u{1b}\u{7f}")"},
      {"--caf\xC3\xA9", "\"--caf\xC3\xA9\""},  // printable, as it is
      {"--\xE2\x82\xAC \xF0\x9F\x98\x80", "\"--\xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"--\xC2\x85", R"("--\u{85}")"},        // C1 control
      {"--\xC2\xA0x", R"("--\u{a0}x")"},      // no-break space
      {"--\xE2\x80\x8B", R"("--\u{200b}")"},  // zero width space
      {"--\xE2\x80\xA8", R"("--\u{2028}")"},  // line separator
      {"--\xEE\x80\x80", R"("--\u{e000}")"},  // private use
      {"--\xCD\x81", R"("--\u{341}")"},       // combining mark
      {"--\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD",  // emoji with skin tone
       "\"--\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD\""},
  };
  for (const auto& c : cases) {
    // Goes through parse_args rather than calling quote_argument directly, so the text around the
    // quoted argument is checked too.
    const std::vector<std::string> args = {c.arg};
    const auto parsed = parse_args(args);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), "unknown option " + c.shown);
  }
}

TEST(ParseArgsTest, ArgumentsMustBeText) {
  struct Case {
    std::vector<std::string> args;
    std::string message;  // empty: all are text
  };
  // Each invalid byte gives its own U+FFFD: the overlong pair C0 AF shows two, the encoded
  // surrogate ED A0 80 three. When two arguments are bad, the first is named. A leading -h does
  // not excuse a later bad argument, since this check knows nothing of switches.
  const Case cases[] = {
      {{"vault", "out"}, ""},
      {{"caf\xC3\xA9", "--help"}, ""},
      {{}, ""},
      {{"vault", "out\xFF"}, "argument 2 is not valid UTF-8 text: \"out\xEF\xBF\xBD\""},
      {{"\xC0\xAF", "\xFF"}, "argument 1 is not valid UTF-8 text: \"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {{"-h", "\xED\xA0\x80"},
       "argument 2 is not valid UTF-8 text: \"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_arguments_are_text(c.args), c.message) << ::testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace vorn
