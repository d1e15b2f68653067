// SPDX-License-Identifier: Apache-2.0
#include "argon2/argon2id.h"

#include <argon2.h>
#include <gcrypt.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "argon2/blake2b.h"
#include "platform/crypto.h"
#include "tests/support/hex.h"

namespace vorn {
namespace {

using test::hex;
using Bytes = std::vector<std::uint8_t>;

Bytes pattern(std::size_t size, std::uint8_t seed) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i)
    out[i] = static_cast<std::uint8_t>(seed + 31 * i + (i >> 8));
  return out;
}

// Every block function this build and this processor can run; the others are named once,
// so a run on a machine without them says what it could not check.
std::vector<Argon2Kernel> runnable_kernels() {
  std::vector<Argon2Kernel> kernels;
  for (Argon2Kernel kernel : {Argon2Kernel::Portable, Argon2Kernel::Avx2, Argon2Kernel::Avx512}) {
    if (argon2_kernel_supported(kernel)) {
      kernels.push_back(kernel);
    } else {
      static bool told[4] = {};
      if (!told[static_cast<int>(kernel)]) {
        told[static_cast<int>(kernel)] = true;
        std::printf("note: the %s block function cannot run here and is not checked\n",
                    std::string(argon2_kernel_name(kernel)).c_str());
      }
    }
  }
  return kernels;
}

struct Inputs {
  Argon2idCost cost;
  Bytes password, salt, secret, associated_data;
  std::size_t tag_size = 32;
};

std::string describe(const Inputs& in) {
  return std::to_string(in.cost.memory_kib) + " KiB, " + std::to_string(in.cost.passes) +
         " passes, " + std::to_string(in.cost.lanes) + " lanes, password " +
         std::to_string(in.password.size()) + ", salt " + std::to_string(in.salt.size()) +
         ", secret " + std::to_string(in.secret.size()) + ", data " +
         std::to_string(in.associated_data.size()) + ", tag " + std::to_string(in.tag_size);
}

// The tag of the reference implementation (libargon2), the oracle.
std::string reference_tag(Inputs in) {
  Bytes tag(in.tag_size);
  argon2_context context{};
  context.out = tag.data();
  context.outlen = static_cast<std::uint32_t>(tag.size());
  context.pwd = in.password.empty() ? nullptr : in.password.data();
  context.pwdlen = static_cast<std::uint32_t>(in.password.size());
  context.salt = in.salt.data();
  context.saltlen = static_cast<std::uint32_t>(in.salt.size());
  context.secret = in.secret.empty() ? nullptr : in.secret.data();
  context.secretlen = static_cast<std::uint32_t>(in.secret.size());
  context.ad = in.associated_data.empty() ? nullptr : in.associated_data.data();
  context.adlen = static_cast<std::uint32_t>(in.associated_data.size());
  context.t_cost = in.cost.passes;
  context.m_cost = in.cost.memory_kib;
  context.lanes = in.cost.lanes;
  context.threads = in.cost.lanes;
  context.version = ARGON2_VERSION_13;
  context.flags = ARGON2_DEFAULT_FLAGS;
  const int result = argon2_ctx(&context, Argon2_id);
  if (result != ARGON2_OK) return std::string("libargon2 error: ") + argon2_error_message(result);
  return hex(tag);
}

std::string our_tag(const Inputs& in, Argon2Kernel kernel, unsigned max_threads) {
  Bytes tag(in.tag_size);
  Argon2Options options;
  options.secret = in.secret;
  options.associated_data = in.associated_data;
  options.kernel = kernel;
  options.max_threads = max_threads;
  const auto result = argon2id(in.cost, in.password, in.salt, tag, options);
  if (!result) return "error " + std::string(argon2_error_name(result.error()));
  return hex(tag);
}

// Each runnable block function with one thread, the default thread count and more threads
// than cores, against the expected tag.
void expect_every_path(const Inputs& in, const std::string& expected) {
  for (Argon2Kernel kernel : runnable_kernels()) {
    for (unsigned threads : {1u, 0u, 5u}) {
      EXPECT_EQ(our_tag(in, kernel, threads), expected)
          << describe(in) << ", " << argon2_kernel_name(kernel) << ", max_threads " << threads;
    }
  }
}

