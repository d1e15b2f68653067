// SPDX-License-Identifier: Apache-2.0
#pragma once
// The guided start: a program started with no arguments from a terminal (a double-click on
// Windows) asks for what the command line would have said, instead of printing the usage and
// ending. Its answers become the argument list `run` takes, so everything after the questions
// is the ordinary run.
//
// The questions go to standard error, one answer a line: the vault folder or backup file,
// the destination (a proposed new folder is taken with Enter), the credential kind (the
// password by default). The credential itself is then read by the run, as always. Nothing
// is created while the questions are asked, so Ctrl-C at any of them leaves nothing behind.

#include <chrono>
#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "decrypt/run.h"
#include "platform/answer_input.h"
#include "platform/env.h"
#include "platform/user_folders.h"

namespace vorn {

// How many answers a question takes before the program gives up with status 2.
inline constexpr int kGuidedTries = 3;

// The arguments for `run`, or the status to end with (Usage: no acceptable answer, or input
// ended). `date` is today's, as "YYYY-MM-DD", for the proposed destination's name, which is
// proposed in the person's Documents folder, else home, else the current directory.
// `dropped`: the one argument of a program that owns its console (a vault dropped onto the
// .exe), taken as the first answer when it passes that question's check.
std::expected<std::vector<std::string>, ExitStatus> guided_start(
    Env& env, AnswerInput& input, std::ostream& err, std::string_view date,
    const UserFolders& folders, const std::optional<std::string>& dropped = std::nullopt);

// An answer with surrounding white space and one pair of matching quotes removed: a path
// dragged onto a console comes quoted ("C:\My Vault" on Windows, 'My Vault' in many POSIX
// terminals), and a pasted one often with spaces around it.
std::string trim_answer(std::string_view answer);

// The answer without the white space around it.
std::string_view trim_answer_spaces(std::string_view answer);

// A path typed, pasted or dropped, as a shell would read it: trimmed and unquoted as
// trim_answer does; outside quotes, backslash escapes undone ("My\ Vault") where the
// backslash is no separator, and a leading "~" as home (when home is known).
std::string path_answer(std::string_view typed, const std::string& home);

// A new folder for the export: "vorn-export-<date>" in `dir`, or with "-2", "-3", ... when
// that exists; empty when every one up to "-99" exists.
std::string proposed_destination(Env& env, const std::string& dir, std::string_view date);

// "YYYY-MM-DD" of a time, in UTC.
std::string utc_date(std::chrono::system_clock::time_point time);

// A program alone on its console (Windows, started by a double-click) would take its window
// with it when it ends: this asks for Enter first, so the last lines can be read.
void wait_for_enter(AnswerInput& input, std::ostream& err);

}  // namespace vorn
