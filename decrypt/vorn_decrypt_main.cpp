#include <iostream>
#include <string>
#include <vector>

#include "decrypt/console.h"
#include "decrypt/run.h"
#include "platform/env.h"

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  vorn::Console console{std::cout, std::cerr};
  const vorn::ExitStatus status = vorn::run(args, vorn::Env::posix(), console,
                                            vorn::default_stages());
  std::cout.flush();
  std::cerr.flush();
  return static_cast<int>(status);
}
