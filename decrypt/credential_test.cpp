// SPDX-License-Identifier: Apache-2.0
#include "decrypt/credential.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>
#include <string>

#include "platform/forwarding_env.h"

namespace vorn {
namespace {

// Runs read_credential with a faked terminal answer and scripted readers, and checks
// normalize_phrase on its own. enter() builds the environment, streams and input for one call,
// runs it and copies the outcome into an Entry, which the tests then inspect. They pin which
// reader is used and how its line is trimmed, the exact error texts, and how a phrase is
// normalised before it is checked. Calls share no state, so cases can be added or reordered
// freely.
constexpr std::string_view kPhrase24 =
    "legal winner thank year wave sausage worth useful legal winner thank year wave sausage "
    "worth useful legal winner thank year wave sausage worth title";
constexpr std::string_view kBip39Failure =
    "recovery phrase is not a valid 24-word BIP-39 phrase (check for a typo)";

// Overrides only the terminal question, so a test takes the piped or the typed path whatever its
// own standard input is.
class TerminalEnv : public ForwardingEnv {
 public:
  explicit TerminalEnv(bool terminal) : ForwardingEnv(Env::system()), terminal_(terminal) {}
  bool stdin_is_terminal() override { return terminal_; }

 private:
  bool terminal_;
};

// Feeds scripted input: the terminal reader hands back the typed line, the stdin reader the
// input up to its first line feed, as the real readers do. Records what was on standard
// error when a read started.
class ScriptedInput : public CredentialInput {
 public:
  ScriptedInput(std::string input, const std::ostringstream& err)
      : input_(std::move(input)), err_(err) {}
  IoResult<std::string> failure = std::string();  // an error here fails the next read

  IoResult<SecretBuffer> read_hidden_line() override {
    // The count and the snapshot come before the failure check, so a read that fails is still
    // recorded.
    ++hidden_reads;
    err_at_read = err_.str();
    if (!failure) return std::unexpected(failure.error());
    return SecretBuffer::from_text(input_);
  }
  IoResult<SecretBuffer> read_stdin_line() override {
    ++stdin_reads;
    err_at_read = err_.str();
    if (!failure) return std::unexpected(failure.error());
    // The line feed stays in the returned text and what follows it is withheld: for
    // "first\nsecond\n" the index is 5 and the first 6 bytes come back. Removing the line end is
    // left to read_credential.
    const std::size_t line_feed = input_.find('\n');
    return SecretBuffer::from_text(std::string_view(input_).substr(
        0, line_feed == std::string::npos ? input_.size() : line_feed + 1));
  }

  int hidden_reads = 0;
  int stdin_reads = 0;
  std::string err_at_read;

