// SPDX-License-Identifier: Apache-2.0
#include "argon2/argon2id.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "argon2/blake2b.h"
#include "argon2/block.h"
#include "platform/coding.h"
#include "platform/large_memory.h"
#include "platform/secret_buffer.h"

namespace vorn {

using argon2_detail::Block;
using argon2_detail::FillBlock;
using argon2_detail::kBlockWords;

namespace {

constexpr std::uint32_t kVersion = 0x13;
constexpr std::uint32_t kTypeId = 2;  // Argon2id
constexpr std::uint32_t kSlices = 4;  // synchronisation points per pass
constexpr std::uint32_t kAddressesPerBlock = 128;
constexpr std::uint64_t kMaxLength = 0xFFFFFFFFu;
constexpr std::uint32_t kMaxLanes = 0xFFFFFFu;
constexpr std::size_t kH0Size = 64;

void block_from_bytes(Block& block, std::span<const std::uint8_t, sizeof(Block)> bytes) {
  for (std::size_t i = 0; i < kBlockWords; ++i) block.words[i] = read_le64(bytes, 8 * i);
}

void block_to_bytes(const Block& block, std::uint8_t* bytes) {
  for (std::size_t i = 0; i < kBlockWords; ++i) {
    for (std::size_t b = 0; b < 8; ++b)
      bytes[8 * i + b] = static_cast<std::uint8_t>(block.words[i] >> (8 * b));
  }
}

// H' of RFC 9106: BLAKE2b of LE32(out length) || input, stretched to any length by a chain
// of 64-byte digests of which the first 32 bytes are kept.
void variable_hash(std::span<std::uint8_t> out, std::span<const std::uint8_t> input) {
  const auto length = static_cast<std::uint32_t>(out.size());
  if (out.size() <= Blake2b::kMaxDigestSize) {
    Blake2b(out.size()).update_le32(length).update(input).finish(out);
    return;
  }
  std::uint8_t v[Blake2b::kMaxDigestSize];
  Blake2b(Blake2b::kMaxDigestSize).update_le32(length).update(input).finish(v);
  std::memcpy(out.data(), v, 32);
  std::size_t written = 32;
  while (out.size() - written > Blake2b::kMaxDigestSize) {
    Blake2b(Blake2b::kMaxDigestSize).update(v).finish(v);
    std::memcpy(out.data() + written, v, 32);
    written += 32;
  }
  Blake2b(out.size() - written).update(v).finish(out.subspan(written));
  secure_wipe(v, sizeof(v));
}

// The block functions keep a whole block in their stack frame (spilled registers) and do
// not wipe it per block; a thread that is done overwrites the stack below its caller once.
[[gnu::noinline]] void wipe_stack_below() {
  unsigned char area[16384];
  secure_wipe(area, sizeof(area));
}

FillBlock fill_block_for(Argon2Kernel kernel) {
  switch (kernel) {
    case Argon2Kernel::Avx2:
      return argon2_detail::fill_block_avx2;
    case Argon2Kernel::Avx512:
      return argon2_detail::fill_block_avx512;
    case Argon2Kernel::Portable:
      return argon2_detail::fill_block_portable;
    case Argon2Kernel::Auto:
      break;
  }
  return fill_block_for(argon2_auto_kernel());
}

// The block memory: lanes × lane_length blocks, wiped before it is released.
class BlockMemory {
 public:
  explicit BlockMemory(std::uint64_t blocks) {
    if (blocks > std::numeric_limits<std::size_t>::max() / sizeof(Block)) return;
    bytes_ = static_cast<std::size_t>(blocks) * sizeof(Block);
    blocks_ = static_cast<Block*>(allocate_large_memory(bytes_));
  }
  ~BlockMemory() {
    if (blocks_ == nullptr) return;
    if (!wiped_) secure_wipe(blocks_, bytes_);
    release_large_memory(blocks_, bytes_);
  }
  BlockMemory(const BlockMemory&) = delete;
  BlockMemory& operator=(const BlockMemory&) = delete;

  Block* blocks() const { return blocks_; }
  // The threads wiped every block already.
  void mark_wiped() { wiped_ = true; }

