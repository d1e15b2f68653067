#include <iostream>
#include <string>
#include <vector>

#include "decrypt/console.h"
#include "decrypt/run.h"
#include "platform/env.h"
#include "platform/process_hardening.h"

int main(int argc, char** argv) {
  // Before any secret exists: a crash must never write the credential, keys or plaintext to a
  // core file. Where the system refuses, the run goes on.
  (void)vorn::harden_process();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  vorn::Console console{std::cout, std::cerr};
  const vorn::ExitStatus status = vorn::run(args, vorn::Env::posix(), console,
                                            vorn::default_stages());
  std::cout.flush();
  std::cerr.flush();
  return static_cast<int>(status);
}
