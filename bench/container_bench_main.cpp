// SPDX-License-Identifier: Apache-2.0
// Backup container: the time to verify and to extract one container, and the process's peak
// memory, which must not grow with the container's size.
//
//   container_bench CONTAINER SCRATCH_DIR [REPEAT]
//
// Each round checks CONTAINER's header and member table, extracts it into a fresh directory
// below SCRATCH_DIR while hashing every member (the program's one pass) and removes that
// directory again. Prints wall and CPU seconds per round and phase, then the
// peak resident set size of the whole process.

#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "format/backup_container.h"
#include "platform/path.h"

namespace {

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Clock {
  std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
  double cpu = cpu_seconds();
  void print(const char* what) const {
    const double wall_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
    std::printf("  %-14s wall %7.3f s  cpu %7.3f s\n", what, wall_s, cpu_seconds() - cpu);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: container_bench CONTAINER SCRATCH_DIR [REPEAT]\n");
    return 2;
  }
  const std::string container = argv[1];
  const std::string scratch = argv[2];
  const int repeat = argc > 3 ? std::atoi(argv[3]) : 1;
  vorn::Env& env = vorn::Env::system();
  for (int round = 1; round <= repeat; ++round) {
    std::printf("round %d\n", round);
    const Clock both;
    const Clock verify;
    auto opened =
        vorn::open_backup_container(env, container, vorn::no_progress(), vorn::never_cancelled(),
                                    vorn::ContainerCheck::TableOnly);
    if (!opened) {
      std::fprintf(stderr, "open failed: kind %d\n", static_cast<int>(opened.error().kind));
      return 1;
    }
    verify.print("table");
    std::string target = vorn::path::join(scratch, "container-bench-XXXXXX");
    if (::mkdtemp(target.data()) == nullptr) return 1;
    const Clock extract;
    auto extracted = vorn::extract_backup_container(env, *opened, target, vorn::never_cancelled());
    if (!extracted) {
      std::fprintf(stderr, "extract failed: kind %d\n", static_cast<int>(extracted.error().kind));
      return 1;
    }
    extract.print("verify+extract");
    both.print("both");
    (void)env.remove_tree(target);
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("peak RSS %.1f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}