 private:
  Block* blocks_ = nullptr;
  std::size_t bytes_ = 0;
  bool wiped_ = false;
};

// One derivation's passes over the memory. Every participating thread calls work(); within
// a slice the threads take lanes one at a time, and between slices they wait for each
// other (the four synchronisation points of each pass). The thread that arrives last at a
// slice's end closes the slice: it asks the cancellation token and, after the last slice,
// folds the lanes' last blocks into the final block.
class Passes {
 public:
  Passes(Block* memory, std::uint32_t lanes, std::uint32_t lane_length, std::uint32_t passes,
         FillBlock fill, const CancelToken& cancel, unsigned participants)
      : memory_(memory),
        lanes_(lanes),
        lane_length_(lane_length),
        segment_length_(lane_length / kSlices),
        passes_(passes),
        fill_(fill),
        cancel_(cancel),
        participants_(participants) {}

  ~Passes() { secure_wipe(&final_block_, sizeof(final_block_)); }

  // A participant counted in the constructor whose thread never started. Called before
  // the calling thread's own work(), so no slice can be waiting for it.
  void leave() {
    std::lock_guard lock(mutex_);
    --participants_;
  }

  void work() {
    const std::uint32_t phases = passes_ * kSlices;
    for (std::uint32_t phase = 0; phase < phases; ++phase) {
      for (std::uint32_t lane; (lane = next_lane_.fetch_add(1)) < lanes_;) {
        fill_segment(phase / kSlices, phase % kSlices, lane);
      }
      if (!arrive(phase)) break;
    }
    wipe_stack_below();
    // Every slice is finished (or stopped) on every thread: the lanes are wiped in parallel.
    for (std::uint32_t lane; (lane = next_wipe_.fetch_add(1)) < lanes_;) {
      secure_wipe(memory_ + std::size_t{lane} * lane_length_,
                  std::size_t{lane_length_} * sizeof(Block));
    }
  }

  bool cancelled() const { return stopped_; }
  const Block& final_block() const { return final_block_; }

 private:
  // Waits for the other threads at the end of `phase`; false when the derivation stops.
  bool arrive(std::uint32_t phase) {
    std::unique_lock lock(mutex_);
    const std::uint64_t generation = generation_;
    if (++arrived_ == participants_) {
      close_phase(phase);
    } else {
      phase_closed_.wait(lock, [&] { return generation_ != generation; });
    }
    return !stopped_;
  }

  void close_phase(std::uint32_t phase) {
    arrived_ = 0;
    next_lane_.store(0);
    if (phase + 1 == passes_ * kSlices) {
      final_block_ = memory_[lane_length_ - 1];
      for (std::uint32_t lane = 1; lane < lanes_; ++lane) {
        const Block& last = memory_[std::size_t{lane} * lane_length_ + lane_length_ - 1];
        for (std::size_t i = 0; i < kBlockWords; ++i) final_block_.words[i] ^= last.words[i];
      }
    } else if (cancel_.cancelled()) {
      stopped_ = true;
    }
    ++generation_;
    phase_closed_.notify_all();
  }

  // The block index the pseudo-random value `pseudo` refers to, for the block at `index` of
  // the current segment (RFC 9106 section 3.4.2).
  std::size_t reference_block(std::uint32_t pass, std::uint32_t slice, std::uint32_t lane,
                              std::uint32_t index, std::uint64_t pseudo) const {
    std::uint32_t ref_lane = static_cast<std::uint32_t>((pseudo >> 32) % lanes_);
    if (pass == 0 && slice == 0) ref_lane = lane;
    const bool same_lane = ref_lane == lane;
    // The blocks it may refer to: every finished block of the lane (of other lanes: of the
    // finished slices), not the previous block, and never one of the current slice of
    // another lane. Other lanes' last finished block is left out when index is 0.
    std::uint64_t area;
    if (pass == 0) {
      const std::uint64_t finished = std::uint64_t{slice} * segment_length_;
      area = same_lane ? finished + index - 1 : finished - (index == 0 ? 1 : 0);
    } else {
      const std::uint64_t finished = lane_length_ - segment_length_;
      area = same_lane ? finished + index - 1 : finished - (index == 0 ? 1 : 0);
    }
    std::uint64_t relative = pseudo & 0xFFFFFFFFu;
    relative = (relative * relative) >> 32;
    relative = area - 1 - ((area * relative) >> 32);
    const std::uint64_t start =
        (pass != 0 && slice != kSlices - 1) ? std::uint64_t{slice + 1} * segment_length_ : 0;
    const std::uint64_t position = (start + relative) % lane_length_;
    return std::size_t{ref_lane} * lane_length_ + static_cast<std::size_t>(position);
  }

