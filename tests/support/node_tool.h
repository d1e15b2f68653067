// SPDX-License-Identifier: Apache-2.0
#pragma once
// Runs the Node scripts of the source tree: the seeded vault generator and its companions
// (tools/vaultgen: gen.mjs writes a vault, container.mjs packs one, notes-cli.mjs seals a
// note, ...) and the other generators. Callers check for Node's tools first
// (VORN_NEED_NODE_TOOLS in tests/support/oracle.h).

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::test {

struct ToolRun {
  int exit_code = -1;  // -1 when the tool could not be started or was killed
  std::string out;
  std::string err;
};

// `node SCRIPT ARGS` from the source tree's root (SCRIPT relative to it), run to its end and
// killed after ten minutes.
ToolRun run_node_tool(std::string_view script, const std::vector<std::string>& args);

// `node tools/vaultgen/gen.mjs ARGS`: a vault, and with --expect-dir the tree its export gives.
inline ToolRun generate_vault(const std::vector<std::string>& args) {
  return run_node_tool("tools/vaultgen/gen.mjs", args);
}

// The showcase vault that the whole-run tests share (seed 11, NTV6, with history): notes of
// both formats in folders, attachments, preference folders, snapshots and a damaged note.
inline ToolRun generate_showcase_vault(const std::string& out, const std::string& password) {
  return generate_vault({"--seed", "11", "--generation", "NTV6", "--password", password,
                         "--content", "showcase", "--history", "--out", out});
}

// A vault's files packed into a backup container (its members only, no extra entries).
inline ToolRun pack_container(const std::string& vault, const std::string& out) {
  return run_node_tool("tools/vaultgen/container.mjs",
                       {"--members-only", "--dir", vault, "--out", out});
}

// The words of an option string such as "--notes 300 --history", for case tables that hold
// a tool's options as one string.
inline std::vector<std::string> words(std::string_view options) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while ((at = options.find_first_not_of(' ', at)) != std::string_view::npos) {
    const std::size_t end = std::min(options.find(' ', at), options.size());
    out.emplace_back(options.substr(at, end - at));
    at = end;
  }
  return out;
}

}  // namespace vorn::test
