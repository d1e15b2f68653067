// SPDX-License-Identifier: Apache-2.0
#include "decrypt/credential.h"

#include <optional>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <utility>

#include "decrypt/bip39.h"
#include "platform/unicode.h"
#include "platform/utf8.h"

namespace vorn {
namespace {

// Turns one line of terminal or piped input into a checked credential. The public entry points
// funnel into one path: read_line picks the source and rejects invalid UTF-8, then a password is
// returned as read, while a phrase is normalised and must pass the BIP-39 test. Failures travel
// back as text in std::expected, prefixed by the source that failed.
constexpr std::string_view kPasswordPrompt = "Master password: ";
constexpr std::string_view kPhrasePrompt = "Recovery phrase: ";
constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// The text of a reader's failure; a line over the limit is named as such.
std::string failure_text(const IoError& error) {
  if (error.kind == IoErrorKind::FileTooLarge) {
    return "the line is longer than " + std::to_string(kMaxCredentialLineBytes) + " bytes";
  }
  return error.message();
}

// Removes every carriage return and line feed at the end, in any number and order.
void strip_line_end(SecretBuffer& line) {
  // Only the tail is cut: "a\rb\r\n\n" becomes "a\rb", and a line made solely of line ends becomes
  // empty.
  std::size_t size = line.size();
  while (size > 0 && (line[size - 1] == '\r' || line[size - 1] == '\n')) --size;
  line.resize(size);  // the bytes that fall off are wiped
}

std::expected<SecretBuffer, std::string> read_line(Env& env, CredentialInput& input,
                                                   Console& console, std::string_view prompt) {
  if (env.stdin_is_terminal()) {
    // The prompt has no newline, so it is flushed explicitly to be visible before the read blocks.
    console.err << prompt << std::flush;
    IoResult<SecretBuffer> line = input.read_hidden_line();
    if (!line) return std::unexpected("read credential: " + failure_text(line.error()));
    if (!is_valid_utf8(line->span()))
      return std::unexpected("read credential: " + std::string(kNotUtf8));
    return std::move(*line);
  }
  IoResult<SecretBuffer> line = input.read_stdin_line();
  if (!line) return std::unexpected("read credential from stdin: " + failure_text(line.error()));
  // Checked here because normalize_phrase answers bad UTF-8 with an empty buffer, which would then
  // be reported as a mistyped phrase.
  if (!is_valid_utf8(line->span())) {
    return std::unexpected("read credential from stdin: " + std::string(kNotUtf8));
  }
  strip_line_end(*line);
  return std::move(*line);
}

}  // namespace

std::expected<Credential, std::string> read_credential(Env& env, Console& console, bool recovery,
                                                       bool identity) {
  return read_credential(env, CredentialInput::system(), console, recovery, identity);
}

std::expected<Credential, std::string> read_credential(Env& env, CredentialInput& input,
                                                       Console& console, bool recovery,
                                                       bool identity) {
  const bool phrase_wanted = recovery || identity;
  std::expected<SecretBuffer, std::string> line =
      read_line(env, input, console, phrase_wanted ? kPhrasePrompt : kPasswordPrompt);
  if (!line) return std::unexpected(std::move(line.error()));
  // A password skips normalisation, so its case, inner spaces and code point sequence stay as
  // entered.
  if (!phrase_wanted) return Credential{CredentialKind::Password, std::move(*line)};

  SecretBuffer phrase = normalize_phrase(line->view());
  // The raw line is dropped once the normalised copy exists; line->view() must not be used after
  // this.
  line->release();
  if (!validate_bip39_phrase(phrase.view()))
    return std::unexpected(std::string(kInvalidPhraseText));
  return Credential{identity ? CredentialKind::IdentityPhrase : CredentialKind::RecoveryPhrase,
                    std::move(phrase)};
}

SecretBuffer normalize_phrase(std::string_view text) {
  // NFKD into a wiped buffer of code points.
  std::optional<SecretBuffer> code_points = unicode::nfkd_code_points(text);
  if (!code_points) return SecretBuffer();  // not UTF-8
  const std::size_t count = code_points->size() / sizeof(char32_t);
  const auto* decomposed = reinterpret_cast<const char32_t*>(code_points->data());

  SecretBuffer normalized;
  // A code point takes at most 4 bytes in UTF-8, and each folded space stands for at least one
  // input code point, so the loop never outgrows this reservation.
  normalized.reserve(static_cast<std::size_t>(count) * 4);
  bool separator_pending = false;
  for (std::size_t i = 0; i < count; ++i) {
    char32_t c = decomposed[i];
    if (is_white_space(c)) {
      // A separator is only remembered here and written before the next visible character, so "
      // Abandon \t ABLE " gives "abandon able" with no space at either end.
      separator_pending = !normalized.empty();
      continue;
    }
    if (separator_pending) normalized.push_back(' ');
    separator_pending = false;
    // Runs after NFKD, so a fullwidth "A" has already become ASCII and is lowered too.
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    append_utf8(normalized, c);
  }
  return normalized;
}

bool validate_bip39_phrase(std::string_view normalized_phrase) {
  // Only the presence of entropy counts; the decoded value is discarded.
  return bip39_entropy(normalized_phrase).has_value();
}

}  // namespace vorn