  void fill_segment(std::uint32_t pass, std::uint32_t slice, std::uint32_t lane) {
    // Argon2id: the first half of the first pass takes its references from a counter-mode
    // stream (independent of the data), everything after from the previous block.
    const bool independent = pass == 0 && slice < kSlices / 2;
    Block state;
    Block input{};
    Block addresses{};
    auto next_addresses = [&] {
      ++input.words[6];
      Block zero{};
      fill_(zero, input, addresses, false);
      Block zero_again{};
      fill_(zero_again, addresses, addresses, false);
    };
    std::uint32_t first = 0;
    if (pass == 0 && slice == 0) first = 2;  // blocks 0 and 1 come from H0
    if (independent) {
      input.words[0] = pass;
      input.words[1] = lane;
      input.words[2] = slice;
      input.words[3] = std::uint64_t{lanes_} * lane_length_;
      input.words[4] = passes_;
      input.words[5] = kTypeId;
      if (first != 0) next_addresses();
    }
    const std::size_t lane_start = std::size_t{lane} * lane_length_;
    std::size_t current = lane_start + std::size_t{slice} * segment_length_ + first;
    const std::size_t previous =
        current == lane_start ? lane_start + lane_length_ - 1 : current - 1;
    state = memory_[previous];
    for (std::uint32_t index = first; index < segment_length_; ++index, ++current) {
      std::uint64_t pseudo;
      if (independent) {
        if (index % kAddressesPerBlock == 0) next_addresses();
        pseudo = addresses.words[index % kAddressesPerBlock];
      } else {
        pseudo = state.words[0];  // state is the previous block
      }
      const std::size_t ref = reference_block(pass, slice, lane, index, pseudo);
      fill_(state, memory_[ref], memory_[current], pass != 0);
    }
    secure_wipe(&state, sizeof(state));
    secure_wipe(&addresses, sizeof(addresses));
  }

  Block* const memory_;
  const std::uint32_t lanes_;
  const std::uint32_t lane_length_;
  const std::uint32_t segment_length_;
  const std::uint32_t passes_;
  const FillBlock fill_;
  const CancelToken& cancel_;

  std::atomic<std::uint32_t> next_lane_{0};
  std::atomic<std::uint32_t> next_wipe_{0};
  std::mutex mutex_;
  std::condition_variable phase_closed_;
  unsigned participants_;
  unsigned arrived_ = 0;
  std::uint64_t generation_ = 0;
  bool stopped_ = false;  // written by the closing thread before it releases the others
  Block final_block_{};
};

// The first pass writes every block for the first time, and the system gives each page its
// memory on that first write; for 256 MiB this costs as much as a pass or more (far more on
// a virtual machine whose host must back the pages too). Cores the lanes leave idle ask for
// the pages ahead of the threads that fill them, in the order the first pass writes them:
// slice by slice, the lanes' write fronts side by side. Nothing waits for them: a block
// thread that gets to a page first takes its fault itself, and asking for a page that is
// already there changes nothing.
class PagesAhead {
 public:
  // Below this much memory the faults cost less than starting a thread.
  static constexpr std::size_t kMinBytes = std::size_t{16} << 20;
  static constexpr std::size_t kChunk = std::size_t{2} << 20;  // one huge page
  static constexpr unsigned kMaxHelpers = 4;

  PagesAhead(Block* memory, std::uint32_t lanes, std::uint32_t lane_length)
      : memory_(reinterpret_cast<unsigned char*>(memory)),
        lanes_(lanes),
        lane_bytes_(std::size_t{lane_length} * sizeof(Block)),
        segment_bytes_(lane_bytes_ / kSlices),
        chunks_per_segment_((segment_bytes_ + kChunk - 1) / kChunk),
        chunks_(chunks_per_segment_ * kSlices * lanes) {}

