// SPDX-License-Identifier: Apache-2.0
#include "decrypt/guided_start.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "platform/forwarding_env.h"
#include "platform/path.h"

namespace vorn {
namespace {

#ifdef _WIN32
// Each guided-start test scripts a whole session in memory: FakeFiles supplies the names that
// exist, TypedAnswers supplies the lines, and a string stream takes the prompts and refusals.
// guided_start turns these into the argument list of a run, or into a usage status when it gets no
// acceptable answer. The fake files do not change once built, so one set can serve several
// sessions, while TypedAnswers keeps a position and is built anew for each. Smaller tables check
// the helpers for trimming, path reading, the proposed folder and the date directly.
constexpr const char* kCwd = "C:\\Users\\me";
#else
constexpr const char* kCwd = "/home/me";
#endif
// Passed in instead of read from the clock, so the proposed name vorn-export-2026-12-17 is the
// same on any day.
constexpr const char* kDate = "2026-12-17";

// The bytes of a file, read in small pieces.
class BytesFile final : public ReadableFile {
 public:
  explicit BytesFile(std::string bytes) : bytes_(std::move(bytes)) {}
  IoResult<std::size_t> read(std::span<std::uint8_t> out) override {
    // Three bytes at most per call, so a caller that needs more must loop: the five bytes
    // "VOB1\x01" arrive as 3, then 2, then 0. The 0 marks the end.
    const std::size_t n = std::min({out.size(), bytes_.size() - at_, std::size_t{3}});
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), n, out.begin());
    at_ += n;
    return n;
  }
  IoResult<void> seek(std::uint64_t offset) override {
    at_ = static_cast<std::size_t>(offset);
    return {};
  }
  IoResult<std::uint64_t> seek_end() override { return bytes_.size(); }
  IoResult<FileInfo> info() override { return FileInfo{FileType::Regular, bytes_.size()}; }

 private:
  std::string bytes_;
  std::size_t at_ = 0;
};

// A file system of a few names below the current directory; nothing else exists. A name is a
// folder; "X/vault.meta" makes X a vault; a name with contents ("notes.vorn-backup=VOB1...")
// is a file with those bytes. Every name is its own canonical form.
class FakeFiles final : public ForwardingEnv {
 public:
  explicit FakeFiles(std::set<std::string> names) : ForwardingEnv(Env::system()) {
    for (const std::string& name : names) {
      // The first '=' splits name from contents, so "vault/vault.meta=" is an existing empty file,
      // while the same text without '=' would be a folder. A later '=' belongs to the contents.
      const std::size_t equals = name.find('=');
      if (equals == std::string::npos) {
        // No value marks a folder; an empty string is a file of no bytes. lookup() and
        // open_sequential() both rely on the difference.
        paths_[full(name)] = std::nullopt;
      } else {
        paths_[full(name.substr(0, equals))] = name.substr(equals + 1);
      }
    }
  }
  IoResult<FileInfo> stat(const std::string& p) override { return lookup(p); }
  // There are no links here, so this agrees with stat().
  IoResult<FileInfo> lstat(const std::string& p) override { return lookup(p); }
  IoResult<std::string> current_dir() override { return std::string(kCwd); }
  IoResult<std::string> canonicalize(const std::string& p) override {
    // Only an existing name has a canonical form, so a destination still to be created gets
    // NotFound here.
    if (!lookup(p)) return std::unexpected(IoError::of_kind(IoErrorKind::NotFound));
    return full(p);
  }
  IoResult<std::unique_ptr<ReadableFile>> open_sequential(const std::string& p) override {
    auto found = paths_.find(full(p));
    // A folder is refused with the same error as a name that does not exist.
    if (found == paths_.end() || !found->second) {
      return std::unexpected(IoError::of_kind(IoErrorKind::NotFound));
    }
    // The reader gets its own copy of the bytes and starts at offset 0, so opening a file twice
    // gives two independent positions.
    return std::make_unique<BytesFile>(*found->second);
  }