 private:
  std::string input_;
  const std::ostringstream& err_;
};

// Copies taken after the call, so a test can look at them once the streams and the scripted input
// inside enter() are gone.
struct Entry {
  std::expected<Credential, std::string> result;
  std::string err;
  std::string out;
  std::string err_at_read;
  int hidden_reads = 0;
  int stdin_reads = 0;
};

// At most one of the two phrase flags can be set this way; None leaves both false and asks for a
// password.
enum class Switch { None, Recovery, Identity };

Entry enter(bool terminal, const std::string& input, Switch which = Switch::None,
            IoResult<std::string> failure = std::string()) {
  TerminalEnv env(terminal);
  std::ostringstream out;
  std::ostringstream err;
  Console console{out, err};
  ScriptedInput scripted(input, err);
  scripted.failure = failure;
  // read_credential runs inside this initialiser, so the strings and counts start blank and are
  // filled in below, once it has returned.
  Entry r{
      read_credential(env, scripted, console, which == Switch::Recovery, which == Switch::Identity),
      "",
      "",
      "",
      0,
      0};
  r.err = err.str();
  r.out = out.str();
  r.err_at_read = scripted.err_at_read;
  r.hidden_reads = scripted.hidden_reads;
  r.stdin_reads = scripted.stdin_reads;
  return r;
}

// Only the run of CR and LF at the end goes: "a\rb\r\r" keeps its inner CR, and blanks before the
// line end stay, as they may belong to the password. An empty line is a valid, empty password.
TEST(ReadCredential, PipedPasswordIsTheFirstLineWithoutItsLineEnd) {
  struct Case {
    std::string input;
    std::string password;
  } cases[] = {
      {"hunter2\n", "hunter2"},
      {"hunter2", "hunter2"},
      {" pass word \t\r\n\n", " pass word \t"},  // CR LF LF removed, blanks kept
      {"pw\n\r\n", "pw"},
      {"a\rb\r\r", "a\rb"},
      {"first\nsecond\n", "first"},
      {"", ""},
      {"\n", ""},
      {"Pässwörd\xe2\x80\x83\n", "Pässwörd\xe2\x80\x83"},  // not normalised or trimmed
  };
  for (const Case& c : cases) {
    const Entry r = enter(false, c.input);
    ASSERT_TRUE(r.result.has_value()) << c.input;
    EXPECT_EQ(r.result->kind, CredentialKind::Password);
    EXPECT_EQ(r.result->text.view(), c.password);
    EXPECT_EQ(r.err, "");  // no prompt for piped input
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.stdin_reads, 1);
    EXPECT_EQ(r.hidden_reads, 0);
  }
}

TEST(ReadCredential, PipedInputFailures) {
  // Invalid UTF-8 in different ways: a byte that never occurs, a lead byte without its followers,
  // an overlong form, a surrogate, and a sequence cut short by the line feed.
  const char* not_utf8[] = {"\xff\n", "caf\xe9\n", "\xc0\xaf\n", "\xed\xa0\x80\n", "ok\xe2\x82\n"};
  for (const char* input : not_utf8) {
    // A phrase must report the encoding error too, not the BIP-39 message, so the encoding has to
    // be checked first.
    for (Switch which : {Switch::None, Switch::Recovery}) {
      const Entry r = enter(false, input, which);
      ASSERT_FALSE(r.result.has_value()) << input;
      EXPECT_EQ(r.result.error(), "read credential from stdin: stream did not contain valid UTF-8");
    }
  }
  const Entry r = enter(false, "", Switch::None, std::unexpected(IoError::from_errno(EIO)));
  ASSERT_FALSE(r.result.has_value());
  EXPECT_EQ(r.result.error(), "read credential from stdin: Input/output error");
  // The scripted reader returns this error without counting bytes, so the case pins the wording
  // and not the limit itself.
  const Entry too_long =
      enter(false, "", Switch::None, std::unexpected(IoError::of_kind(IoErrorKind::FileTooLarge)));
  ASSERT_FALSE(too_long.result.has_value());
  EXPECT_EQ(too_long.result.error(),
            "read credential from stdin: the line is longer than 65536 bytes");
}

TEST(ReadCredential, TerminalPromptsOnStandardErrorBeforeReading) {
  struct Case {
    Switch which;
    std::string_view prompt;
  } cases[] = {
      {Switch::None, "Master password: "},
      {Switch::Recovery, "Recovery phrase: "},
      {Switch::Identity, "Recovery phrase: "},
  };
  for (const Case& c : cases) {
    // The typed password ends in a CR that must survive, unlike at the end of a piped line. The
    // phrase is already in normalised form, so one comparison with the typed text serves every
    // case.
    const std::string typed = c.which == Switch::None ? " typed pw\r" : std::string(kPhrase24);
    const Entry r = enter(true, typed, c.which);
    ASSERT_TRUE(r.result.has_value());
    EXPECT_EQ(r.err, c.prompt);
    // Equal to the prompt at the moment of the read, so the prompt came first; the full stream
    // being equal as well shows that nothing was added afterwards.
    EXPECT_EQ(r.err_at_read, c.prompt);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.hidden_reads, 1);
    EXPECT_EQ(r.stdin_reads, 0);
    // The terminal line comes without its line feed and is taken as it is.
    EXPECT_EQ(r.result->text.view(), typed);
  }
}

TEST(ReadCredential, TerminalReaderFailures) {
  struct Case {
    IoError error;
    std::string text;
  } cases[] = {
      {IoError::of_kind(IoErrorKind::Interrupted), "read credential: interrupted"},
      {IoError::of_kind(IoErrorKind::UnexpectedEof), "read credential: unexpected end of file"},
      {IoError::from_errno(ENXIO), "read credential: No such device or address"},
      {IoError::of_kind(IoErrorKind::FileTooLarge),
       "read credential: the line is longer than 65536 bytes"},
  };
  for (const Case& c : cases) {
    // The input is empty and a phrase is asked for, so a read error that was ignored would show up
    // as the BIP-39 message instead.
    const Entry r = enter(true, "", Switch::Recovery, std::unexpected(c.error));
    ASSERT_FALSE(r.result.has_value());
    EXPECT_EQ(r.result.error(), c.text);
  }
  const Entry r = enter(true, "\xff", Switch::None);
  ASSERT_FALSE(r.result.has_value());
  EXPECT_EQ(r.result.error(), "read credential: stream did not contain valid UTF-8");
}

TEST(ReadCredential, PhrasesAreNormalisedAndChecked) {
  const std::string messy =
      "  LEGAL Winner\tthank  year\xc2\xa0wave sausage worth useful legal winner thank year wave "
      "sausage worth useful legal winner thank year wave sausage worth Title \t\r\n\nnext line\n";
  for (Switch which : {Switch::Recovery, Switch::Identity}) {
    const Entry r = enter(false, messy, which);
    ASSERT_TRUE(r.result.has_value());
    EXPECT_EQ(r.result->kind, which == Switch::Identity ? CredentialKind::IdentityPhrase
                                                        : CredentialKind::RecoveryPhrase);
    EXPECT_EQ(r.result->text.view(), kPhrase24);
    EXPECT_EQ(r.err, "");
  }
  // Valid BIP-39 of 12 words passes here; the unlock is what rejects it.
  const Entry twelve =
      enter(false, "legal winner thank year wave sausage worth useful legal winner thank yellow\n",
            Switch::Recovery);
  EXPECT_TRUE(twelve.result.has_value());
}

