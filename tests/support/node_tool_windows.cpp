// SPDX-License-Identifier: Apache-2.0
#include "tests/support/node_tool.h"

#include <cstdlib>

namespace vorn::test {

// Through the command interpreter, output not collected: the tests that run Node's tools
// run on Linux, and this keeps the Windows test programs building from the same sources.
ToolRun run_node_tool(std::string_view script, const std::vector<std::string>& args) {
  std::string command = std::string("node \"") + VORN_SOURCE_DIR + "/" + std::string(script) + "\"";
  for (const std::string& arg : args) command += " \"" + arg + "\"";
  ToolRun run;
  run.exit_code = std::system(command.c_str());
  return run;
}

}  // namespace vorn::test