 private:
  // The names above are written with '/'; the program joins with the system's separator.
  static std::string full(const std::string& p) {
    // Keys are absolute: "vault" and in_cwd("vault") must reach the same entry, because a path may
    // be looked up as typed or after being joined to the current folder.
    std::string absolute = path::is_absolute(p) ? p : path::join(kCwd, p);
    // Where the backslash separates, "vault/notes" from the set and a path joined by the program
    // would otherwise be different keys.
    if (path::backslash_separates()) std::replace(absolute.begin(), absolute.end(), '/', '\\');
    return absolute;
  }
  IoResult<FileInfo> lookup(const std::string& p) {
    auto found = paths_.find(full(p));
    if (found == paths_.end()) return std::unexpected(IoError::of_kind(IoErrorKind::NotFound));
    return FileInfo{found->second ? FileType::Regular : FileType::Directory};
  }
  std::map<std::string, std::optional<std::string>> paths_;
};

// Typed answers, one a line; then the input ends.
class TypedAnswers final : public AnswerInput {
 public:
  // Each entry is a result, so a script can hold a failed read at a chosen place as well as text.
  explicit TypedAnswers(std::vector<IoResult<std::string>> lines) : lines_(std::move(lines)) {}
  IoResult<std::string> read_line() override {
    // Once the script is used up, each further read reports the end of input and leaves next_
    // where it is.
    if (next_ == lines_.size())
      return std::unexpected(IoError::of_kind(IoErrorKind::UnexpectedEof));
    // A scripted error is passed on and counted like a line, so read() includes it.
    return lines_[next_++];
  }
  std::size_t read() const { return next_; }

 private:
  std::vector<IoResult<std::string>> lines_;
  std::size_t next_ = 0;
};

std::string in_cwd(const std::string& name) { return path::join(kCwd, name); }

// An overlong line is a refusal that is asked again. Other read errors, such as Interrupted or
// UnexpectedEof, end the session instead.
const IoResult<std::string> kTooLong = std::unexpected(IoError::of_kind(IoErrorKind::FileTooLarge));

