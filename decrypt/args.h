// SPDX-License-Identifier: Apache-2.0
#pragma once
// The command line: two paths (one with --check) and seven switches, matched exactly, in one pass.
//
// Limits. The arguments are whatever the system passed (ARG_MAX bounds their total size);
// parsing is one pass, linear in their bytes: a switch may repeat, every other argument not
// starting with "--" is counted as a path, and anything but exactly two paths is refused
// with the count. A rejected argument is quoted whole (quote_argument: at most 6 bytes per
// input byte, for \u{...}), so a message grows with the argument it shows, linearly.

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace vorn {

struct CliArgs {
  std::string vault_or_backup;
  std::string out_dir;
  bool help = false;  // both paths are empty when set
  bool recovery = false;
  bool identity = false;
  bool history = false;
  bool yes = false;
  bool check = false;             // decode everything, write nothing: out_dir stays empty
  bool version = false;           // both paths are empty when set
  bool remove_leftovers = false;  // remove what earlier, stopped runs left, without asking
};

// 33 lines, no final line break; whoever prints it adds "\n".
extern const std::string_view USAGE;

// The arguments without the program name. A rejection is the message without the
// "vorn-decrypt: " prefix and without a line break.
std::expected<CliArgs, std::string> parse_args(std::span<const std::string> args);

// The argument as a double-quoted string with backslash escapes, as "unknown option {}"
// shows it: \" \\ \t \r \n \0, and \u{hex} for other control or unprintable characters.
std::string quote_argument(std::string_view argument);

// The program takes only text arguments: the message for the first one that is not valid
// UTF-8, or empty when all are text.
std::string check_arguments_are_text(std::span<const std::string> args);

}  // namespace vorn
