// SPDX-License-Identifier: Apache-2.0
#include <chrono>
#include <expected>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "decrypt/console.h"
#include "decrypt/guided_start.h"
#include "decrypt/run.h"
#include "decrypt/system_run_steps.h"
#include "platform/answer_input.h"
#include "platform/console_owner.h"
#include "platform/crypto.h"
#include "platform/env.h"
#include "platform/process_arguments.h"
#include "platform/process_hardening.h"
#include "platform/signals.h"
#include "platform/stack_wipe.h"
#include "platform/terminal.h"

int main(int argc, char** argv) {
  // Before any secret exists: a crash must never write the credential, keys or plaintext to a
  // core file. Where the system refuses, the run goes on.
  (void)vorn::harden_process();
  // A reader of standard output or error that went away makes the write fail, not the
  // process die before it cleans up; the lines are lost, the export's status stands.
  vorn::ignore_broken_pipe();
  vorn::prepare_standard_streams();
  std::vector<std::string> args = vorn::program_arguments(argc, argv);
  // The crypto library reads a file as it starts and ends the process when it cannot: it
  // starts while descriptors are free, before the Env holds back its reserve for clean-up.
  vorn::crypto_init();
  vorn::Env& env = vorn::Env::system();
  // On a Windows console this switches on the escape sequences the progress line uses, where
  // the console has them.
  const vorn::StderrTerminal terminal = vorn::prepare_stderr_terminal();
  vorn::Console console{std::cout, std::cerr, terminal.kind != vorn::StderrKind::NotATerminal,
                        vorn::line_redraw_for(terminal)};
  const bool people_at_the_terminal = env.stdin_is_terminal() && console.err_is_terminal;
  // A window that closes with the program (a double-click on Windows) waits until read.
  const bool wait_before_closing = people_at_the_terminal && vorn::owns_console();

  // No arguments from a person at a terminal: ask for them (a pipe still gets the usage). A
  // program alone on its console with one path is a vault dropped onto the .exe: that path
  // is the first answer.
  std::optional<vorn::ExitStatus> ended_early;
  vorn::RunOrigin origin = vorn::RunOrigin::CommandLine;
  const bool dropped = args.size() == 1 && wait_before_closing && !args[0].starts_with('-');
  if ((args.empty() || dropped) && people_at_the_terminal) {
    // The run catches an allocation failure itself (and removes what it made); the questions
    // before it have made nothing.
    try {
      std::expected<std::vector<std::string>, vorn::ExitStatus> guided = vorn::guided_start(
          env, vorn::AnswerInput::system(), std::cerr,
          vorn::utc_date(std::chrono::system_clock::now()), vorn::user_folders(env),
          dropped ? std::optional<std::string>(args[0]) : std::nullopt);
      if (guided) {
        args = std::move(*guided);
        origin = vorn::RunOrigin::Dialogue;
      } else {
        ended_early = guided.error();
      }
    } catch (const std::bad_alloc&) {
      std::cerr << "vorn-decrypt: out of memory\n";
      ended_early = vorn::ExitStatus::Failure;
    }
  }
  vorn::SystemRunSteps steps;
  const vorn::ExitStatus status =
      ended_early ? *ended_early : vorn::run(args, env, console, steps, origin);
  // The run's frames are gone but not their bytes: a compiler may have spilled plaintext or
  // keys to the stack in code we do not control. Nothing of the run may outlive it.
  vorn::wipe_stack_below(vorn::kRunStackWipeBytes);
  std::cout.flush();
  std::cerr.flush();
  if (wait_before_closing && !vorn::signal_cancel_token().cancelled()) {
    vorn::wait_for_enter(vorn::AnswerInput::system(), std::cerr);
  }
  vorn::restore_stderr_terminal();
  // Interrupted: the run has cleaned up; now end by the signal itself, as a shell expects.
  vorn::reraise_cancel_signal();
  return static_cast<int>(status);
}