// The questions come in a fixed order: vault, destination, kind of secret, snapshots. Kind 2 adds
// --recovery and 3 adds --identity, while 1 or an empty answer adds nothing; a yes to snapshots
// adds --history. Options stand before the two paths, and both paths are made absolute.
TEST(GuidedStart, AnswersBecomeTheArgumentsOfARun) {
  struct Case {
    std::string name;
    std::vector<IoResult<std::string>> typed;
    std::vector<std::string> args;
  };
  const std::string proposed = in_cwd("vorn-export-2026-12-17");
  // In "destination exists twice", "vault" answers the first question, then "taken" and "vault"
  // are refused as destinations because both exist. "out" is the third and last try and is
  // accepted, and two empty answers leave the options out, so the result is just the two paths.
  const Case cases[] = {
      {"defaults", {"vault", "", "", ""}, {in_cwd("vault"), proposed}},
      {"quoted and spaced",
       {"  \"vault\"  ", " 'out' ", " 2 ", " Y "},
       {"--recovery", "--history", in_cwd("vault"), in_cwd("out")}},
      {"inner spaces kept",
       {"'my vault'", "\"new dir\"", "3", "no"},
       {"--identity", in_cwd("my vault"), in_cwd("new dir")}},
      {"absolute path",
       {in_cwd("vault"), in_cwd("out"), "1", "yes"},
       {"--history", in_cwd("vault"), in_cwd("out")}},
      {"a backup file",
       {"notes.vorn-backup", "out", "", "n"},
       {in_cwd("notes.vorn-backup"), in_cwd("out")}},
      // A name that looks like an option stays a path.
      {"option-like names", {"--yes", "-h", "", ""}, {in_cwd("--yes"), in_cwd("-h")}},
      // Refused answers are asked again, up to the last try.
      {"empty, missing, then found",
       {"", "missing", "vault", "", "", ""},
       {in_cwd("vault"), proposed}},
      {"too long, then found", {kTooLong, "vault", "", "", ""}, {in_cwd("vault"), proposed}},
      {"no vault.meta, not a container, then a vault",
       {"empty", "notes.txt", "vault", "", "", ""},
       {in_cwd("vault"), proposed}},
      {"destination exists twice",
       {"vault", "taken", "vault", "out", "", ""},
       {in_cwd("vault"), in_cwd("out")}},
      {"destination inside the vault",
       {"vault", "vault/out", "vault/notes/x", "out", "", ""},
       {in_cwd("vault"), in_cwd("out")}},
      // A synced folder cannot be confirmed with --yes here: another one is asked for.
      {"destination syncs to the cloud",
       {"vault", "Dropbox/notes", "out", "", ""},
       {in_cwd("vault"), in_cwd("out")}},
      {"kind refused twice",
       {"vault", "", "4", "password", "2", ""},
       {"--recovery", in_cwd("vault"), proposed}},
      {"snapshots refused twice",
       {"vault", "", "", "maybe", "1", "Yes"},
       {"--history", in_cwd("vault"), proposed}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // "out" and "new dir" are left out on purpose, since a destination must be new.
    // "Dropbox/notes" is absent too, so its refusal comes from the cloud rule and not from the
    // folder existing.
    FakeFiles env({"vault", "vault/vault.meta=", "vault/notes", "my vault",
                   "my vault/vault.meta=", "--yes", "--yes/vault.meta=", "taken", "empty",
                   "notes.vorn-backup=VOB1\x01", "notes.txt=# notes"});
    TypedAnswers input(c.typed);
    std::ostringstream err;
    // The empty last argument means no home or documents folder is known, so the proposal falls
    // back to the current folder.
    const auto args = guided_start(env, input, err, kDate, {});
    ASSERT_TRUE(args.has_value()) << err.str();
    EXPECT_EQ(*args, c.args);
    // The whole script must be used: a refusal that was wrongly accepted, or a question that was
    // skipped, would leave lines over even if the arguments came out right.
    EXPECT_EQ(input.read(), c.typed.size());
  }
}

// Tries are counted for each question, not for the session: an accepted vault does not use up a
// try of the destination. Three refusals and an ended input share the status but differ in the
// last line.
TEST(GuidedStart, EndsWithStatus2AfterThreeRefusalsOrWhenInputEnds) {
  struct Case {
    std::string name;
    std::vector<IoResult<std::string>> typed;
    std::string last_line;
  };
  const Case cases[] = {
      {"three empty vaults", {"", " ", "''"}, "no acceptable answer; nothing was done"},
      {"three missing vaults", {"a", "b", "c"}, "no acceptable answer; nothing was done"},
      {"three taken destinations",
       {"vault", "taken", "vault", "'taken'"},
       "no acceptable answer; nothing was done"},
      {"three wrong kinds", {"vault", "", "0", "4", "x"}, "no acceptable answer; nothing was done"},
      {"three unclear snapshot answers",
       {"vault", "", "", "0", "ja", "?"},
       "no acceptable answer; nothing was done"},
      {"input ends at the vault", {}, "no answer; nothing was done"},
      {"input ends at the destination", {"vault"}, "no answer; nothing was done"},
      {"input ends at the kind", {"vault", ""}, "no answer; nothing was done"},
      {"input ends at the snapshots", {"vault", "", ""}, "no answer; nothing was done"},
      {"a failed read",
       {"vault", std::unexpected(IoError::of_kind(IoErrorKind::Interrupted))},
       "no answer; nothing was done"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFiles env({"vault", "vault/vault.meta=", "taken"});
    TypedAnswers input(c.typed);
    std::ostringstream err;
    const auto args = guided_start(env, input, err, kDate, {});
    // error() may only be called on a result without a value, so this check has to stop the test
    // first.
    ASSERT_FALSE(args.has_value());
    EXPECT_EQ(args.error(), ExitStatus::Usage);
    // The prompts are in the same stream, so only its end is compared; nothing may be printed
    // after the closing line.
    EXPECT_TRUE(err.str().ends_with("vorn-decrypt: " + c.last_line + "\n")) << err.str();
  }
}

// A third refusal of one question ends the session, so the reasons are spread over two sessions
// that each succeed. In the first, the vault question refuses "" and "missing", the destination
// refuses "taken" and "OneDrive", the kind refuses "9" and the snapshots refuse "x".
TEST(GuidedStart, RefusalsSayWhy) {
  FakeFiles env({"vault", "vault/vault.meta=", "taken", "empty", "notes.txt=#"});
  // Shared by both sessions and not cleared between them, so the search below covers the refusals
  // of both.
  std::ostringstream err;
  for (const std::vector<IoResult<std::string>>& typed :
       {std::vector<IoResult<std::string>>{"", "missing", "vault", "taken", "OneDrive", "", "9",
                                           "1", "x", ""},
        std::vector<IoResult<std::string>>{"empty", "notes.txt", "vault", "vault/out", "", "",
                                           ""}}) {
    TypedAnswers input(typed);
    ASSERT_TRUE(guided_start(env, input, err, kDate, {}).has_value()) << err.str();
  }
  const std::string shown = err.str();
  for (const std::string& line :
       {std::string("vorn-decrypt: a vault folder or a .vorn-backup file is needed\n"),
        "vorn-decrypt: " + path::display("missing") + ": " +
            IoError::of_kind(IoErrorKind::NotFound).message() + "\n",
        std::string("vorn-decrypt: destination already exists: taken\n"),
        std::string("vorn-decrypt: OneDrive is under OneDrive, which syncs to the cloud: your "
                    "notes would be uploaded as plaintext; choose a folder outside it\n"),
        std::string("vorn-decrypt: answer 1, 2 or 3\n"),
        "vorn-decrypt: " + path::display("empty") +
            " is not a Vorn vault folder: it holds no "
            "vault.meta\n",
        "vorn-decrypt: " + path::display("notes.txt") + " is not a .vorn-backup file\n",
        std::string("vorn-decrypt: destination is inside the vault: vault/out\n"),
        std::string("vorn-decrypt: answer y or n\n")}) {
    EXPECT_NE(shown.find(line), std::string::npos) << line << "in:\n" << shown;
  }
  // The proposal is shown in brackets just before the colon of the prompt, and an empty answer
  // accepts it.
  EXPECT_NE(shown.find("[" + path::display(in_cwd("vorn-export-2026-12-17")) + "]: "),
            std::string::npos);
}

TEST(GuidedStart, ADroppedPathIsTheFirstAnswerWhenItPassesItsCheck) {
  FakeFiles env({"vault", "vault/vault.meta=", "empty"});
  {
    // Only three answers are scripted, for destination, kind and snapshots; the dropped path has
    // already answered the vault question.
    TypedAnswers input({"", "2", "y"});
    std::ostringstream err;
    const auto args = guided_start(env, input, err, kDate, {}, in_cwd("vault"));
    ASSERT_TRUE(args.has_value()) << err.str();
    EXPECT_EQ(*args, (std::vector<std::string>{"--recovery", "--history", in_cwd("vault"),
                                               in_cwd("vorn-export-2026-12-17")}));
    // The accepted path is printed after the prompt as if it had been typed, so the session still
    // reads as a complete dialogue.
    EXPECT_NE(err.str().find("Vault folder or .vorn-backup file: " + in_cwd("vault") + "\n"),
              std::string::npos)
        << err.str();
  }
  // Refused: said why, then asked as usual, with all its tries.
  TypedAnswers input({"missing", "", "vault", "", "", ""});
  std::ostringstream err;
  const auto args = guided_start(env, input, err, kDate, {}, in_cwd("empty"));
  ASSERT_TRUE(args.has_value()) << err.str();
  EXPECT_EQ(args->front(), in_cwd("vault"));
  EXPECT_NE(err.str().find("it holds no vault.meta\n"), std::string::npos) << err.str();
}

// Answers are echoed in refusals: what a terminal would act on in them is shown escaped.
TEST(GuidedStart, EchoedAnswersEscapeTerminalControls) {
  // The three bytes are U+202E, which reverses the direction of the text after it. The literal is
  // split because 'e' is a hex digit and would otherwise be read as part of the \xAE escape.
  FakeFiles env({"vault", "vault/vault.meta=",
                 "tak\xE2\x80\xAE"
                 "en"});
  // The first answer carries the escape sequence that clears a screen and a bell character. It
  // names nothing that exists, so the refusal has to echo it.
  TypedAnswers input({"mis\x1b[2Jsing\x07", "vault",
                      "tak\xE2\x80\xAE"
                      "en",
                      "", "1", ""});
  std::ostringstream err;
  ASSERT_TRUE(guided_start(env, input, err, kDate, {}).has_value()) << err.str();
  const std::string shown = err.str();
  for (const std::string& line :
       {"vorn-decrypt: mis\\u{1b}[2Jsing\\u{7}: " +
            IoError::of_kind(IoErrorKind::NotFound).message() + "\n",
        std::string("vorn-decrypt: destination already exists: tak\\u{202e}en\n")}) {
    EXPECT_NE(shown.find(line), std::string::npos) << line << "in:\n" << shown;
  }
  // The whole output is searched, prompts included, so a raw control is found wherever it was
  // printed and not just in the two lines above.
  EXPECT_EQ(shown.find('\x1b'), std::string::npos);
  EXPECT_EQ(shown.find('\x07'), std::string::npos);
  EXPECT_EQ(shown.find("\xE2\x80\xAE"), std::string::npos);
}

TEST(GuidedStart, TheProposedFolderIsOneThatDoesNotExist) {
  {
    FakeFiles env({"vorn-export-2026-12-17", "vorn-export-2026-12-17-2"});
    // The plain name is tried first and then the suffixes from 2 on. The plain one and -2 exist,
    // so -3 is the first free.
    EXPECT_EQ(proposed_destination(env, kCwd, kDate), in_cwd("vorn-export-2026-12-17-3"));
  }
  std::set<std::string> all = {"vault", "vault/vault.meta=", "vorn-export-2026-12-17"};
  // Takes the suffixes 2 to 99. With the plain name taken as well, the search gives up and returns
  // an empty string.
  for (int n = 2; n < 100; ++n) all.insert("vorn-export-2026-12-17-" + std::to_string(n));
  FakeFiles env(all);
  EXPECT_EQ(proposed_destination(env, kCwd, kDate), "");
  // With nothing to propose, an empty answer is refused like any other.
  TypedAnswers input({"vault", "", "out", "", ""});
  std::ostringstream err;
  const auto args = guided_start(env, input, err, kDate, {});
  ASSERT_TRUE(args.has_value()) << err.str();
  EXPECT_EQ(*args, (std::vector<std::string>{in_cwd("vault"), in_cwd("out")}));
  EXPECT_NE(
      err.str().find("Destination folder (new): vorn-decrypt: a destination folder is needed\n"),
      std::string::npos)
      << err.str();
}

// Outer blanks go first, then one pair of matching quotes, then the blanks inside it. The order
// matters for "'/home/me/My Vault' ": the closing quote is only the last character once the
// trailing space is gone.
TEST(TrimAnswer, Table) {
  struct Case {
    std::string typed, kept;
  };
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {"vault", "vault"},
      {" \t vault \r", "vault"},
      {"\"C:\\My Vault\"", "C:\\My Vault"},
      {"'/home/me/My Vault' ", "/home/me/My Vault"},
      {"\" spaced \"", "spaced"},
      {"\"\"", ""},
      {"\"", "\""},                    // a lone quote is no pair
      {"\"mixed'", "\"mixed'"},        // nor are two different ones
      {"\"\"twice\"\"", "\"twice\""},  // one pair only
      {"it's", "it's"},
  };
  for (const Case& c : cases) EXPECT_EQ(trim_answer(c.typed), c.kept) << c.typed;
}

// A leading ~ stands for the home folder only when it is unquoted and either alone or followed by
// a separator. Quotes also switch off backslash escapes, so a quoted path is kept as it stands.
TEST(PathAnswer, ReadsAPathAsAShellWould) {
  struct Case {
    std::string typed, path;
  };
#ifdef _WIN32
  const std::string home = "C:\\Users\\me";
  // A backslash is a separator and not an escape in this table, so it stays in the path, and ~ may
  // be followed by either separator.
  const Case cases[] = {
      {"~", home},
      {"~\\Vault", home + "\\Vault"},
      {"~/Vault", home + "/Vault"},
      {"C:\\My Vault\\x", "C:\\My Vault\\x"},  // backslashes separate here
      {"\"C:\\My Vault\"", "C:\\My Vault"},
      {"\"~\\Vault\"", "~\\Vault"},
      {"~me\\Vault", "~me\\Vault"},
  };
#else
  const std::string home = "/home/me";
  const Case cases[] = {
      {"~", home},
      {" ~/Vault ", home + "/Vault"},
      {"~/My\\ Vault", home + "/My Vault"},
      {"My\\ Vault", "My Vault"},
      {"/media/usb/Vault\\ \\(2\\)", "/media/usb/Vault (2)"},
      {"a\\\\b", "a\\b"},              // an escaped backslash is one backslash
      {"trailing\\", "trailing\\"},    // a lone one at the end stays
      {"'My\\ Vault'", "My\\ Vault"},  // quoted: taken as it stands
      {"\"~/Vault\"", "~/Vault"},
      {"~me/Vault", "~me/Vault"},  // another user's home is not looked up
      {"/abs/~/x", "/abs/~/x"},
  };
#endif
  for (const Case& c : cases) EXPECT_EQ(path_answer(c.typed, home), c.path) << c.typed;
  EXPECT_EQ(path_answer("~/Vault", ""), "~/Vault");  // no home known: nothing to expand
}

TEST(GuidedStart, ProposesTheNewFolderInDocumentsElseHomeNeverInACloudFolder) {
  const std::string documents = in_cwd("Documents");
  const std::string home = in_cwd("home");
  const std::string synced = in_cwd("Dropbox");
  struct Case {
    std::string name;
    UserFolders folders;
    std::string dir;
  };
  // Documents is preferred, then home, then the current folder. In the third case the documents
  // folder lies under Dropbox, so the proposal moves to home although documents is known.
  const Case cases[] = {
      {"documents", {home, documents}, documents},
      {"home when no documents", {home, ""}, home},
      {"home when documents sync to the cloud", {home, synced}, home},
      {"the current folder when nothing is known", {"", ""}, kCwd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Neither Documents nor home is in this file system, so the choice between them must not
    // depend on their existing.
    FakeFiles env({"vault", "vault/vault.meta="});
    TypedAnswers input({"vault", "", "", ""});
    std::ostringstream err;
    const auto args = guided_start(env, input, err, kDate, c.folders);
    ASSERT_TRUE(args.has_value()) << err.str();
    // The destination is the last argument, and the empty second answer has accepted the proposal.
    EXPECT_EQ(args->back(), path::join(c.dir, "vorn-export-2026-12-17"));
  }
}

// The time is rounded down to its day in UTC, whatever the local zone: 23:59 still belongs to the
// 17th, and one second before midnight to the 16th. The last case crosses a leap day.
TEST(UtcDate, DaysStartAtMidnightUtc) {
  using namespace std::chrono;
  EXPECT_EQ(utc_date(system_clock::time_point{}), "1970-01-01");
  EXPECT_EQ(utc_date(sys_days{2026y / 12 / 17} + 23h + 59min), "2026-12-17");
  EXPECT_EQ(utc_date(sys_days{2026y / 12 / 17} - 1s), "2026-12-16");
  EXPECT_EQ(utc_date(sys_days{2028y / 3 / 1} - 1s), "2028-02-29");
}

}  // namespace
}  // namespace vorn
