// SPDX-License-Identifier: Apache-2.0
// Argon2id timings, run by bench/argon2_bench.sh.
//
//   argon2_bench derive MEMORY_KIB PASSES LANES [REPEAT]
//     ours (the run-time choice of block function, min(lanes, cores) threads) against the
//     libraries: libargon2 with one thread per lane, libgcrypt with its job hooks on the
//     same threads, and libsodium, which computes one lane only: it runs the same memory
//     and passes on one lane, which is the same amount of work (a different tag).
//   argon2_bench derive-once MEMORY_KIB PASSES LANES [ours|libargon2|libgcrypt|libsodium]
//     one derivation (default: ours); prints its wall time in whole milliseconds
//   argon2_bench kernels MEMORY_KIB PASSES LANES [REPEAT]
//     ours with each block function this processor runs, and on one thread
//   argon2_bench unlock VAULT_DIR PASSWORD [REPEAT]
//     the library unlock (read and parse vault.meta, open_password_wrap, open_vault_keys)
//     against the bare Argon2id derivation with the vault's parameters
//   argon2_bench blake2b [REPEAT]
//     our BLAKE2b (H0, H') against libgcrypt's over 64 MiB, and what a derivation asks of it
//   argon2_bench bandwidth [MEBIBYTES] [REPEAT]
//     the machine's memory bandwidth: read, write and copy over a buffer, 1 and 2 threads
//
// Each figure is the median of REPEAT runs (default 5), wall time and process CPU time, in
// milliseconds; the contenders of one comparison run alternately, so a change in machine
// load affects them alike.

#include <argon2.h>
#include <gcrypt.h>
#ifdef VORN_BENCH_HAVE_SODIUM
#include <sodium.h>
#endif

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "argon2/argon2id.h"
#include "argon2/blake2b.h"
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

struct Contender {
  std::string name;
  std::function<void()> run;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Runs the contenders in turn, `repeat` rounds, and returns each one's median times.
std::vector<Timing> compare(int repeat, const std::vector<Contender>& contenders) {
  std::vector<std::vector<double>> wall(contenders.size()), cpu(contenders.size());
  for (int round = 0; round < repeat; ++round) {
    for (std::size_t which = 0; which < contenders.size(); ++which) {
      const auto start = std::chrono::steady_clock::now();
      const std::clock_t cpu_start = std::clock();
      contenders[which].run();
      cpu[which].push_back(1000.0 * static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC);
      wall[which].push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count());
    }
  }
  std::vector<Timing> out;
  for (std::size_t which = 0; which < contenders.size(); ++which)
    out.push_back({median(wall[which]), median(cpu[which])});
  return out;
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "argon2_bench: %s\n", what);
  std::exit(1);
}

std::uint32_t number(const char* text) {
  return static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10));
}

// libgcrypt computes Argon2 one segment per lane at a time: for each pass and slice it hands
// over one job per lane (dispatch) and then waits for all of them (wait_all). The jobs run
// on a fixed set of worker threads; the calling thread takes jobs too while it waits. This
// is how the program ran libgcrypt's Argon2id before it had its own.
class LaneJobs {
 public:
  explicit LaneJobs(unsigned workers) {
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
  }
  ~LaneJobs() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_ready_.notify_all();
    for (auto& thread : threads_) thread.join();
  }
  LaneJobs(const LaneJobs&) = delete;
  LaneJobs& operator=(const LaneJobs&) = delete;

  gcry_kdf_thread_ops_t ops() {
    return gcry_kdf_thread_ops_t{this, &LaneJobs::dispatch, &LaneJobs::wait_all};
  }

 private:
  struct Job {
    gcry_kdf_job_fn_t fn;
    void* priv;
  };

  static int dispatch(void* context, gcry_kdf_job_fn_t fn, void* priv) {
    auto* self = static_cast<LaneJobs*>(context);
    {
      std::lock_guard lock(self->mutex_);
      self->queue_.push_back(Job{fn, priv});
      ++self->unfinished_;
    }
    self->work_ready_.notify_one();
    return 0;
  }

  static int wait_all(void* context) {
    auto* self = static_cast<LaneJobs*>(context);
    std::unique_lock lock(self->mutex_);
    while (self->unfinished_ != 0) {
      if (!self->queue_.empty()) {
        self->run_one(lock);
      } else {
        self->all_done_.wait(lock);
      }
    }
    return 0;
  }

  void run_one(std::unique_lock<std::mutex>& lock) {
    const Job job = queue_.front();
    queue_.pop_front();
    lock.unlock();
    job.fn(job.priv);
    lock.lock();
    if (--unfinished_ == 0) all_done_.notify_all();
  }

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      run_one(lock);
    }
  }

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable all_done_;
  std::deque<Job> queue_;
  std::size_t unfinished_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

