// SPDX-License-Identifier: Apache-2.0
#pragma once
// Runs a Node script of tools/ and returns its output lines split into fields (tests only).
// Absent when the script cannot run or fails; callers check for the tools first
// (VORN_NEED_NODE_TOOLS in tests/support/oracle.h).

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/node_tool.h"

namespace vorn::test {

// `script_and_args`: the script's path below tools/ and its arguments, split at spaces.
inline std::optional<std::vector<std::vector<std::string>>> run_node_script(
    const std::string& script_and_args) {
  std::vector<std::string> args = words(script_and_args);
  if (args.empty()) return std::nullopt;
  const std::string script = "tools/" + args.front();
  args.erase(args.begin());
  const ToolRun run = run_node_tool(script, args);
  if (run.exit_code != 0) return std::nullopt;
  std::vector<std::vector<std::string>> lines;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::vector<std::string> row;
    for (std::string field; fields >> field;) row.push_back(field);
    if (!row.empty()) lines.push_back(std::move(row));
  }
  return lines;
}

}  // namespace vorn::test
