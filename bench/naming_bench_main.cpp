// SPDX-License-Identifier: Apache-2.0
// Time and peak memory of the naming steps on hostile notes, one child process per case so
// that each peak is its own:
//   naming_bench folders N   a note whose "folder:" is "a/a/a/..." of N components (the
//                            levels that fit the path limit are settled)
//   naming_bench names N     N notes titled "Untitled" settled in one folder
// Prints "CLASS N SECONDS USER_SECONDS PEAK_KIB RESULT". Times only: nothing here asserts a time.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "format/atomic_write.h"
#include "format/notes/note_placement.h"

namespace {

int run_case(std::string_view kind, long n) {
  if (kind == "folders") {
    std::string text = "---\nfolder: a";
    for (long i = 1; i < n; ++i) text += "/a";
    text += "\n---\n";
    const vorn::NoteHeader header = vorn::read_note_header(text);
    // The levels that fit the path limit below a short root are settled; the rest are not.
    vorn::UsedNames used;
    const auto settled =
        vorn::settle_folder_path(used, header.folder_components, 64, 1 + vorn::kTempNameMaxBytes);
    if (!settled) return 2;
    vorn::FolderSet folders;
    vorn::add_folder_with_ancestors(folders, settled->path);
    return folders.size() + 1 == settled->levels.size() ? 0 : 2;
  }
  if (kind == "names") {
    vorn::UsedNames used;
    for (long i = 0; i < n; ++i) {
      if (!used.settle("", "Untitled.md")) return 3;
    }
    return 0;
  }
  return 4;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: naming_bench folders|names N\n");
    return 2;
  }
  const std::string_view kind = argv[1];
  const long n = std::strtol(argv[2], nullptr, 10);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) _exit(run_case(kind, n));
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) return 1;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  const double user = static_cast<double>(usage.ru_utime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec) / 1e6;
  std::printf("%s %ld %.3f %.3f %ld %s\n", argv[1], n, seconds, user, usage.ru_maxrss,
              code == 0 ? "ok" : (code == 3 ? "failed" : "error"));
  return 0;
}
