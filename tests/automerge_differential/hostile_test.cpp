// SPDX-License-Identifier: Apache-2.0
// Hostile documents written by tools/automerge-corpus/hostile.mjs (manifest.tsv: name, class,
// size, bytes): each is loaded in a child process, which must end on its own, loaded or
// refused as too large, with a peak resident size under 64 MiB. Times are not asserted here
// (bench/hostile_bench.sh reports them); a hang shows as the test's timeout.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "automerge/document.h"

namespace vorn::automerge {
namespace {

constexpr long kPeakLimitKib = 64 * 1024;

struct Outcome {
  int exit_code = -1;  // 0 loaded, 1 refused as too large, 2 refused otherwise
  long peak_kib = 0;
};

Outcome load_in_child(const std::string& path) {
  const pid_t child = fork();
  if (child == 0) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    const auto doc =
        load(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    if (doc) {
      const auto value = doc->root_value("text");
      if (value && value->kind == ValueKind::Object) (void)doc->text(value->id);
      _exit(0);
    }
    _exit(doc.error().kind == AutomergeErrorKind::TooLarge ? 1 : 2);
  }
  Outcome out;
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) return out;
  out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  out.peak_kib = usage.ru_maxrss;
  return out;
}

TEST(AutomergeHostile, EveryDocumentEndsWithinItsMemory) {
  const std::string dir = VORN_AUTOMERGE_HOSTILE_DIR;
  std::ifstream manifest(dir + "/manifest.tsv");
  ASSERT_TRUE(manifest) << "no manifest in " << dir;
  std::string line;
  int documents = 0;
  while (std::getline(manifest, line)) {
    std::istringstream fields(line);
    std::string name, kind;
    long n = 0;
    fields >> name >> kind >> n;
    const Outcome outcome = load_in_child(dir + "/" + name + ".automerge");
    EXPECT_TRUE(outcome.exit_code == 0 || outcome.exit_code == 1)
        << name << ": exit " << outcome.exit_code;
    EXPECT_LT(outcome.peak_kib, kPeakLimitKib) << name;
    // Documents that describe millions of operations in a few hundred bytes are refused.
    if (kind == "ops" || kind == "inflate") {
      EXPECT_EQ(outcome.exit_code, 1) << name;
    }
    ++documents;
  }
  EXPECT_GT(documents, 0);
}

}  // namespace
}  // namespace vorn::automerge
