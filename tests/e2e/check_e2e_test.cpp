// SPDX-License-Identifier: Apache-2.0
// --check end to end, from the built program: on generated vaults of every generation and on
// backup containers, with and without undecodable items, the check prints the export's
// counts, names the items the export lists as failed, ends 0 only when all decode, and
// writes nothing: the vault, the working directory, the temporary directory and the folder
// around them are the same before and after. Vaults come from tools/vaultgen; skipped
// without node.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/oracle.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_walk.h"

namespace vorn::test {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kPrefix = "vorn-decrypt: ";

// Every entry below root with its type, mode, time and bytes (a file: its bytes alone), and
// root's own times and names as ".": an entry made and removed again inside root moves them.
std::map<std::string, std::string> state_of(const std::string& root) {
  std::map<std::string, std::string> state;
  struct stat info {};
  if (::lstat(root.c_str(), &info) != 0) return {{"", "missing"}};
  if (!S_ISDIR(info.st_mode)) {
    std::ifstream file(root, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return {{"", bytes.str()}};
  }
  const std::optional<TreeEntry> top = root_entry(root);
  EXPECT_TRUE(top.has_value()) << root;
  if (!top) return state;
  state["."] = std::to_string(top->mtime_s) + "." + std::to_string(top->mtime_ns) + " " +
               std::to_string(top->ctime_s) + "." + std::to_string(top->ctime_ns) + " " +
               top->content;
  const auto entries = walk_tree(root);
  EXPECT_TRUE(entries.has_value()) << root;
  if (!entries) return state;
  for (const TreeEntry& e : *entries) {
    state[e.path] = std::string(1, e.type) + " " + std::to_string(e.mode) + " " +
                    std::to_string(e.mtime_s) + "." + std::to_string(e.mtime_ns) + " " + e.content;
  }
  return state;
}

// The text after "<prefix><verb> " on the line that starts so, or "" when there is none.
std::string line_after(const std::string& text, const std::string& start) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(start)) return line.substr(start.size());
  }
  return "";
}

// The names the check says could not be decrypted, in order, quotes removed.
std::vector<std::string> named_failures(const std::string& err) {
  const std::string start = std::string(kPrefix) + "could not decrypt \"";
  std::vector<std::string> names;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(start) && line.ends_with("\"")) {
      names.push_back(line.substr(start.size(), line.size() - start.size() - 1));
    }
  }
  return names;
}

// The names the export's "_FAILED.txt" lists below its heading.
std::vector<std::string> listed_failures(const std::string& out_dir) {
  std::ifstream list(out_dir + "/_FAILED.txt");
  std::vector<std::string> names;
  std::string line;
  if (!std::getline(list, line)) return names;
  while (std::getline(list, line)) names.push_back(line);
  return names;
}

class CheckE2e : public testing::Test {
 protected:
  void SetUp() override {
    VORN_NEED_NODE_TOOLS();
    ASSERT_TRUE(scratch_dir_.ok());
    scratch_ = scratch_dir_.path();
    for (const char* dir : {"/inputs", "/cwd", "/tmp", "/export-tmp"}) {
      ASSERT_EQ(::mkdir((scratch_ + dir).c_str(), 0700), 0);
    }
  }
  void node(std::vector<std::string> args) {
    ProcessOptions options;
    options.args = {"node"};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.working_dir = VORN_SOURCE_DIR;
    options.timeout = 300s;
    const ProcessResult made = run_process("/usr/bin/env", options);
    ASSERT_EQ(made.exit_code, 0) << made.err;
  }

  // A vault (with snapshots) of the generation and content, or that vault as a container.
  std::string input(const std::string& generation, const std::string& content, bool container) {
    const std::string vault = scratch_ + "/inputs/" + generation + "-" + content;
    if (::access(vault.c_str(), F_OK) != 0) {
      node({"tools/vaultgen/gen.mjs", "--seed", "9", "--generation", generation, "--password", "pw",
            "--content", content, "--history", "--out", vault});
    }
    if (!container) return vault;
    const std::string packed = vault + ".vorn-backup";
    node({"tools/vaultgen/container.mjs", "--members-only", "--dir", vault, "--out", packed});
    return packed;
  }

