// SPDX-License-Identifier: Apache-2.0
// Notes that are ordinary but odd (tools/vaultgen/lib/odd.mjs), exported by the built program
// and judged by independent readers (tools/export-reader/check-odd.mjs): every frontmatter
// parses with the npm "yaml" package to the fields the note held, with only its embeds'
// targets changed; every embed resolves, by the usual wiki-link rules, to its own
// attachment's bytes; a note that is not UTF-8 and the attachments that cannot be exported
// (not in the catalog, deleted, damaged) cost only themselves, are listed in "_FAILED.txt",
// and --check names the same items; every CRDT note (texts that compress well, several
// people's edits, and in one vault texts of 9 million characters and just under 16 MiB)
// is exported as the very text the real Automerge library reads from its document, and both
// the export and --check count it as a note. Skipped without node.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/node_tool.h"
#include "tests/support/oracle.h"
#include "tests/support/temp_dir.h"

namespace vorn::test {
namespace {

std::vector<std::string> lines_of(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

TEST(OddContentE2e, EveryNoteOpensRightAndEveryOddItemCostsOnlyItself) {
  VORN_NEED_NODE_TOOLS();
  TempDir scratch("odd-e2e");
  ASSERT_TRUE(scratch.ok());
  for (const char* seed : {"1", "2"}) {
    SCOPED_TRACE(std::string("seed ") + seed);
    const bool first = seed[0] == '1';
    const std::string vault = scratch.at(std::string("vault") + seed);
    std::vector<std::string> options = {"--seed",     seed, "--generation", first ? "NTV6" : "NTV7",
                                        "--password", "pw", "--content",    "odd",
                                        "--out",      vault};
    // The largest texts once: they take seconds and gigabytes in the real library.
    if (first) options.push_back("--large");
    const ToolRun made = generate_vault(options);
    ASSERT_EQ(made.exit_code, 0) << made.err;

    const std::string destination = scratch.at(std::string("out") + seed);
    ProcessOptions run;
    run.args = {vault, destination};
    run.stdin_bytes = "pw\n";
    const ProcessResult exported = run_process(VORN_DECRYPT_BINARY, run);
    // Failed items make the status 1; the export itself is complete.
    EXPECT_EQ(exported.exit_code, 1) << exported.err;

    // --check names the same items, an attachment by the export's own line.
    run.args = {"--check", vault};
    const ProcessResult checked = run_process(VORN_DECRYPT_BINARY, run);
    EXPECT_EQ(checked.exit_code, 1) << checked.err;

    const std::string export_log = scratch.at(std::string("export") + seed + ".log");
    const std::string check_log = scratch.at(std::string("check") + seed + ".log");
    std::ofstream(export_log, std::ios::binary) << exported.err;
    std::ofstream(check_log, std::ios::binary) << checked.err;
    const ToolRun judged = run_node_tool("tools/export-reader/check-odd.mjs",
                                         {"--vault", vault, "--export", destination, "--export-log",
                                          export_log, "--check-log", check_log});
    EXPECT_EQ(judged.exit_code, 0) << judged.out << judged.err;
    const std::vector<std::string> failed = lines_of(destination + "/_FAILED.txt");
    ASSERT_GT(failed.size(), 1u);
    for (std::size_t i = 1; i < failed.size(); ++i) {
      const std::string& item = failed[i];
      const std::string expected = item.starts_with("attachment attachments/")
                                       ? "vorn-decrypt: " + item + "\n"
                                       : "vorn-decrypt: could not decrypt \"" + item + "\"\n";
      EXPECT_NE(checked.err.find(expected), std::string::npos) << expected << checked.err;
    }
  }
}

}  // namespace
}  // namespace vorn::test
