// SPDX-License-Identifier: Apache-2.0
#include "decrypt/guided_start.h"

#include <cstdio>

#include <array>

#include "decrypt/cloud_sync.h"
#include "format/export_run.h"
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

// Asks up to kGuidedTries times until `check` accepts an answer. A `given` answer (a path
// dropped onto the program) is checked first, shown after the question as if typed; when it
// is refused, the question is asked as usual.
template <typename T, typename CheckFn>
Answer<T> ask(AnswerInput& input, std::ostream& err, std::string_view question, CheckFn check,
              const std::optional<std::string>& given = std::nullopt) {
  if (given) {
    err << question << display_text(*given) << '\n';
    Check<T> checked = check(*given);
    if (checked) return std::move(*checked);
    err << kPrefix << checked.error() << '\n';
  }
  for (int attempt = 0; attempt < kGuidedTries; ++attempt) {
    err << question << std::flush;
    IoResult<std::string> line = input.read_line();
    if (!line && line.error().kind != IoErrorKind::FileTooLarge) {
      // Input ended (Ctrl-D, Ctrl+Z) or the read was cut short: nothing was done.
      err << '\n' << kPrefix << "no answer; nothing was done\n";
      return std::unexpected(ExitStatus::Usage);
    }
    Check<T> checked = line ? check(*line)
                            : Check<T>(std::unexpected("the answer is longer than " +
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

// Whether the file starts as a backup container does ("VOB1"); the reason when it cannot be
// read.
Check<bool> starts_as_a_container(Env& env, const std::string& file) {
  IoResult<std::unique_ptr<ReadableFile>> opened = env.open_sequential(file);
  if (!opened) return std::unexpected(display_text(file) + ": " + opened.error().message());
  std::array<std::uint8_t, 4> magic{};
  std::size_t have = 0;
  while (have < magic.size()) {
    IoResult<std::size_t> got = (*opened)->read(std::span(magic).subspan(have));
    if (!got) return std::unexpected(display_text(file) + ": " + got.error().message());
    if (*got == 0) break;
    have += *got;
  }
  return have == magic.size() && magic == std::array<std::uint8_t, 4>{'V', 'O', 'B', '1'};
}

// The answer must name what an export can open: a folder holding vault.meta, or a file that
// starts as a backup container. Checked now, not after every question and the password.
Check<std::string> check_vault(Env& env, const std::string& typed, const std::string& home) {
  const std::string answer = path_answer(typed, home);
  if (answer.empty()) {
    return std::unexpected(std::string("a vault folder or a .vorn-backup file is needed"));
  }
  Check<std::string> text = check_text(answer);
  if (!text) return text;
  IoResult<FileInfo> info = env.stat(answer);
  if (!info) return std::unexpected(display_text(answer) + ": " + info.error().message());
  if (info->type == FileType::Directory) {
    const std::string meta = path::join(answer, "vault.meta");
    if (IoResult<FileInfo> found = env.stat(meta); !found) {
      if (found.error().kind == IoErrorKind::NotFound) {
        return std::unexpected(display_text(answer) +
                               " is not a Vorn vault folder: it holds no vault.meta");
      }
      return std::unexpected(display_text(meta) + ": " + found.error().message());
    }
  } else if (info->type == FileType::Regular) {
    Check<bool> container = starts_as_a_container(env, answer);
    if (!container) return std::unexpected(container.error());
    if (!*container) return std::unexpected(display_text(answer) + " is not a .vorn-backup file");
  } else {
    return std::unexpected(display_text(answer) +
                           " is neither a vault folder nor a .vorn-backup file");
  }
  return as_argument(env, answer);
}

Check<std::string> check_destination(Env& env, const std::string& typed,
                                     const std::string& proposed, const std::string& vault,
                                     const std::string& home) {
  const std::string answer = path_answer(typed, home);
  const std::string chosen = answer.empty() ? proposed : answer;
  if (chosen.empty()) return std::unexpected(std::string("a destination folder is needed"));
  Check<std::string> text = check_text(chosen);
  if (!text) return text;
  const std::string argument = as_argument(env, chosen);
  // The rule of the command line: a new folder, with a name of its own.
  if (std::expected<std::string, ExportErrorKind> settled =
          settle_destination(env, absolute_out_dir(env, argument));
      !settled) {
    return std::unexpected(std::string(export_error_text(ExportError::of(settled.error()))) + ": " +
                           display_text(chosen));
  }
  // The command line would refuse it only after the password: refused here, and asked again.
  if (lies_inside_a_root(env, absolute_out_dir(env, argument), std::span(&vault, 1))) {
    return std::unexpected(
        std::string(export_error_text(ExportError::of(ExportErrorKind::DestinationNotAllowed))) +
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
Check<std::string> check_kind(const std::string& typed) {
  const std::string answer = trim_answer(typed);
  if (answer.empty() || answer == "1") return std::string();
  if (answer == "2") return std::string("--recovery");
  if (answer == "3") return std::string("--identity");
  return std::unexpected(std::string("answer 1, 2 or 3"));
}

// Whether snapshots go along: the switch, or empty (the default, no).
Check<std::string> check_history(const std::string& typed) {
  std::string answer = trim_answer(typed);
  for (char& c : answer) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if (answer.empty() || answer == "n" || answer == "no") return std::string();
  if (answer == "y" || answer == "yes") return std::string("--history");
  return std::unexpected(std::string("answer y or n"));
}

// Where the proposed folder goes: Documents, else home, else the current directory; never
// one that syncs to the cloud, and never the program's own folder unless it is the current
// one.
std::string proposal_folder(Env& env, const UserFolders& folders) {
  for (const std::string& folder : {folders.documents, folders.home}) {
    if (!folder.empty() && !cloud_sync_folder(folder)) return folder;
  }
  IoResult<std::string> cwd = env.current_dir();
  return cwd ? *cwd : std::string();
}

}  // namespace

std::string_view trim_answer_spaces(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return std::string_view();
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::string trim_answer(std::string_view answer) {
  const auto trim = trim_answer_spaces;
  std::string_view text = trim(answer);
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
      text.back() == text.front()) {
    text = trim(text.substr(1, text.size() - 2));
  }
  return std::string(text);
}

std::string path_answer(std::string_view typed, const std::string& home) {
  const std::string trimmed = trim_answer(typed);
  const std::string_view raw = trim_answer_spaces(typed);
  // Quoted text is taken as it stands, as a shell takes it.
  if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front()) {
    return trimmed;
  }
  std::string answer;
  if (path::backslash_separates()) {
    answer = trimmed;
  } else {
    // "My\ Vault", as a terminal writes a dropped or completed name: each escaped character
    // stands for itself; a lone backslash at the end stays.
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
      if (trimmed[i] == '\\' && i + 1 < trimmed.size()) ++i;
      answer += trimmed[i];
    }
  }
  const bool tilde = answer == "~" || answer.starts_with("~/") ||
                     (path::backslash_separates() && answer.starts_with("~\\"));
  if (tilde && !home.empty()) answer = home + answer.substr(1);
  return answer;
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

std::expected<std::vector<std::string>, ExitStatus> guided_start(
    Env& env, AnswerInput& input, std::ostream& err, std::string_view date,
    const UserFolders& folders, const std::optional<std::string>& dropped) {
  if (dropped) {
    err << kPrefix << "answer a few questions to export this vault (Ctrl-C stops).\n";
  } else {
    err << kPrefix << "no arguments: answer a few questions to export a vault (Ctrl-C stops).\n";
  }
  Answer<std::string> vault = ask<std::string>(
      input, err, "Vault folder or .vorn-backup file: ",
      [&](const std::string& answer) { return check_vault(env, answer, folders.home); }, dropped);
  if (!vault) return std::unexpected(vault.error());

  const std::string proposed = proposed_destination(env, proposal_folder(env, folders), date);
  const std::string question = proposed.empty()
                                   ? std::string("Destination folder (new): ")
                                   : "Destination folder (new) [" + display_text(proposed) + "]: ";
  Answer<std::string> destination =
      ask<std::string>(input, err, question, [&](const std::string& answer) {
        return check_destination(env, answer, proposed, *vault, folders.home);
      });
  if (!destination) return std::unexpected(destination.error());

  Answer<std::string> kind = ask<std::string>(
      input, err,
      "Unlock with 1 master password, 2 recovery phrase, 3 identity phrase [1]: ", check_kind);
  if (!kind) return std::unexpected(kind.error());

  Answer<std::string> history = ask<std::string>(
      input, err, "Also export snapshots (version history)? y/n [n]: ", check_history);
  if (!history) return std::unexpected(history.error());

  std::vector<std::string> args;
  if (!kind->empty()) args.push_back(*kind);
  if (!history->empty()) args.push_back(*history);
  args.push_back(*vault);
  args.push_back(*destination);
  return args;
}

void wait_for_enter(AnswerInput& input, std::ostream& err) {
  err << "Press Enter to close this window." << std::flush;
  (void)input.read_line();
}

}  // namespace vorn