std::vector<std::uint8_t> libgcrypt_argon2id(std::string_view password,
                                             const std::vector<std::uint8_t>& salt,
                                             std::uint32_t memory_kib, std::uint32_t passes,
                                             std::uint32_t lanes) {
  vorn::crypto_init();
  const unsigned long params[4] = {32, passes, memory_kib, lanes};
  gcry_kdf_hd_t kdf = nullptr;
  if (gcry_kdf_open(&kdf, GCRY_KDF_ARGON2, GCRY_KDF_ARGON2ID, params, 4, password.data(),
                    password.size(), salt.data(), salt.size(), nullptr, 0, nullptr, 0) != 0) {
    fail("gcry_kdf_open failed");
  }
  const unsigned threads = vorn::argon2_thread_count(lanes);
  std::optional<LaneJobs> jobs;
  gcry_error_t err;
  if (threads > 1) {
    jobs.emplace(threads - 1);
    const gcry_kdf_thread_ops_t ops = jobs->ops();
    err = gcry_kdf_compute(kdf, &ops);
  } else {
    err = gcry_kdf_compute(kdf, nullptr);
  }
  std::vector<std::uint8_t> tag(32);
  if (err == 0) err = gcry_kdf_final(kdf, tag.size(), tag.data());
  gcry_kdf_close(kdf);
  if (err != 0) fail("libgcrypt's Argon2id failed");
  return tag;
}

std::vector<std::uint8_t> our_argon2id(std::string_view password,
                                       const std::vector<std::uint8_t>& salt,
                                       std::uint32_t memory_kib, std::uint32_t passes,
                                       std::uint32_t lanes,
                                       vorn::Argon2Kernel kernel = vorn::Argon2Kernel::Auto,
                                       unsigned threads = 0) {
  std::vector<std::uint8_t> tag(32);
  vorn::Argon2Options options;
  options.kernel = kernel;
  options.max_threads = threads;
  const std::span<const std::uint8_t> pw(reinterpret_cast<const std::uint8_t*>(password.data()),
                                         password.size());
  if (!vorn::argon2id({memory_kib, passes, lanes}, pw, salt, tag, options))
    fail("our Argon2id failed");
  return tag;
}

void libargon2_argon2id(std::string_view password, const std::vector<std::uint8_t>& salt,
                        std::uint32_t memory_kib, std::uint32_t passes, std::uint32_t lanes,
                        std::vector<std::uint8_t>& tag) {
  tag.assign(32, 0);
  if (argon2id_hash_raw(passes, memory_kib, lanes, password.data(), password.size(), salt.data(),
                        salt.size(), tag.data(), tag.size()) != ARGON2_OK) {
    fail("libargon2 failed");
  }
}

// The bare library derivations with these parameters, named as in the derive table. The
// tags are not compared here (derive does that).
std::vector<Contender> library_contenders(std::uint32_t memory_kib, std::uint32_t passes,
                                          std::uint32_t lanes) {
  static const std::vector<std::uint8_t> salt(16, 0x5a);
  static std::vector<std::uint8_t> tag;
  const unsigned threads = vorn::argon2_thread_count(lanes);
  std::vector<Contender> out = {
      {"libargon2 (" + std::to_string(lanes) + " thread(s))",
       [=] { libargon2_argon2id("bench password", salt, memory_kib, passes, lanes, tag); }},
      {"libgcrypt job hooks (" + std::to_string(threads) + " thread(s))",
       [=] { tag = libgcrypt_argon2id("bench password", salt, memory_kib, passes, lanes); }},
  };
#ifdef VORN_BENCH_HAVE_SODIUM
  if (sodium_init() < 0) fail("sodium_init failed");
  out.push_back({"libsodium, one lane (same memory and passes)", [=] {
                   tag.assign(32, 0);
                   if (crypto_pwhash_argon2id(tag.data(), tag.size(), "bench password", 14,
                                              salt.data(), passes, std::size_t{memory_kib} * 1024,
                                              crypto_pwhash_argon2id_ALG_ARGON2ID13) != 0) {
                     fail("libsodium failed");
                   }
                 }});
#endif
  return out;
}

