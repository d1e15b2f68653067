// Argon2id timings, run by bench/argon2_bench.sh.
//
//   argon2_bench derive MEMORY_KIB PASSES LANES [REPEAT]
//     the same derivation with the lanes in parallel and on one thread
//   argon2_bench unlock VAULT_DIR PASSWORD [REPEAT]
//     the library unlock (read and parse vault.meta, open_password_wrap, open_vault_keys)
//     against the bare Argon2id derivation with the vault's parameters
//
// Each figure is the median of REPEAT runs (default 3), wall time and process CPU time, in
// milliseconds; the two sides of a comparison run alternately.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <utility>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypto.h"
#include "platform/env.h"
#include "protocol/kdf.h"
#include "protocol/key_wraps.h"
#include "protocol/vault_meta.h"

namespace {

struct Timing {
  double wall_ms;  // median wall time
  double cpu_ms;   // median process CPU time (all threads)
};

// Runs `a` and `b` alternately `repeat` times each, so that a change in machine load
// affects both alike, and returns the median times of each.
std::pair<Timing, Timing> compare(int repeat, const std::function<void()>& a, const std::function<void()>& b) {
  std::vector<double> wall[2], cpu[2];
  const std::function<void()>* runs[2] = {&a, &b};
  for (int i = 0; i < repeat; ++i) {
    for (int which = 0; which < 2; ++which) {
      const auto start = std::chrono::steady_clock::now();
      const std::clock_t cpu_start = std::clock();
      (*runs[which])();
      cpu[which].push_back(1000.0 * static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC);
      wall[which].push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
  }
  auto median = [](std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  return {Timing{median(wall[0]), median(cpu[0])}, Timing{median(wall[1]), median(cpu[1])}};
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "argon2_bench: %s\n", what);
  std::exit(1);
}

std::uint32_t number(const char* text) { return static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10)); }

int derive(std::uint32_t memory_kib, std::uint32_t passes, std::uint32_t lanes, int repeat) {
  const std::string_view password = "correct horse battery staple";
  const std::vector<std::uint8_t> salt(16, 0x5a);
  const std::span<const std::uint8_t> pw(reinterpret_cast<const std::uint8_t*>(password.data()), password.size());
  vorn::SecretBuffer parallel_key, single_key;
  const auto [single, parallel] = compare(
      repeat,
      [&] {
        auto key = vorn::argon2id(pw, salt, {memory_kib, passes, lanes}, 32, vorn::Argon2Threads::Single);
        if (!key) fail("derivation failed");
        single_key = std::move(*key);
      },
      [&] {
        auto key = vorn::argon2id(pw, salt, {memory_kib, passes, lanes}, 32, vorn::Argon2Threads::Auto);
        if (!key) fail("derivation failed");
        parallel_key = std::move(*key);
      });
  if (!vorn::constant_time_equal(parallel_key.span(), single_key.span())) fail("parallel and single differ");
  std::printf("derive %u KiB, %u passes, %u lanes: single-threaded %.0f ms wall (%.0f ms CPU), parallel %.0f ms "
              "wall (%.0f ms CPU, %u threads): speed-up %.2fx\n",
              memory_kib, passes, lanes, single.wall_ms, single.cpu_ms, parallel.wall_ms, parallel.cpu_ms,
              vorn::argon2_thread_count(lanes), single.wall_ms / parallel.wall_ms);
  return 0;
}

int unlock(const std::string& vault_dir, std::string_view password, int repeat) {
  const std::span<const std::uint8_t> pw(reinterpret_cast<const std::uint8_t*>(password.data()), password.size());
  vorn::Env& env = vorn::Env::posix();
  const std::string meta_path = vault_dir + "/vault.meta";
  auto first = env.read_file(meta_path);
  if (!first) fail("cannot read vault.meta");
  const auto meta = vorn::parse_vault_meta(*first);
  if (!meta) fail("vault.meta does not parse");

  const auto salt = vorn::argon2_salt(vorn::password_salt_label(meta->scheme), meta->vault_id, meta->password_salt);
  const auto [bare, library] = compare(
      repeat,
      [&] {
        if (!vorn::derive_credential_key(pw, salt, meta->argon2)) fail("derivation failed");
      },
      [&] {
    auto bytes = env.read_file(meta_path);
    if (!bytes) fail("cannot read vault.meta");
    const auto parsed = vorn::parse_vault_meta(*bytes);
    if (!parsed) fail("vault.meta does not parse");
    const auto root_key = vorn::open_password_wrap(*parsed, pw);
    if (!root_key) fail("the password does not open the vault");
    if (!vorn::open_vault_keys(root_key->span(), *parsed)) fail("the vault keys do not open");
      });
  std::printf("unlock %u KiB, %u passes, %u lanes: bare Argon2id %.0f ms wall (%.0f ms CPU), library unlock "
              "%.0f ms wall (%.0f ms CPU): ratio %.3f wall, %.3f CPU\n",
              meta->argon2.memory_kib, meta->argon2.passes, unsigned{meta->argon2.lanes}, bare.wall_ms, bare.cpu_ms,
              library.wall_ms, library.cpu_ms, library.wall_ms / bare.wall_ms, library.cpu_ms / bare.cpu_ms);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 4 && args[0] == "derive") {
    return derive(number(argv[2]), number(argv[3]), number(argv[4]), args.size() > 4 ? std::atoi(argv[5]) : 3);
  }
  if (args.size() >= 3 && args[0] == "unlock") {
    return unlock(args[1], args[2], args.size() > 3 ? std::atoi(argv[4]) : 3);
  }
  std::fprintf(stderr,
               "usage: argon2_bench derive MEMORY_KIB PASSES LANES [REPEAT]\n"
               "       argon2_bench unlock VAULT_DIR PASSWORD [REPEAT]\n");
  return 2;
}
