#include <iostream>
#include <string>
#include <vector>

#include "decrypt/console.h"
#include "decrypt/run.h"
#include "decrypt/system_run_steps.h"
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
  const std::vector<std::string> args = vorn::program_arguments(argc, argv);
  vorn::Console console{std::cout, std::cerr, vorn::stderr_is_terminal()};
  vorn::SystemRunSteps steps;
  const vorn::ExitStatus status = vorn::run(args, vorn::Env::system(), console, steps);
  // The run's frames are gone but not their bytes: a compiler may have spilled plaintext or
  // keys to the stack in code we do not control. Nothing of the run may outlive it.
  vorn::wipe_stack_below(vorn::kRunStackWipeBytes);
  std::cout.flush();
  std::cerr.flush();
  // Interrupted: the run has cleaned up; now end by the signal itself, as a shell expects.
  vorn::reraise_cancel_signal();
  return static_cast<int>(status);
}