TEST(Blake2b, Rfc7693AndLibgcryptAcrossBlockEdges) {
  const Bytes abc = {'a', 'b', 'c'};
  std::uint8_t digest[64];
  Blake2b(64).update(abc).finish(digest);
  EXPECT_EQ(hex(digest),
            "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
            "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
  crypto_init();
  for (std::size_t size : {0, 1, 127, 128, 129, 255, 256, 257, 1000}) {
    const Bytes data = pattern(size, 9);
    std::uint8_t ours[64];
    std::uint8_t theirs[64];
    // Fed in two uneven pieces, so a block boundary falls inside an update.
    Blake2b(64)
        .update(std::span(data).first(size / 3))
        .update(std::span(data).subspan(size / 3))
        .finish(ours);
    gcry_md_hash_buffer(GCRY_MD_BLAKE2B_512, theirs, data.data(), data.size());
    EXPECT_EQ(hex(ours), hex(theirs)) << size << " bytes";
    Blake2b(32).update(data).finish(std::span(ours, 32));
    gcry_md_hash_buffer(GCRY_MD_BLAKE2B_256, theirs, data.data(), data.size());
    EXPECT_EQ(hex(std::span(ours, 32)), hex(std::span(theirs, 32)))
        << size << " bytes, 32-byte digest";
  }
}

// RFC 9106 section 5.3: Argon2id with a secret and associated data.
TEST(Argon2id, Rfc9106Vector) {
  Inputs in{{32, 3, 4}, Bytes(32, 0x01), Bytes(16, 0x02), Bytes(8, 0x03), Bytes(12, 0x04), 32};
  expect_every_path(in, "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
}

// The differential table: every lane count of the vault (1 to 16) at its minimum memory,
// memory just above the minimum (rounded down to 4 KiB per lane inside), larger memories up
// to 64 MiB, one to four passes, passwords of 0, 1, 64 and 1000 bytes, salts of 8, 16 and
// 64 bytes, and tags short, long and spanning several hash blocks.
TEST(Argon2id, MatchesReferenceImplementation) {
  const std::size_t password_sizes[] = {0, 1, 64, 1000};
  const std::size_t salt_sizes[] = {8, 16, 64};
  std::vector<Inputs> table;
  auto add = [&](std::uint32_t memory_kib, std::uint32_t passes, std::uint32_t lanes,
                 std::size_t password, std::size_t salt, std::size_t tag) {
    table.push_back(
        Inputs{{memory_kib, passes, lanes}, pattern(password, 1), pattern(salt, 2), {}, {}, tag});
  };
  for (std::uint32_t lanes = 1; lanes <= 16; ++lanes) {
    add(8 * lanes, 1 + lanes % 4, lanes, password_sizes[lanes % 4], salt_sizes[lanes % 3], 32);
    add(8 * lanes + 1, 2, lanes, password_sizes[(lanes + 1) % 4], salt_sizes[(lanes + 1) % 3], 32);
    add(8 * lanes + 4 * lanes - 1, 3, lanes, password_sizes[(lanes + 2) % 4],
        salt_sizes[(lanes + 2) % 3], 32);
  }
  add(1024, 4, 1, 0, 8, 4);
  add(1024, 1, 2, 1, 16, 64);
  add(1025, 2, 3, 64, 64, 65);
  add(2048, 3, 4, 1000, 8, 128);
  add(4096, 2, 16, 0, 16, 1000);
  add(8192, 3, 2, 0, 16, 32);  // the vault's minimum memory
  add(16384, 1, 8, 64, 64, 32);
  add(65536, 1, 1, 1, 16, 32);  // 64 MiB
  add(65536, 2, 4, 0, 16, 32);
  add(65536 + 17, 1, 16, 1000, 8, 32);
  for (const Inputs& in : table) expect_every_path(in, reference_tag(in));
}

// Seeded random small parameter sets, with the secret and associated-data inputs too.
TEST(Argon2id, SeededRandomSweepMatchesReference) {
  const std::uint64_t seed = 0x5eed'a2'13;
  std::mt19937_64 random(seed);
  auto between = [&](std::uint64_t low, std::uint64_t high) {
    return static_cast<std::uint32_t>(low + random() % (high - low + 1));
  };
  const std::vector<Argon2Kernel> kernels = runnable_kernels();
  for (int round = 0; round < 120; ++round) {
    Inputs in;
    in.cost.lanes = between(1, 16);
    in.cost.memory_kib = between(8 * in.cost.lanes, 8 * in.cost.lanes + 600);
    in.cost.passes = between(1, 4);
    in.password = pattern(between(0, 130), static_cast<std::uint8_t>(round));
    in.salt = pattern(between(8, 70), static_cast<std::uint8_t>(round + 1));
    if (round % 3 == 0) in.secret = pattern(between(0, 40), 3);
    if (round % 4 == 0) in.associated_data = pattern(between(0, 40), 4);
    in.tag_size = between(4, 200);
    const Argon2Kernel kernel = kernels[random() % kernels.size()];
    const unsigned threads = between(0, 4);
    EXPECT_EQ(our_tag(in, kernel, threads), reference_tag(in))
        << "seed " << seed << ", round " << round << ": " << describe(in) << ", "
        << argon2_kernel_name(kernel) << ", max_threads " << threads;
  }
}

TEST(Argon2id, RefusesWhatTheAlgorithmDoesNotAllow) {
  struct Case {
    const char* name;
    Argon2idCost cost;
    std::size_t salt_size;
    std::size_t tag_size;
  };
  const Case cases[] = {
      {"no lanes", {64, 1, 0}, 16, 32},       {"2^24 lanes", {0xFFFFFFFFu, 1, 1u << 24}, 16, 32},
      {"no passes", {64, 0, 1}, 16, 32},      {"memory below 8 KiB per lane", {15, 1, 2}, 16, 32},
      {"salt of 7 bytes", {64, 1, 1}, 7, 32}, {"tag of 3 bytes", {64, 1, 1}, 16, 3},
  };
  for (const Case& c : cases) {
    Bytes tag(c.tag_size);
    const auto result = argon2id(c.cost, pattern(4, 0), pattern(c.salt_size, 1), tag);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), Argon2Error::InvalidParameters) << c.name;
  }
}

