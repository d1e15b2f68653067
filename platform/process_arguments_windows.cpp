// SPDX-License-Identifier: Apache-2.0
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>

#include "platform/process_arguments.h"
#include "platform/windows/wide_text.h"

namespace vorn {

// Reads the process's own UTF-16 command line, so argc and argv go unused, and switches the output
// streams to pass bytes through.
std::vector<std::string> program_arguments(int /*argc*/, char** /*argv*/) {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return args;
  for (int i = 1; i < count; ++i) args.push_back(windows::from_wide(wide[i]));
  // The array and its strings are one allocation, so a single call frees both once they are
  // converted.
  LocalFree(wide);
  return args;
}

void prepare_standard_streams() {
  // Flushing first writes out text buffered under the old mode before the mode changes.
  std::fflush(stdout);
  std::fflush(stderr);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  SetConsoleOutputCP(CP_UTF8);
}

}  // namespace vorn
