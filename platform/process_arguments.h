// SPDX-License-Identifier: Apache-2.0
#pragma once
// The program's arguments and standard streams as the system gives them.

#include <string>
#include <vector>

namespace vorn {

// The arguments after the program name. POSIX: argv as it is. Windows: the UTF-16 command
// line (GetCommandLineW, split by CommandLineToArgvW) as UTF-8, where an unpaired surrogate
// comes out as bytes that are not UTF-8, so the argument checks refuse it as they refuse a
// non-UTF-8 argument on POSIX.
std::vector<std::string> program_arguments(int argc, char** argv);

// Makes standard output and error carry the program's bytes unchanged. POSIX: nothing to do.
// Windows: binary mode (no LF to CR LF), and UTF-8 as the console's output code page.
void prepare_standard_streams();

}  // namespace vorn