void print_timings(const std::vector<Contender>& contenders, const std::vector<Timing>& timings) {
  for (std::size_t i = 0; i < contenders.size(); ++i) {
    std::printf("  %-44s %8.0f ms wall %8.0f ms CPU   %5.2fx ours\n", contenders[i].name.c_str(),
                timings[i].wall_ms, timings[i].cpu_ms, timings[i].wall_ms / timings[0].wall_ms);
  }
}

int derive(std::uint32_t memory_kib, std::uint32_t passes, std::uint32_t lanes, int repeat) {
  const std::string_view password = "correct horse battery staple";
  const std::vector<std::uint8_t> salt(16, 0x5a);
  const unsigned threads = vorn::argon2_thread_count(lanes);
  std::vector<std::uint8_t> ours, reference, gcrypt;
  std::vector<Contender> contenders = {
      {"ours (" + std::string(vorn::argon2_kernel_name(vorn::argon2_auto_kernel())) + ", " +
           std::to_string(threads) + " thread(s))",
       [&] { ours = our_argon2id(password, salt, memory_kib, passes, lanes); }},
      {"libargon2 (" + std::to_string(lanes) + " thread(s))",
       [&] {
         reference.assign(32, 0);
         if (argon2id_hash_raw(passes, memory_kib, lanes, password.data(), password.size(),
                               salt.data(), salt.size(), reference.data(),
                               reference.size()) != ARGON2_OK) {
           fail("libargon2 failed");
         }
       }},
      {"libgcrypt job hooks (" + std::to_string(threads) + " thread(s))",
       [&] { gcrypt = libgcrypt_argon2id(password, salt, memory_kib, passes, lanes); }},
  };
#ifdef VORN_BENCH_HAVE_SODIUM
  if (sodium_init() < 0) fail("sodium_init failed");
  std::vector<std::uint8_t> sodium_tag(32);
  contenders.push_back({"libsodium, one lane (same memory and passes)", [&] {
                          if (crypto_pwhash_argon2id(sodium_tag.data(), sodium_tag.size(),
                                                     password.data(), password.size(), salt.data(),
                                                     passes, std::size_t{memory_kib} * 1024,
                                                     crypto_pwhash_argon2id_ALG_ARGON2ID13) != 0) {
                            fail("libsodium failed");
                          }
                        }});
#endif
  const auto timings = compare(repeat, contenders);
  if (ours != reference || ours != gcrypt) fail("the tags differ");
  std::printf("derive %u KiB, %u passes, %u lanes (median of %d, %u cores):\n", memory_kib, passes,
              lanes, repeat, std::thread::hardware_concurrency());
  print_timings(contenders, timings);
  // Memory traffic of the derivation: each new block reads its reference block and writes
  // itself (and reads the block it overwrites after the first pass, or the line it
  // allocates in the first): about 3 KiB per block.
  const double blocks = static_cast<double>(memory_kib / (4 * lanes) * 4 * lanes) * passes;
  const double gib = blocks * 3.0 * 1024 / (1024.0 * 1024 * 1024);
  std::printf("  ours moves about %.2f GiB: %.1f GiB/s\n", gib, gib / (timings[0].wall_ms / 1000));
  return 0;
}

