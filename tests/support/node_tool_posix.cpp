// SPDX-License-Identifier: Apache-2.0
#include "tests/support/node_tool.h"

#include <chrono>

#include "tests/support/child_process.h"

namespace vorn::test {

// Runs a Node script with the source directory as its working directory and returns its exit code
// and both output streams.
ToolRun run_node_tool(std::string_view script, const std::vector<std::string>& args) {
  ProcessOptions options;
  options.args = {"node", std::string(script)};
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.working_dir = VORN_SOURCE_DIR;
  options.timeout = std::chrono::minutes(10);
  // env looks node up on PATH, so no install location is fixed here.
  ProcessResult result = run_process("/usr/bin/env", options);
  return {result.exit_code, std::move(result.out), std::move(result.err)};
}

}  // namespace vorn::test