  ProcessResult run(std::vector<std::string> args, const std::string& tmpdir) {
    ProcessOptions options;
    options.args = std::move(args);
    options.stdin_bytes = "pw\n";
    options.working_dir = scratch_ + "/cwd";
    options.env["TMPDIR"] = tmpdir;
    return run_process(VORN_DECRYPT_BINARY, options);
  }

  // Everything the check could touch: the inputs, the working directory, the temporary
  // directory and the scratch folder around them (its entries, not the exports).
  std::map<std::string, std::map<std::string, std::string>> world() {
    std::map<std::string, std::map<std::string, std::string>> all;
    for (const char* dir : {"/inputs", "/cwd", "/tmp"}) all[dir] = state_of(scratch_ + dir);
    for (const std::string& name : list_names(scratch_)) all["/"][name] = "";
    return all;
  }

  TempDir scratch_dir_{"check-e2e"};
  std::string scratch_;
};

TEST_F(CheckE2e, CountsAndFailuresEqualTheExportsAndNothingIsWritten) {
  struct Case {
    const char* generation;
    const char* content;  // showcase: a damaged note and snapshot; demo: everything decodes
    bool container;
    bool history;
  };
  const Case cases[] = {
      {"VOV1", "showcase", false, true}, {"NTV5", "showcase", false, true},
      {"NTV6", "showcase", false, true}, {"NTV7", "showcase", false, true},
      {"NTV8", "showcase", false, true}, {"NTV8", "showcase", false, false},
      {"NTV8", "showcase", true, true},  {"NTV6", "demo", false, true},
      {"NTV6", "demo", true, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.generation) + " " + c.content + (c.container ? " container" : "") +
                 (c.history ? " history" : ""));
    const std::string in = input(c.generation, c.content, c.container);
    const std::vector<std::string> history =
        c.history ? std::vector<std::string>{"--history"} : std::vector<std::string>{};

    std::vector<std::string> export_args = history;
    const std::string out = scratch_ + "/out-" + std::to_string(++n);
    export_args.insert(export_args.end(), {in, out});
    const ProcessResult exported = run(export_args, scratch_ + "/export-tmp");
    const bool all_decode = std::string(c.content) == "demo";
    ASSERT_EQ(exported.exit_code, all_decode ? 0 : 1) << exported.err;

    std::vector<std::string> check_args = {"--check"};
    check_args.insert(check_args.end(), history.begin(), history.end());
    check_args.push_back(in);
    const auto before = world();
    const ProcessResult checked = run(check_args, scratch_ + "/tmp");
    EXPECT_EQ(world(), before);

    EXPECT_EQ(checked.exit_code, all_decode ? 0 : 1) << checked.err;
    EXPECT_EQ(checked.out, "");
    const std::string counts = line_after(exported.err, std::string(kPrefix) + "exported ");
    EXPECT_NE(counts, "");
    EXPECT_EQ(line_after(checked.err, std::string(kPrefix) + "checked "), counts) << checked.err;
    EXPECT_EQ(named_failures(checked.err), listed_failures(out)) << checked.err;
    EXPECT_EQ(named_failures(checked.err).empty(), all_decode);
  }
}