int kernels(std::uint32_t memory_kib, std::uint32_t passes, std::uint32_t lanes, int repeat) {
  const std::string_view password = "correct horse battery staple";
  const std::vector<std::uint8_t> salt(16, 0x5a);
  std::vector<Contender> contenders;
  std::vector<std::vector<std::uint8_t>> tags(8);
  for (vorn::Argon2Kernel kernel :
       {vorn::Argon2Kernel::Avx512, vorn::Argon2Kernel::Avx2, vorn::Argon2Kernel::Portable}) {
    if (!vorn::argon2_kernel_supported(kernel)) continue;
    for (unsigned threads : {0u, 1u}) {
      const std::size_t slot = contenders.size();
      contenders.push_back(
          {"ours " + std::string(vorn::argon2_kernel_name(kernel)) +
               (threads == 1
                    ? ", on one thread"
                    : ", " + std::to_string(vorn::argon2_thread_count(lanes)) + " thread(s)"),
           [&, kernel, threads, slot] {
             tags[slot] = our_argon2id(password, salt, memory_kib, passes, lanes, kernel, threads);
           }});
    }
  }
  const auto timings = compare(repeat, contenders);
  for (std::size_t i = 1; i < contenders.size(); ++i) {
    if (tags[i] != tags[0]) fail("the block functions differ");
  }
  std::printf("kernels %u KiB, %u passes, %u lanes (median of %d):\n", memory_kib, passes, lanes,
              repeat);
  print_timings(contenders, timings);
  return 0;
}

int unlock(const std::string& vault_dir, std::string_view password, int repeat) {
  const std::span<const std::uint8_t> pw(reinterpret_cast<const std::uint8_t*>(password.data()),
                                         password.size());
  vorn::Env& env = vorn::Env::system();
  const std::string meta_path = vault_dir + "/vault.meta";
  auto first = env.read_file(meta_path);
  if (!first) fail("cannot read vault.meta");
  const auto meta = vorn::parse_vault_meta(*first);
  if (!meta) fail("vault.meta does not parse");

  const auto salt = vorn::argon2_salt(vorn::password_salt_label(meta->scheme), meta->vault_id,
                                      meta->password_salt);
  std::vector<Contender> contenders = {
      {"bare Argon2id",
       [&] {
         if (!vorn::derive_credential_key(pw, salt, meta->argon2)) fail("derivation failed");
       }},
      {"library unlock",
       [&] {
         auto bytes = env.read_file(meta_path);
         if (!bytes) fail("cannot read vault.meta");
         const auto parsed = vorn::parse_vault_meta(*bytes);
         if (!parsed) fail("vault.meta does not parse");
         const auto root_key = vorn::open_password_wrap(*parsed, pw);
         if (!root_key) fail("the password does not open the vault");
         if (!vorn::open_vault_keys(root_key->span(), *parsed)) fail("the vault keys do not open");
       }},
  };
  const std::size_t first_library = contenders.size();
  for (Contender& library :
       library_contenders(meta->argon2.memory_kib, meta->argon2.passes, meta->argon2.lanes)) {
    contenders.push_back(std::move(library));
  }
  const auto timings = compare(repeat, contenders);
  std::printf("unlock %u KiB, %u passes, %u lanes (median of %d):\n", meta->argon2.memory_kib,
              meta->argon2.passes, unsigned{meta->argon2.lanes}, repeat);
  print_timings(contenders, timings);
  std::size_t best = first_library;
  for (std::size_t i = first_library; i < contenders.size(); ++i) {
    if (timings[i].wall_ms < timings[best].wall_ms) best = i;
  }
  std::printf("  library unlock / best bare library (%s): %.3f wall\n",
              contenders[best].name.c_str(), timings[1].wall_ms / timings[best].wall_ms);
  return 0;
}

int blake2b(int repeat) {
  vorn::crypto_init();
  const std::vector<std::uint8_t> data(64 << 20, 0x61);
  std::uint8_t digest[64];
  const std::vector<Contender> contenders = {
      {"our BLAKE2b-512", [&] { vorn::Blake2b(64).update(data).finish(digest); }},
      {"libgcrypt BLAKE2b-512",
       [&] { gcry_md_hash_buffer(GCRY_MD_BLAKE2B_512, digest, data.data(), data.size()); }},
  };
  const auto timings = compare(repeat, contenders);
  std::printf("BLAKE2b over 64 MiB (median of %d):\n", repeat);
  for (std::size_t i = 0; i < contenders.size(); ++i) {
    std::printf("  %-24s %7.1f ms  %6.0f MiB/s\n", contenders[i].name.c_str(), timings[i].wall_ms,
                64.0 / (timings[i].wall_ms / 1000));
  }
  // Per derivation: H0 (about one block of 128 bytes), two 1 KiB blocks per lane by H'
  // (32 digests each) and the 32-byte tag: about 65 compressions per lane.
  const double per_compression_us = timings[0].wall_ms * 1000 / (64.0 * 1024 * 1024 / 128);
  std::printf("  one compression: %.3f us; a derivation with 2 lanes needs about 135: %.0f us\n",
              per_compression_us, 135 * per_compression_us);
  return 0;
}