  ~PagesAhead() { stop(); }
  PagesAhead(const PagesAhead&) = delete;
  PagesAhead& operator=(const PagesAhead&) = delete;

  // Starts up to `helpers` threads, held until go(): their page requests would otherwise
  // slow the starting of the other threads (a new thread's stack needs the lock that every
  // page fault takes). Fewer start when the system gives fewer.
  void start(unsigned helpers) {
    if (lane_bytes_ * lanes_ < kMinBytes) return;
    try {
      threads_.reserve(helpers);
      for (unsigned i = 0; i < helpers; ++i) threads_.emplace_back([this] { work(); });
    } catch (...) {
      // No thread, or no room for one: the block threads take their own faults.
    }
  }

  void go() {
    released_.store(true);
    released_.notify_all();
  }

  void stop() {
    next_.store(chunks_);
    go();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

 private:
  void work() {
    released_.wait(false);
    for (std::size_t chunk; (chunk = next_.fetch_add(1)) < chunks_;) {
      const std::size_t lane = chunk % lanes_;
      const std::size_t front = chunk / lanes_;
      const std::size_t slice = front / chunks_per_segment_;
      const std::size_t offset = front % chunks_per_segment_ * kChunk;
      if (!prefault_large_memory(memory_ + lane * lane_bytes_ + slice * segment_bytes_ + offset,
                                 std::min(kChunk, segment_bytes_ - offset))) {
        next_.store(chunks_);  // the system cannot: the others stop too
      }
    }
  }

  unsigned char* const memory_;
  const std::size_t lanes_;
  const std::size_t lane_bytes_;
  const std::size_t segment_bytes_;
  const std::size_t chunks_per_segment_;
  const std::size_t chunks_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> released_{false};
  std::vector<std::thread> threads_;
};

bool valid(const Argon2idCost& cost, std::span<const std::uint8_t> password,
           std::span<const std::uint8_t> salt, std::span<const std::uint8_t> tag,
           const Argon2Options& options) {
  return cost.lanes >= 1 && cost.lanes <= kMaxLanes && cost.passes >= 1 &&
         std::uint64_t{cost.memory_kib} >= 8ull * cost.lanes && tag.size() >= 4 &&
         tag.size() <= kMaxLength && password.size() <= kMaxLength && salt.size() >= 8 &&
         salt.size() <= kMaxLength && options.secret.size() <= kMaxLength &&
         options.associated_data.size() <= kMaxLength && argon2_kernel_supported(options.kernel);
}

}  // namespace

std::string_view argon2_error_name(Argon2Error error) {
  switch (error) {
    case Argon2Error::InvalidParameters:
      return "InvalidParameters";
    case Argon2Error::OutOfMemory:
      return "OutOfMemory";
    case Argon2Error::Cancelled:
      return "Cancelled";
  }
  return "?";
}

bool argon2_kernel_supported(Argon2Kernel kernel) {
  switch (kernel) {
    case Argon2Kernel::Auto:
    case Argon2Kernel::Portable:
      return true;
#if defined(__x86_64__) && defined(__GNUC__)
    case Argon2Kernel::Avx2:
      return argon2_detail::fill_block_avx2 != nullptr && __builtin_cpu_supports("avx2");
    case Argon2Kernel::Avx512:
      return argon2_detail::fill_block_avx512 != nullptr && __builtin_cpu_supports("avx512f");
#else
    case Argon2Kernel::Avx2:
    case Argon2Kernel::Avx512:
      return false;
#endif
  }
  return false;
}

Argon2Kernel argon2_auto_kernel() {
  static const Argon2Kernel chosen = [] {
    if (argon2_kernel_supported(Argon2Kernel::Avx512)) return Argon2Kernel::Avx512;
    if (argon2_kernel_supported(Argon2Kernel::Avx2)) return Argon2Kernel::Avx2;
    return Argon2Kernel::Portable;
  }();
  return chosen;
}

std::string_view argon2_kernel_name(Argon2Kernel kernel) {
  switch (kernel) {
    case Argon2Kernel::Auto:
      return "auto";
    case Argon2Kernel::Portable:
      return "portable";
    case Argon2Kernel::Avx2:
      return "AVX2";
    case Argon2Kernel::Avx512:
      return "AVX-512";
  }
  return "?";
}

unsigned argon2_thread_count(std::uint32_t lanes) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::clamp<std::uint64_t>(lanes, 1, cores));
}