// Every class of hostile vault (names from hostile alphabets and lengths, case and Unicode
// twins, deep trees, links, undecodable items, a failure after a deep tree): the check and
// an export agree on the status, the line of counts (or of failure) and the failed names.
// How deep a tree fits depends on the destination's length, so the export goes to a
// destination exactly as long as the check's "<TMPDIR>/vorn-decrypt-check-<uuid>/export".
TEST_F(CheckE2e, EveryHostileClassChecksAsItExports) {
  ProcessOptions list;
  list.args = {"node", "tools/vaultgen/hostile.mjs", "--list-cases"};
  list.working_dir = VORN_SOURCE_DIR;
  const ProcessResult listed = run_process("/usr/bin/env", list);
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  std::istringstream names(listed.out);
  int cases = 0;
  for (std::string name; std::getline(names, name);) {
    if (name.empty()) continue;
    ++cases;
    SCOPED_TRACE(name);
    node({"tools/vaultgen/hostile.mjs", "--out", scratch_ + "/inputs", "--case", name});
    const std::string vault = scratch_ + "/inputs/" + name + "/vault";
    // A uuid has 36 characters.
    const std::string parent = scratch_ + "/exp-" + name;
    ASSERT_EQ(::mkdir(parent.c_str(), 0700), 0);
    const std::string out = parent + "/vorn-decrypt-check-" + std::string(36, '0') + "/export";
    const std::string out_tmp = scratch_ + "/export-tmp";
    // The check's TMPDIR is exactly as long as the export's parent.
    const std::string check_tmp = scratch_ + "/t-" + name + "xx";
    ASSERT_EQ(check_tmp.size(), parent.size());
    ASSERT_EQ(::mkdir(check_tmp.c_str(), 0700), 0);

    const ProcessResult exported = run({"--history", vault, out}, out_tmp);
    const auto before = world();
    const auto tmp_before = state_of(check_tmp);
    const ProcessResult checked = run({"--check", "--history", vault}, check_tmp);
    EXPECT_EQ(world(), before);
    EXPECT_EQ(state_of(check_tmp), tmp_before);

    EXPECT_EQ(checked.exit_code, exported.exit_code) << exported.err << checked.err;
    const std::string counts = line_after(exported.err, std::string(kPrefix) + "exported ");
    EXPECT_EQ(line_after(checked.err, std::string(kPrefix) + "checked "), counts) << checked.err;
    const std::string failed = line_after(exported.err, std::string(kPrefix) + "export failed: ");
    EXPECT_EQ(line_after(checked.err, std::string(kPrefix) + "export failed: "), failed);
    EXPECT_NE(counts + failed, "") << exported.err;
    EXPECT_EQ(named_failures(checked.err), listed_failures(out));
  }
  EXPECT_GT(cases, 0);
}

// A vault directory needs no temporary directory: a TMPDIR that points nowhere changes
// nothing, and is not created.
TEST_F(CheckE2e, AMissingTemporaryDirectoryIsNotNeededForAVault) {
  const std::string vault = input("NTV8", "demo", false);
  const auto before = world();
  const ProcessResult checked = run({"--check", vault}, scratch_ + "/tmp/missing");
  EXPECT_EQ(checked.exit_code, 0) << checked.err;
  EXPECT_NE(line_after(checked.err, std::string(kPrefix) + "checked "), "") << checked.err;
  EXPECT_EQ(world(), before);
}

// A run that fails before the export (a wrong password, a damaged container) writes nothing
// either, and a check takes one path only.
TEST_F(CheckE2e, FailuresWriteNothing) {
  const std::string vault = input("NTV8", "demo", false);
  const std::string container = input("NTV8", "demo", true);
  {
    std::ofstream damaged(scratch_ + "/inputs/damaged.vorn-backup", std::ios::binary);
    damaged << "not a container";
  }
  struct Case {
    std::vector<std::string> args;
    std::string stdin_bytes;
    int status;
    std::string err_start;
  };
  const Case cases[] = {
      {{"--check", vault}, "wrong\n", 1, "Deriving the vault key"},
      {{"--check", container}, "wrong\n", 1, "Deriving the vault key"},
      {{"--check", scratch_ + "/inputs/damaged.vorn-backup"},
       "pw\n",
       1,
       "vorn-decrypt: not a valid .vorn-backup container"},
      {{"--check", vault, scratch_ + "/cwd/out"},
       "pw\n",
       2,
       "vorn-decrypt: --check takes <vault-or-backup> only, got 2 argument(s)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto before = world();
    ProcessOptions options;
    options.args = c.args;
    options.stdin_bytes = c.stdin_bytes;
    options.working_dir = scratch_ + "/cwd";
    options.env["TMPDIR"] = scratch_ + "/tmp";
    const ProcessResult result = run_process(VORN_DECRYPT_BINARY, options);
    EXPECT_EQ(world(), before);
    EXPECT_EQ(result.exit_code, c.status) << result.err;
    EXPECT_TRUE(result.err.starts_with(c.err_start)) << result.err;
    EXPECT_EQ(result.out, "");
  }
}

}  // namespace
}  // namespace vorn::test