// Memory the machine cannot give (4 TiB) is OutOfMemory, not a wrong tag or a crash.
TEST(Argon2id, MemoryThatCannotBeHadIsOutOfMemory) {
  Bytes tag(32);
  const auto result = argon2id({0xFFFFFFF0u, 1, 1}, {}, pattern(16, 1), tag);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), Argon2Error::OutOfMemory);
}

// A token that answers true from its `cancel_at`-th question on, and counts the questions.
class CancelAtQuestion final : public CancelToken {
 public:
  explicit CancelAtQuestion(int cancel_at) : cancel_at_(cancel_at) {}
  bool cancelled() const noexcept override { return ++questions >= cancel_at_; }
  mutable int questions = 0;

 private:
  const int cancel_at_;
};

// The token is asked before the first slice and at each slice boundary; the derivation stops
// at the first true answer, asking no more, so it ends within the slice after the request
// whatever the passes, lanes and threads.
TEST(Argon2id, CancellationStopsTheDerivationAtTheNextSlice) {
  struct Case {
    Argon2idCost cost;
    unsigned max_threads;
    int cancel_at;
  };
  const Case cases[] = {
      {{64, 1, 1}, 1, 1},       // before any block is computed
      {{64, 200, 1}, 1, 2},     // after the first slice
      {{256, 200, 4}, 0, 7},    // lanes on several threads
      {{256, 200, 4}, 3, 400},  // half way: 800 slices in all
      {{64, 3, 1}, 1, 12},      // the last question: before the last of 12 slices
  };
  for (const Case& c : cases) {
    Bytes tag(32);
    CancelAtQuestion token(c.cancel_at);
    Argon2Options options;
    options.cancel = token;
    options.max_threads = c.max_threads;
    const auto result = argon2id(c.cost, {}, pattern(16, 1), tag, options);
    ASSERT_FALSE(result.has_value()) << c.cancel_at;
    EXPECT_EQ(result.error(), Argon2Error::Cancelled) << c.cancel_at;
    EXPECT_EQ(token.questions, c.cancel_at) << "asked on after the cancellation";
  }
  // Never cancelled: one question before the start and one at each boundary but the last.
  Bytes tag(32), plain(32);
  CancelAtQuestion never(1'000'000);
  Argon2Options options;
  options.cancel = never;
  ASSERT_TRUE(argon2id({64, 3, 1}, {}, pattern(16, 1), tag, options).has_value());
  EXPECT_EQ(never.questions, 12);
  ASSERT_TRUE(argon2id({64, 3, 1}, {}, pattern(16, 1), plain).has_value());
  EXPECT_EQ(tag, plain) << "asking changes nothing";
}

}  // namespace
}  // namespace vorn
