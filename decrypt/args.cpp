// SPDX-License-Identifier: Apache-2.0
#include "decrypt/args.h"

#include <cstdio>
#include <vector>

#include "platform/path.h"
#include "platform/unicode.h"
#include "platform/utf8.h"

namespace vorn {

// Turns the raw argument list into a CliArgs or a rejection message, and holds the usage text.
// parse_args makes one pass that sets switches and collects paths, then applies the rules that
// depend on several arguments together, so the order of switches matters only for which unknown
// option is met first. A rejected option is shown through quote_argument, which asks shown_escaped
// which characters to spell out as code points. check_arguments_are_text is a separate step that
// parse_args does not call; quote_argument counts on it having run before.
const std::string_view USAGE =
    "vorn-decrypt: export a Vorn vault to plain markdown without the app installed\n"
    "\n"
    "USAGE:\n"
    "    vorn-decrypt [--recovery | --identity] [--history] [--yes] <vault-or-backup> <out-dir>\n"
    "\n"
    "ARGUMENTS:\n"
    "    <vault-or-backup>   A vault directory, or a .vorn-backup container file\n"
    "    <out-dir>           Where the plain markdown tree is written\n"
    "\n"
    "OPTIONS:\n"
    "    --identity          Unlock with the 24-word IDENTITY phrase instead of the\n"
    "                        master password (a vault created from an identity has\n"
    "                        that phrase as its second credential, not a vault one)\n"
    "    --recovery          Unlock with the 24-word recovery phrase instead of\n"
    "                        the master password\n"
    "    --history           Also export note snapshots (version history)\n"
    "    --yes               Skip the cloud-sync warning when <out-dir> is under a\n"
    "                        known cloud-synced folder (iCloud, Dropbox, ...)\n"
    "    --check             Decrypt every item, write nothing; takes no <out-dir>\n"
    "    --remove-leftovers  Remove the decrypted notes that stopped runs left\n"
    "    -V, --version       Print the version and the source commit, then exit\n"
    "\n"
    "The master password (or recovery phrase) is read from the terminal with echo\n"
    "off, or piped on stdin for scripting. There is no --password flag and no\n"
    "VORN_PASSWORD environment variable, so the credential never appears in a\n"
    "process listing and interactive entry never lands in shell history. A piped\n"
    "credential inherits the pipe's own exposure: `echo SECRET |` puts the secret\n"
    "in the invoking shell's history and in the echo process argv. Prefer a\n"
    "file-descriptor redirect or a file only the owner can read.\n"
    "\n"
    "The source of this tool is not yet public, so the binary cannot be\n"
    "independently verified. It exports your vault to plain markdown without the\n"
    "app installed; it does not claim to work without us.";

namespace {

// Characters shown as \u{...}: controls, format characters, surrogates, private use,
// unassigned code points, separators other than the plain space, and combining marks
// that extend the preceding grapheme (they would attach to the quote or a neighbour).
bool shown_escaped(char32_t cp) {
  const unicode::CharProperties prop = unicode::properties_of(cp);
  switch (prop.category) {
    case unicode::Category::Control:
    case unicode::Category::Format:
    case unicode::Category::Surrogate:
    case unicode::Category::PrivateUse:
    case unicode::Category::Unassigned:
    case unicode::Category::LineSeparator:
    case unicode::Category::ParagraphSeparator:
      return true;
    case unicode::Category::SpaceSeparator:
      return cp != ' ';
    case unicode::Category::ModifierSymbol:  // emoji skin-tone modifiers extend graphemes but show
      return false;
    case unicode::Category::Other:
      break;
  }
  return prop.extends_grapheme;
}

}  // namespace

std::string quote_argument(std::string_view argument) {
  // Arguments are checked to be UTF-8 before parsing; any invalid byte that still arrives
  // is shown as U+FFFD.
  const std::string text = path::display(argument);
  std::string out = "\"";
  // A byte offset, not a character count: it moves by the encoded length of each code point.
  std::size_t pos = 0;
  while (pos < text.size()) {
    const DecodedChar decoded = decode_utf8_at(text, pos);
    const char32_t cp = decoded.code;
    const std::size_t len = decoded.length;
    // This break leaves the while loop, so the closing quote is still added; the ones inside the
    // switch only leave the switch and go on to the next character.
    if (!decoded.valid) break;  // cannot happen after display()
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (shown_escaped(cp)) {
          char buffer[16];
          std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(cp));
          out += buffer;
        } else {
          out.append(text, pos, len);
        }
    }
    pos += len;
  }
  out += '"';
  return out;
}

std::string check_arguments_are_text(std::span<const std::string> args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string shown = path::display(args[i]);
    // display() puts U+FFFD in place of invalid bytes, so an argument that comes back changed was
    // not UTF-8.
    if (shown != args[i]) {
      // Positions are counted from 1 in the message: a bad args[1] is "argument 2".
      return "argument " + std::to_string(i + 1) +
             " is not valid UTF-8 text: " + quote_argument(shown);
    }
  }
  return {};
}

std::expected<CliArgs, std::string> parse_args(std::span<const std::string> args) {
  CliArgs cli;
  // Pointers into args, used only during this call; a path is copied once the count is accepted.
  std::vector<const std::string*> positional;
  for (const std::string& arg : args) {
    if (arg == "-h" || arg == "--help") {
      cli.help = true;
    } else if (arg == "-V" || arg == "--version") {
      cli.version = true;
    } else if (arg == "--recovery") {
      cli.recovery = true;
    } else if (arg == "--identity") {
      cli.identity = true;
    } else if (arg == "--history") {
      cli.history = true;
    } else if (arg == "--yes") {
      cli.yes = true;
    } else if (arg == "--check") {
      cli.check = true;
    } else if (arg == "--remove-leftovers") {
      cli.remove_leftovers = true;
    } else if (arg.starts_with("--")) {
      // Returning from inside the loop lets an unknown option win even over an earlier -h. A bare
      // "--" also ends here, so it does not mark the end of options; a path that starts with two
      // dashes has to be written like "./--x".
      return std::unexpected("unknown option " + quote_argument(arg));
    } else {
      // A single dash does not make an option: "-x", "-" and the empty string all count as paths.
      positional.push_back(&arg);
    }
  }
  // Must come before the rules below, so that help is available for a command line they would
  // refuse. The collected paths are dropped, the switches stay set.
  if (cli.help || cli.version) return cli;
  if (cli.recovery && cli.identity) {
    return std::unexpected(
        std::string("--recovery and --identity are different credentials; pass one"));
  }
  if (cli.check) {
    // --yes answers the cloud-sync warning, and a check writes nowhere to be warned about.
    if (cli.yes) return std::unexpected(std::string("--yes has no meaning with --check"));
    // A check removes nothing either: it only warns about what earlier runs left.
    if (cli.remove_leftovers) {
      return std::unexpected(std::string("--remove-leftovers has no meaning with --check"));
    }
    // The count has to be settled before positional[0] is read, which does not exist when no path
    // was given.
    if (positional.size() != 1) {
      return std::unexpected("--check takes <vault-or-backup> only, got " +
                             std::to_string(positional.size()) + " argument(s)");
    }
    cli.vault_or_backup = *positional[0];
    return cli;
  }
  if (positional.size() != 2) {
    return std::unexpected("expected <vault-or-backup> and <out-dir>, got " +
                           std::to_string(positional.size()) + " argument(s)");
  }
  // Only the order among the paths counts: "vault --history out" gives the same result as
  // "--history vault out".
  cli.vault_or_backup = *positional[0];
  cli.out_dir = *positional[1];
  return cli;
}

}  // namespace vorn
