#pragma once
// Runs a Node script of tools/ and returns its output lines split into fields (tests only).
// Absent when the script cannot run or fails; callers check for the tools first
// (VORN_NEED_NODE_TOOLS in platform/test_oracle.h).

#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/test_oracle.h"

namespace vorn::test {

inline std::optional<std::vector<std::vector<std::string>>> run_node_script(
    const std::string& script_and_args) {
  const std::string tools = std::string(VORN_SOURCE_DIR) + "/tools";
  const std::string command = "cd '" + tools + "' && node " + script_and_args;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string output;
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  if (pclose(pipe) != 0) return std::nullopt;
  std::vector<std::vector<std::string>> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::vector<std::string> row;
    for (std::string field; fields >> field;) row.push_back(field);
    if (!row.empty()) lines.push_back(std::move(row));
  }
  return lines;
}

}  // namespace vorn::test