std::expected<void, Argon2Error> argon2id(const Argon2idCost& cost,
                                          std::span<const std::uint8_t> password,
                                          std::span<const std::uint8_t> salt,
                                          std::span<std::uint8_t> tag,
                                          const Argon2Options& options) {
  if (!valid(cost, password, salt, tag, options))
    return std::unexpected(Argon2Error::InvalidParameters);
  if (options.cancel.get().cancelled()) return std::unexpected(Argon2Error::Cancelled);

  // m' = 4 p floor(m / 4p) blocks; each lane is four slices of segment_length blocks.
  const std::uint32_t lane_length = cost.memory_kib / (kSlices * cost.lanes) * kSlices;
  BlockMemory memory(std::uint64_t{lane_length} * cost.lanes);
  if (memory.blocks() == nullptr) return std::unexpected(Argon2Error::OutOfMemory);

  // H0 over the parameters and the four inputs, each input after its LE32 length.
  std::uint8_t seed[kH0Size + 8];
  Blake2b h0(kH0Size);
  h0.update_le32(cost.lanes)
      .update_le32(static_cast<std::uint32_t>(tag.size()))
      .update_le32(cost.memory_kib)
      .update_le32(cost.passes)
      .update_le32(kVersion)
      .update_le32(kTypeId);
  h0.update_le32(static_cast<std::uint32_t>(password.size())).update(password);
  h0.update_le32(static_cast<std::uint32_t>(salt.size())).update(salt);
  h0.update_le32(static_cast<std::uint32_t>(options.secret.size())).update(options.secret);
  h0.update_le32(static_cast<std::uint32_t>(options.associated_data.size()))
      .update(options.associated_data);
  h0.finish(std::span(seed, kH0Size));

  // The first two blocks of each lane: H'(H0 || LE32(0 or 1) || LE32(lane)).
  std::uint8_t block_bytes[sizeof(Block)];
  for (std::uint32_t lane = 0; lane < cost.lanes; ++lane) {
    for (std::uint32_t column = 0; column < 2; ++column) {
      write_le32(seed, kH0Size, column);
      write_le32(seed, kH0Size + 4, lane);
      variable_hash(block_bytes, seed);
      block_from_bytes(memory.blocks()[std::size_t{lane} * lane_length + column], block_bytes);
    }
  }
  secure_wipe(seed, sizeof(seed));

  const unsigned wanted = options.max_threads == 0
                              ? argon2_thread_count(cost.lanes)
                              : std::clamp<unsigned>(options.max_threads, 1, cost.lanes);
  PagesAhead pages_ahead(memory.blocks(), cost.lanes, lane_length);
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  if (cores > wanted) pages_ahead.start(std::min(cores - wanted, PagesAhead::kMaxHelpers));
  Passes passes(memory.blocks(), cost.lanes, lane_length, cost.passes,
                fill_block_for(options.kernel), options.cancel.get(), wanted);
  std::vector<std::thread> workers;
  try {
    workers.reserve(wanted - 1);
  } catch (const std::bad_alloc&) {
  }
  for (unsigned i = 1; i < wanted; ++i) {
    try {
      if (workers.size() == workers.capacity()) throw std::bad_alloc();
      workers.emplace_back([&passes] { passes.work(); });
    } catch (...) {
      // No thread to be had: its share falls to the threads that did start.
      passes.leave();
    }
  }
  pages_ahead.go();
  passes.work();
  for (std::thread& worker : workers) worker.join();
  pages_ahead.stop();
  memory.mark_wiped();

  if (passes.cancelled()) {
    secure_wipe(block_bytes, sizeof(block_bytes));
    return std::unexpected(Argon2Error::Cancelled);
  }
  block_to_bytes(passes.final_block(), block_bytes);
  variable_hash(tag, block_bytes);
  secure_wipe(block_bytes, sizeof(block_bytes));
  return {};
}

}  // namespace vorn