// Read (sum), write (fill) and copy over `mebibytes` MiB, split across `threads` threads;
// GiB/s counts the bytes read plus the bytes written.
int bandwidth(std::size_t mebibytes, int repeat) {
  const std::size_t words = mebibytes * 1024 * 1024 / 8;
  std::vector<std::uint64_t> a(words, 1), b(words, 2);
  volatile std::uint64_t sink = 0;
  std::printf("memory bandwidth over %zu MiB buffers (median of %d):\n", mebibytes, repeat);
  for (unsigned threads : {1u, 2u}) {
    auto split = [&](auto&& body) {
      std::vector<std::thread> pool;
      for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] { body(words * t / threads, words * (t + 1) / threads); });
      }
      for (auto& thread : pool) thread.join();
    };
    const std::vector<Contender> contenders = {
        {"read",
         [&] {
           split([&](std::size_t from, std::size_t to) {
             std::uint64_t sum = 0;
             for (std::size_t i = from; i < to; ++i) sum += a[i];
             sink = sink + sum;
           });
         }},
        {"write",
         [&] {
           split([&](std::size_t from, std::size_t to) {
             std::fill(b.begin() + from, b.begin() + to, 3);
           });
         }},
        {"copy",
         [&] {
           split([&](std::size_t from, std::size_t to) {
             std::memcpy(&b[from], &a[from], (to - from) * 8);
           });
         }},
    };
    const auto timings = compare(repeat, contenders);
    const double gib = static_cast<double>(mebibytes) / 1024;
    const double moved[3] = {gib, gib, 2 * gib};
    for (std::size_t i = 0; i < 3; ++i) {
      std::printf("  %-6s %u thread(s): %6.1f GiB/s\n", contenders[i].name.c_str(), threads,
                  moved[i] / (timings[i].wall_ms / 1000));
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto repeat_at = [&](std::size_t i) {
    return args.size() > i ? std::max(1, std::atoi(argv[i + 1])) : 5;
  };
  if (args.size() >= 4 && args[0] == "derive") {
    return derive(number(argv[2]), number(argv[3]), number(argv[4]), repeat_at(4));
  }
  if (args.size() >= 4 && args[0] == "derive-once") {
    const std::string who = args.size() > 4 ? args[4] : "ours";
    std::function<void()> run = [&] {
      our_argon2id("bench password", std::vector<std::uint8_t>(16, 1), number(argv[2]),
                   number(argv[3]), number(argv[4]));
    };
    if (who != "ours") {
      run = nullptr;
      for (Contender& library :
           library_contenders(number(argv[2]), number(argv[3]), number(argv[4]))) {
        if (library.name.rfind(who, 0) == 0) run = library.run;
      }
      if (!run) fail("no such library in this build");
    }
    const auto start = std::chrono::steady_clock::now();
    run();
    std::printf("%.0f\n",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
    return 0;
  }
  if (args.size() >= 4 && args[0] == "kernels") {
    return kernels(number(argv[2]), number(argv[3]), number(argv[4]), repeat_at(4));
  }
  if (args.size() >= 3 && args[0] == "unlock") return unlock(args[1], args[2], repeat_at(3));
  if (!args.empty() && args[0] == "blake2b") return blake2b(repeat_at(1));
  if (!args.empty() && args[0] == "bandwidth") {
    return bandwidth(args.size() > 1 ? number(argv[2]) : 256, repeat_at(2));
  }
  std::fprintf(stderr,
               "usage: argon2_bench derive MEMORY_KIB PASSES LANES [REPEAT]\n"
               "       argon2_bench derive-once MEMORY_KIB PASSES LANES "
               "[ours|libargon2|libgcrypt|libsodium]\n"
               "       argon2_bench kernels MEMORY_KIB PASSES LANES [REPEAT]\n"
               "       argon2_bench unlock VAULT_DIR PASSWORD [REPEAT]\n"
               "       argon2_bench blake2b [REPEAT]\n"
               "       argon2_bench bandwidth [MEBIBYTES] [REPEAT]\n");
  return 2;
}
