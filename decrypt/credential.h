// SPDX-License-Identifier: Apache-2.0
#pragma once
// Credential entry: the one credential of a run, read from the terminal with echo off or
// from piped standard input. Phrases leave here normalised and BIP-39 checked.
//
// Limits. The line is at most kMaxCredentialLineBytes (64 KiB) before its line feed
// (platform/terminal.h); a longer one fails with "read credential from stdin: the line is
// longer than 65536 bytes" ("read credential: ..." from the terminal), and piped input
// beyond the first line feed is never read. Every step after that is linear in the line:
// the UTF-8 check, the NFKD decomposition (platform/unicode.h; its output, at most a few code
// points per input character, is held in a wiped buffer sized once or twice), the folding of white
// space, and the BIP-39 test (decrypt/bip39.h), which stops at the 25th word.

#include <expected>
#include <string>
#include <string_view>

#include "decrypt/console.h"
#include "platform/env.h"
#include "platform/secret_buffer.h"
#include "platform/terminal.h"

namespace vorn {

enum class CredentialKind { Password, RecoveryPhrase, IdentityPhrase };

// The failure text of a phrase that is no valid BIP-39 phrase: a typo, which the dialogue
// lets the person type again.
inline constexpr std::string_view kInvalidPhraseText =
    "recovery phrase is not a valid 24-word BIP-39 phrase (check for a typo)";

struct Credential {
  CredentialKind kind = CredentialKind::Password;
  SecretBuffer text;  // UTF-8; wiped on release
};

// Reads the credential that the two switches ask for (at most one is set). A failure is the
// text the run prints after "vorn-decrypt: ".
std::expected<Credential, std::string> read_credential(Env& env, Console& console, bool recovery,
                                                       bool identity);
// The same with the line source given: the terminal reader is used when env says standard
// input is a terminal, the piped-input reader otherwise.
std::expected<Credential, std::string> read_credential(Env& env, CredentialInput& input,
                                                       Console& console, bool recovery,
                                                       bool identity);

// NFKD, ASCII-only lowercasing, White_Space runs folded to one space and trimmed. Text that
// is not UTF-8 gives an empty result (read_credential never passes such text).
SecretBuffer normalize_phrase(std::string_view text);

// A valid BIP-39 mnemonic over the English list: 12/15/18/21/24 words, checksum bits match.
bool validate_bip39_phrase(std::string_view normalized_phrase);

}  // namespace vorn