TEST(ReadCredential, InvalidPhrasesFailWithTheBip39Message) {
  // Dropping five characters removes "title", so the count depends on the last word of kPhrase24.
  // "wrong" is itself a BIP-39 word and only the checksum fails; the accent and the zero width
  // space survive normalisation, so those words match nothing in the list.
  const std::string rejected[] = {
      "",  // empty input
      "\n",
      std::string(kPhrase24.substr(0, kPhrase24.size() - 5)) + "wrong",  // checksum
      std::string(kPhrase24.substr(0, kPhrase24.size() - 5)) + "tïtle",  // accented word
      std::string(kPhrase24.substr(0, kPhrase24.size() - 5)) +
          "ti\xe2\x80\x8btle",  // zero width space
  };
  for (const std::string& input : rejected) {
    for (Switch which : {Switch::Recovery, Switch::Identity}) {
      const Entry r = enter(false, input, which);
      ASSERT_FALSE(r.result.has_value()) << input;
      EXPECT_EQ(r.result.error(), kBip39Failure);
    }
  }
  // An empty password is not a failure of credential entry.
  const Entry empty = enter(false, "", Switch::None);
  ASSERT_TRUE(empty.result.has_value());
  EXPECT_TRUE(empty.result->text.empty());
}

TEST(NormalizePhrase, DecomposesLowercasesAsciiAndFoldsWhiteSpace) {
  // Decomposition has to come before lowercasing: É first becomes E plus an accent, and only then
  // is there an ASCII E to lower. Some literals are split before a "b" because a \x escape would
  // take it as another hex digit.
  struct Case {
    std::string input;
    std::string normalized;
  } cases[] = {
      {"  Abandon\tABOUT\r\n", "abandon about"},
      {"a\xc2\xa0\xc2\xa0 b", "a b"},                // no-break spaces
      {"caf\xc3\xa9", "cafe\xcc\x81"},               // composed é: e + combining acute
      {"\xc3\x89T\xc3\x89", "e\xcc\x81te\xcc\x81"},  // É decomposes to ASCII E, lowercased
      {"\xce\xa9\xc3\x96", "\xce\xa9o\xcc\x88"},     // Ω keeps its case; Ö -> o + diaeresis
      {"\xef\xac\x81ne", "fine"},                    // ligature fi (compatibility)
      {"\xef\xbc\xa1\xef\xbc\xa2", "ab"},            // fullwidth AB
      {"\xed\x95\x9c", "\xe1\x84\x92\xe1\x85\xa1\xe1\x86\xab"},  // Hangul syllable -> jamo
      {"a\xcc\x81\xcc\x96", "a\xcc\x96\xcc\x81"},                // marks put in canonical order
      {"a\xe2\x80\x8b"
       "b",
       "a\xe2\x80\x8b"
       "b"},  // zero width space is not White_Space
      {"a\xe1\xa0\x8e"
       "b",
       "a\xe1\xa0\x8e"
       "b"},  // nor U+180E
      {" \t\r\n\xc2\xa0", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_phrase(c.input).view(), c.normalized) << c.input;

  // Every White_Space code point separates words.
  const char32_t white_space[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                  0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                  0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                  0x2029, 0x202F, 0x205F, 0x3000};
  // Some of these, such as the no-break space, become a plain space under NFKD, while others, such
  // as U+1680 and U+2028, do not, so folding cannot rest on the decomposition alone.
  for (char32_t c : white_space) {
    std::string encoded;
    // UTF-8 by hand for one to three bytes, enough as the largest value is 0x3000. For example,
    // 0x85 gives C2 85 and 0x3000 gives E3 80 80.
    if (c < 0x80) {
      encoded.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      encoded.push_back(static_cast<char>(0xC0 | (c >> 6)));
      encoded.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      encoded.push_back(static_cast<char>(0xE0 | (c >> 12)));
      encoded.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      encoded.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    // The separator stands at both ends and doubled between the letters: the outer ones must
    // vanish and the pair must become one space.
    EXPECT_EQ(normalize_phrase(encoded + "x" + encoded + encoded + "Y" + encoded).view(), "x y")
        << static_cast<unsigned>(c);
  }
}

TEST(NormalizePhrase, LongExpansionsAreKept) {
  // U+FDFA expands to 18 code points under NFKD (15 Arabic letters and 3 spaces), far more
  // than its 3 bytes of input; a run of them overflows any first guess of the size.
  const std::string expansion =
      "\xd8\xb5\xd9\x84\xd9\x89 \xd8\xa7\xd9\x84\xd9\x84\xd9\x87 \xd8\xb9\xd9\x84\xd9\x8a\xd9\x87 "
      "\xd9\x88\xd8\xb3\xd9\x84\xd9\x85";
  std::string input;
  std::string expected;
  // Fifty copies turn 150 bytes into 1650, since one expansion is 33 bytes. It starts and ends
  // with a letter, so neighbouring copies join without a space.
  for (int i = 0; i < 50; ++i) {
    input += "\xef\xb7\xba";
    expected += expansion;
  }
  EXPECT_EQ(normalize_phrase(input).view(), expected);
}

}  // namespace
}  // namespace vorn
