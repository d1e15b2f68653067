// SPDX-License-Identifier: Apache-2.0
// The command line: the input split at NUL bytes into arguments.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "decrypt/args.h"

// Runs the arguments through the text check, the parser and the quoter. It traps if a parse that
// asks for help also carries a path, or if quoted text lacks its surrounding double quotes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorn;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  std::size_t start = 0;
  // With <=, a trailing NUL yields a last empty argument: "a\0" gives "a" and "". Input past 64
  // arguments is ignored.
  while (start <= input.size() && args.size() < 64) {
    const std::size_t nul = input.find('\0', start);
    const std::size_t end = nul == std::string_view::npos ? input.size() : nul;
    args.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }
  (void)check_arguments_are_text(args);
  const auto parsed = parse_args(args);
  if (parsed && parsed->help && (!parsed->vault_or_backup.empty() || !parsed->out_dir.empty()))
    __builtin_trap();
  for (const auto& arg : args) {
    const std::string quoted = quote_argument(arg);
    if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') __builtin_trap();
  }
  return 0;
}
