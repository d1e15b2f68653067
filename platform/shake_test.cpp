// SPDX-License-Identifier: Apache-2.0
#include "platform/shake.h"

#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <vector>

#include "tests/support/hex.h"

namespace vorn {
namespace {

using test::hex;

// Checks the SHAKE and SHA-3 wrappers against known digests and against themselves under different
// splits of input and output. This helper absorbs in steps of three bytes and squeezes total bytes
// in steps of piece, with a shorter last step where needed: 1000 bytes by 7 makes 142 full
// squeezes and one of 6. piece must not be zero, or the loop would never advance.
std::vector<std::uint8_t> squeeze_in_pieces(Shake::Kind kind, std::span<const std::uint8_t> input,
                                            std::size_t total, std::size_t piece) {
  Shake xof(kind);
  // Absorb in uneven pieces too.
  for (std::size_t at = 0; at < input.size(); at += 3)
    xof.absorb(input.subspan(at, std::min<std::size_t>(3, input.size() - at)));
  std::vector<std::uint8_t> out(total);
  for (std::size_t at = 0; at < total; at += piece)
    xof.squeeze(std::span(out).subspan(at, std::min(piece, total - at)));
  return out;
}

TEST(Shake, EmptyInputKnownAnswers) {
  std::vector<std::uint8_t> out128(32), out256(64);
  shake128({}, out128);
  shake256({}, out256);
  EXPECT_EQ(hex(out128), "7f9c2ba4e88f827d616045507605853ed73b8093f6efbc88eb1a6eacfa66ef26");
  EXPECT_EQ(hex(out256),
            "46b9dd2b0ba88d13233b3feb743eeb243fcd52ea62b81b82b50c27646ed5762f"
            "d75dc4ddd8c0f200cb05019d67b592f6fc821c49479ab48640292eacb3b7c4be");
}

TEST(Shake, OutputBeyondOneRateBlock) {
  const std::vector<std::uint8_t> abc = {'a', 'b', 'c'};
  std::vector<std::uint8_t> out(400);
  shake128(abc, out);
  // SHAKE128 yields 168 bytes per permutation, so offset 168 is the start of the second output
  // block, and offset 368 lies in the third, which begins at 336.
  EXPECT_EQ(hex(std::span(out).subspan(168, 32)),
            "6aa01b3f5af057805f973ff8ecb8b226ac32ada6f01c1fcd4818cb006aa5b4cd");
  EXPECT_EQ(hex(std::span(out).subspan(368, 32)),
            "35d6dbb75651b284076f5fde47b4a0586ee173e30bd4d08f2bc59c6114bdd745");

  // 200 input bytes exceed SHAKE256's 136-byte rate, so absorbing also crosses a block. On output,
  // offset 136 opens the second block, and the 32 bytes from 268 straddle the boundary at 272.
  std::vector<std::uint8_t> input(200);
  std::iota(input.begin(), input.end(), 0);
  std::vector<std::uint8_t> out256(300);
  shake256(input, out256);
  EXPECT_EQ(hex(std::span(out256).subspan(136, 32)),
            "4a80fa3692d02a03634b34b2fb336232e4c027dca0cc4bd03a01f1cec8c35ad0");
  EXPECT_EQ(hex(std::span(out256).subspan(268, 32)),
            "c53c23e716c670c4db23c67901358ae64f3f0ccedfa05b29e84e1a11a635bfe7");
}

TEST(Shake, IncrementalSqueezeMatchesOneShot) {
  std::vector<std::uint8_t> input(77);
  std::iota(input.begin(), input.end(), 5);
  for (auto kind : {Shake::Kind::Shake128, Shake::Kind::Shake256}) {
    // A piece as large as the total gives a single squeeze, the reference for the split runs.
    const auto whole = squeeze_in_pieces(kind, input, 1000, 1000);
    // The sizes sit just below, at and just above both rates, 136 and 168, where an error in
    // carrying over a partial block would show; 504 is three SHAKE128 blocks.
    for (std::size_t piece : {1u, 2u, 3u, 7u, 64u, 135u, 136u, 137u, 167u, 168u, 169u, 504u})
      EXPECT_EQ(squeeze_in_pieces(kind, input, 1000, piece), whole) << piece;
  }
}

TEST(Shake, ResetStartsAgain) {
  const std::vector<std::uint8_t> abc = {'a', 'b', 'c'};
  std::vector<std::uint8_t> first(40), again(40);
  Shake xof(Shake::Kind::Shake128);
  xof.absorb(abc);
  xof.squeeze(first);
  // Without the reset, the second absorb would break the rule against absorbing after a squeeze.
  xof.reset();
  xof.absorb(abc);
  xof.squeeze(again);
  EXPECT_EQ(first, again);
}

TEST(Sha3, PiecesAreConcatenated) {
  const std::vector<std::uint8_t> a = {'a'}, bc = {'b', 'c'};
  std::array<std::uint8_t, 32> d256{};
  std::array<std::uint8_t, 64> d512{};
  sha3_256({a, bc}, d256);
  // The empty piece in the middle must not change the digest, which is that of "abc" in both
  // calls.
  sha3_512({a, {}, bc}, d512);
  EXPECT_EQ(hex(d256), "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532");
  EXPECT_EQ(hex(d512),
            "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e"
            "10e116e9192af3c91a7ec57647e3934057340b4cf408d5a56592f8274eec53f0");
}

}  // namespace
}  // namespace vorn
