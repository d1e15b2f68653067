// SPDX-License-Identifier: Apache-2.0
#include "platform/process_arguments.h"

namespace vorn {

// Copies argv from index 1, past the program name, with the bytes neither checked nor converted.
std::vector<std::string> program_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

void prepare_standard_streams() {}

}  // namespace vorn
