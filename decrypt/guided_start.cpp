#include "decrypt/guided_start.h"

#include <cstdio>

#include "decrypt/cloud_sync.h"
#include "format/export_types.h"
#include "platform/display_text.h"
#include "platform/path.h"

namespace vorn {
namespace {

constexpr std::string_view kPrefix = "vorn-decrypt: ";

// A question's outcome: the accepted value, or the end of the dialogue.
template <typename T>
using Answer = std::expected<T, ExitStatus>;

// Checks one trimmed answer: the value to keep, or the refusal to show.
template <typename T>
using Check = std::expected<T, std::string>;

// Asks up to kGuidedTries times until `check` accepts an answer.
template <typename T, typename CheckFn>
Answer<T> ask(AnswerInput& input, std::ostream& err, std::string_view question, CheckFn check) {
  for (int attempt = 0; attempt < kGuidedTries; ++attempt) {
    err << question << std::flush;
    IoResult<std::string> line = input.read_line();
    if (!line && line.error().kind != IoErrorKind::FileTooLarge) {
      // Input ended (Ctrl-D, Ctrl+Z) or the read was cut short: nothing was done.
      err << '\n' << kPrefix << "no answer; nothing was done\n";
      return std::unexpected(ExitStatus::Usage);
    }
    Check<T> checked = line ? check(trim_answer(*line))
                            : Check<T>(std::unexpected(
                                  "the answer is longer than " +
                                  std::to_string(kMaxAnswerBytes) + " bytes"));
    if (checked) return std::move(*checked);
    err << kPrefix << checked.error() << '\n';
  }
  err << kPrefix << "no acceptable answer; nothing was done\n";
  return std::unexpected(ExitStatus::Usage);
}

// The path as an argument: absolute when the current directory is known, so that no answer
// can pass for an option ("-h", "--yes").
std::string as_argument(Env& env, const std::string& path) {
  std::string argument = absolute_out_dir(env, path);
  if (argument.starts_with('-')) argument = path::join(".", argument);
  return argument;
}

Check<std::string> check_text(const std::string& answer) {
  if (path::display(answer) != answer) {
    return std::unexpected(std::string("that is not valid UTF-8 text"));
  }
  return answer;
}

Check<std::string> check_vault(Env& env, const std::string& answer) {
  if (answer.empty()) {
    return std::unexpected(std::string("a vault folder or a .vorn-backup file is needed"));
  }
  Check<std::string> text = check_text(answer);
  if (!text) return text;
  if (IoResult<FileInfo> info = env.stat(answer); !info) {
    return std::unexpected(display_text(answer) + ": " + info.error().message());
  }
  return as_argument(env, answer);
}

Check<std::string> check_destination(Env& env, const std::string& answer,
                                     const std::string& proposed) {
  const std::string chosen = answer.empty() ? proposed : answer;
  if (chosen.empty()) return std::unexpected(std::string("a destination folder is needed"));
  Check<std::string> text = check_text(chosen);
  if (!text) return text;
  const std::string argument = as_argument(env, chosen);
  // The rule of the command line: a new folder, with a name of its own.
  if (std::expected<std::string, ExportErrorKind> settled =
          settle_destination(env, absolute_out_dir(env, argument));
      !settled) {
    return std::unexpected(std::string(export_error_text(ExportError::of(settled.error()))) +
                           ": " + display_text(chosen));
  }
  // The command line would stop here and ask for --yes, which nobody can add to a dialogue:
  // a folder that syncs to the cloud is refused like a taken one, and another is asked for.
  if (std::optional<std::string> folder = cloud_sync_folder(absolute_out_dir(env, argument))) {
    return std::unexpected(display_text(chosen) + " is under " + *folder +
                           ", which syncs to the cloud: your notes would be uploaded as "
                           "plaintext; choose a folder outside it");
  }
  return argument;
}

// The switch for the chosen credential; empty for the password.
Check<std::string> check_kind(const std::string& answer) {
  if (answer.empty() || answer == "1") return std::string();
  if (answer == "2") return std::string("--recovery");
  if (answer == "3") return std::string("--identity");
  return std::unexpected(std::string("answer 1, 2 or 3"));
}

}  // namespace

std::string trim_answer(std::string_view answer) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const auto trim = [&](std::string_view text) {
    const std::size_t first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return std::string_view();
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
  };
  std::string_view text = trim(answer);
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
      text.back() == text.front()) {
    text = trim(text.substr(1, text.size() - 2));
  }
  return std::string(text);
}

std::string proposed_destination(Env& env, const std::string& dir, std::string_view date) {
  const std::string base = "vorn-export-" + std::string(date);
  for (int n = 1; n < 100; ++n) {
    const std::string name = n == 1 ? base : base + "-" + std::to_string(n);
    const std::string candidate = dir.empty() ? name : path::join(dir, name);
    if (!env.lstat(candidate)) return candidate;
  }
  return {};
}

std::string utc_date(std::chrono::system_clock::time_point time) {
  const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(time)};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
  return text;
}

std::expected<std::vector<std::string>, ExitStatus> guided_start(Env& env, AnswerInput& input,
                                                                 std::ostream& err,
                                                                 std::string_view date) {
  err << kPrefix << "no arguments: answer a few questions to export a vault (Ctrl-C stops).\n";
  Answer<std::string> vault =
      ask<std::string>(input, err, "Vault folder or .vorn-backup file: ",
                       [&](const std::string& answer) { return check_vault(env, answer); });
  if (!vault) return std::unexpected(vault.error());

  IoResult<std::string> cwd = env.current_dir();
  const std::string proposed = proposed_destination(env, cwd ? *cwd : std::string(), date);
  const std::string question =
      proposed.empty() ? std::string("Destination folder (new): ")
                       : "Destination folder (new) [" + display_text(proposed) + "]: ";
  Answer<std::string> destination = ask<std::string>(
      input, err, question,
      [&](const std::string& answer) { return check_destination(env, answer, proposed); });
  if (!destination) return std::unexpected(destination.error());

  Answer<std::string> kind = ask<std::string>(
      input, err, "Unlock with 1 master password, 2 recovery phrase, 3 identity phrase [1]: ",
      check_kind);
  if (!kind) return std::unexpected(kind.error());

  std::vector<std::string> args;
  if (!kind->empty()) args.push_back(*kind);
  args.push_back(*vault);
  args.push_back(*destination);
  return args;
}

void wait_for_enter(AnswerInput& input, std::ostream& err) {
  err << "Press Enter to close this window." << std::flush;
  (void)input.read_line();
}

}  // namespace vorn
