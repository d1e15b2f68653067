#include "platform/crypto.h"

#include <gcrypt.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace vorn {
namespace {

[[noreturn]] void internal_error(const char* what) {
  std::fprintf(stderr, "vorn-decrypt: internal error: %s\n", what);
  std::abort();
}

void check(gcry_error_t err, const char* what) {
  if (err != 0) internal_error(what);
}

}  // namespace

void crypto_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (gcry_check_version(GCRYPT_VERSION) == nullptr) {
      internal_error("libgcrypt is older than the version this program was built with");
    }
    // A small locked pool for hash, MAC and cipher contexts that see key material. Locking
    // needs a privilege an ordinary user may lack; the contexts are wiped on close either
    // way, so an unlocked pool is acceptable and not worth a warning on every run.
    gcry_control(GCRYCTL_SUSPEND_SECMEM_WARN);
    gcry_control(GCRYCTL_DISABLE_SECMEM_WARN);
    gcry_control(GCRYCTL_INIT_SECMEM, 32768, 0);
    gcry_control(GCRYCTL_AUTO_EXPAND_SECMEM, 32768);
    gcry_control(GCRYCTL_RESUME_SECMEM_WARN);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

// --- SHA-2 -----------------------------------------------------------------------------

namespace {

// `out` holds the digest length of `algo`.
void digest_into(int algo, std::span<const std::uint8_t> data, std::uint8_t* out) {
  crypto_init();
  gcry_md_hash_buffer(algo, out, data.data(), data.size());
}

}  // namespace

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 32> out{};
  digest_into(GCRY_MD_SHA256, data, out.data());
  return out;
}

std::array<std::uint8_t, 64> sha512(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 64> out{};
  digest_into(GCRY_MD_SHA512, data, out.data());
  return out;
}

SecretBuffer sha256_secret(std::span<const std::uint8_t> data) {
  SecretBuffer out(32);
  digest_into(GCRY_MD_SHA256, data, out.data());
  return out;
}

SecretBuffer sha512_secret(std::span<const std::uint8_t> data) {
  SecretBuffer out(64);
  digest_into(GCRY_MD_SHA512, data, out.data());
  return out;
}

Sha256::Sha256() {
  crypto_init();
  check(gcry_md_open(&handle_, GCRY_MD_SHA256, GCRY_MD_FLAG_SECURE), "gcry_md_open(SHA-256)");
}

Sha256::~Sha256() { gcry_md_close(handle_); }

Sha256& Sha256::update(std::span<const std::uint8_t> data) {
  if (!data.empty()) gcry_md_write(handle_, data.data(), data.size());
  return *this;
}

std::array<std::uint8_t, 32> Sha256::finish() {
  std::array<std::uint8_t, 32> out{};
  const unsigned char* digest = gcry_md_read(handle_, GCRY_MD_SHA256);
  if (digest == nullptr) internal_error("gcry_md_read(SHA-256)");
  std::copy_n(digest, out.size(), out.begin());
  gcry_md_reset(handle_);  // wipes the context's copy of the digest
  return out;
}

// --- HMAC and HKDF ---------------------------------------------------------------------

SecretBuffer hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
  crypto_init();
  gcry_mac_hd_t mac = nullptr;
  check(gcry_mac_open(&mac, GCRY_MAC_HMAC_SHA256, GCRY_MAC_FLAG_SECURE, nullptr),
        "gcry_mac_open(HMAC-SHA-256)");
  // libgcrypt rejects a null key pointer even for an empty key.
  static const std::uint8_t kNoKey = 0;
  check(gcry_mac_setkey(mac, key.empty() ? &kNoKey : key.data(), key.size()),
        "gcry_mac_setkey(HMAC-SHA-256)");
  if (!message.empty()) check(gcry_mac_write(mac, message.data(), message.size()), "gcry_mac_write");
  SecretBuffer out(32);
  std::size_t length = out.size();
  check(gcry_mac_read(mac, out.data(), &length), "gcry_mac_read(HMAC-SHA-256)");
  gcry_mac_close(mac);
  if (length != 32) internal_error("HMAC-SHA-256 output is 32 bytes");
  return out;
}

SecretBuffer hkdf_sha256_extract(std::span<const std::uint8_t> salt,
                                 std::span<const std::uint8_t> ikm) {
  static const std::array<std::uint8_t, 32> kZeroSalt{};
  return hmac_sha256(salt.empty() ? std::span<const std::uint8_t>(kZeroSalt) : salt, ikm);
}

SecretBuffer hkdf_sha256_expand(std::span<const std::uint8_t> prk,
                                std::span<const std::uint8_t> info, std::size_t length) {
  if (length > 255 * 32) {
    internal_error("HKDF-Expand output length is within the SHA-256 8160-byte limit");
  }
  SecretBuffer out;
  out.reserve(length);
  SecretBuffer block;  // T(i-1) || info || i, then T(i)
  SecretBuffer previous;
  for (std::uint8_t counter = 1; out.size() < length; ++counter) {
    block.clear();
    block.append(previous.span());
    block.append(info);
    block.push_back(counter);
    previous = hmac_sha256(prk, block.span());
    const std::size_t take = std::min<std::size_t>(32, length - out.size());
    out.append(previous.span().first(take));
  }
  return out;
}

SecretBuffer hkdf_sha256(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                         std::span<const std::uint8_t> info, std::size_t length) {
  const SecretBuffer prk = hkdf_sha256_extract(salt, ikm);
  return hkdf_sha256_expand(prk.span(), info, length);
}

// --- ChaCha20 and Poly1305 -------------------------------------------------------------

SecretBuffer chacha20_xor(std::span<const std::uint8_t, kChaCha20KeySize> key,
                          std::span<const std::uint8_t, kChaCha20NonceSize> nonce,
                          std::uint32_t initial_counter, std::span<const std::uint8_t> input) {
  crypto_init();
  // Blocks needed: ceil(size / 64); the last one used is initial_counter + blocks - 1.
  const std::uint64_t blocks = (static_cast<std::uint64_t>(input.size()) + 63) / 64;
  if (blocks != 0 && initial_counter + blocks - 1 > 0xFFFFFFFFull) {
    internal_error("ChaCha20 input fits the 32-bit block counter");
  }
  SecretBuffer out(input.size());
  if (input.empty()) return out;

  gcry_cipher_hd_t cipher = nullptr;
  check(gcry_cipher_open(&cipher, GCRY_CIPHER_CHACHA20, GCRY_CIPHER_MODE_STREAM, GCRY_CIPHER_SECURE),
        "gcry_cipher_open(ChaCha20)");
  check(gcry_cipher_setkey(cipher, key.data(), key.size()), "gcry_cipher_setkey(ChaCha20)");
  // A 16-byte IV is the whole counter row of the state: the 32-bit block counter
  // (little-endian) followed by the 96-bit nonce.
  std::array<std::uint8_t, 16> iv{};
  iv[0] = static_cast<std::uint8_t>(initial_counter);
  iv[1] = static_cast<std::uint8_t>(initial_counter >> 8);
  iv[2] = static_cast<std::uint8_t>(initial_counter >> 16);
  iv[3] = static_cast<std::uint8_t>(initial_counter >> 24);
  std::copy(nonce.begin(), nonce.end(), iv.begin() + 4);
  check(gcry_cipher_setiv(cipher, iv.data(), iv.size()), "gcry_cipher_setiv(ChaCha20)");
  check(gcry_cipher_encrypt(cipher, out.data(), out.size(), input.data(), input.size()),
        "gcry_cipher_encrypt(ChaCha20)");
  gcry_cipher_close(cipher);
  return out;
}

Poly1305::Poly1305(std::span<const std::uint8_t, kPoly1305KeySize> key) {
  crypto_init();
  check(gcry_mac_open(&handle_, GCRY_MAC_POLY1305, GCRY_MAC_FLAG_SECURE, nullptr),
        "gcry_mac_open(Poly1305)");
  check(gcry_mac_setkey(handle_, key.data(), key.size()), "gcry_mac_setkey(Poly1305)");
}

Poly1305::~Poly1305() { gcry_mac_close(handle_); }

Poly1305& Poly1305::update(std::span<const std::uint8_t> data) {
  if (!data.empty()) check(gcry_mac_write(handle_, data.data(), data.size()), "gcry_mac_write(Poly1305)");
  return *this;
}

std::array<std::uint8_t, kPoly1305TagSize> Poly1305::finish() {
  std::array<std::uint8_t, kPoly1305TagSize> tag{};
  std::size_t length = tag.size();
  check(gcry_mac_read(handle_, tag.data(), &length), "gcry_mac_read(Poly1305)");
  if (length != tag.size()) internal_error("Poly1305 tag is 16 bytes");
  return tag;
}

std::array<std::uint8_t, kPoly1305TagSize> poly1305(
    std::span<const std::uint8_t, kPoly1305KeySize> key, std::span<const std::uint8_t> message) {
  Poly1305 mac(key);
  mac.update(message);
  return mac.finish();
}

// --- Argon2id --------------------------------------------------------------------------

namespace {

// libgcrypt computes Argon2 one segment per lane at a time: for each pass and slice it
// hands us one job per lane (dispatch) and then waits for all of them (wait_all) before the
// next slice. The lanes of one slice are independent, so they run on a fixed set of worker
// threads; the calling thread takes jobs too while it waits. Which thread computes which
// lane does not change a single byte of the result.
class LaneJobs {
 public:
  // Throws std::system_error when a thread cannot be started (after joining the others).
  explicit LaneJobs(unsigned workers) {
    try {
      threads_.reserve(workers);
      for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
    } catch (...) {
      stop();
      throw;
    }
  }

  ~LaneJobs() { stop(); }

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

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_ready_.notify_all();
    for (auto& thread : threads_) thread.join();
    threads_.clear();
  }

  // Takes the front job and runs it without the lock held. Called with the lock held.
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
      if (queue_.empty()) return;  // stopping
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

const void* or_empty(std::span<const std::uint8_t> bytes) {
  static const std::uint8_t kEmpty = 0;
  return bytes.empty() ? &kEmpty : bytes.data();
}

}  // namespace

unsigned argon2_thread_count(std::uint32_t lanes) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return std::max(1u, static_cast<unsigned>(std::min<std::uint64_t>(lanes, cores)));
}

std::expected<SecretBuffer, Argon2Failure> argon2id(
    std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
    const Argon2idCost& cost, std::size_t tag_length, Argon2Threads threads,
    std::span<const std::uint8_t> secret, std::span<const std::uint8_t> associated_data) {
  crypto_init();
  if (cost.lanes == 0 || cost.passes == 0 || tag_length < 4 ||
      static_cast<std::uint64_t>(cost.memory_kib) < 8ull * cost.lanes) {
    return std::unexpected(Argon2Failure::InvalidParameters);
  }
  // Parameter order of libgcrypt's Argon2: tag length, passes, memory (KiB), lanes.
  const unsigned long params[4] = {tag_length, cost.passes, cost.memory_kib, cost.lanes};
  gcry_kdf_hd_t kdf = nullptr;
  gcry_error_t err = gcry_kdf_open(&kdf, GCRY_KDF_ARGON2, GCRY_KDF_ARGON2ID, params, 4,
                                   or_empty(password), password.size(), or_empty(salt), salt.size(),
                                   secret.empty() ? nullptr : secret.data(), secret.size(),
                                   associated_data.empty() ? nullptr : associated_data.data(),
                                   associated_data.size());
  if (err != 0) {
    return std::unexpected(gcry_err_code(err) == GPG_ERR_INV_VALUE ? Argon2Failure::InvalidParameters
                                                                   : Argon2Failure::Failed);
  }

  const unsigned thread_count =
      threads == Argon2Threads::Single ? 1u : argon2_thread_count(cost.lanes);
  std::optional<LaneJobs> jobs;
  if (thread_count > 1) {
    try {
      jobs.emplace(thread_count - 1);  // the calling thread is the last one
    } catch (const std::system_error&) {
      // No threads to be had: the lanes run one after the other, with the same result.
    }
  }
  if (jobs) {
    const gcry_kdf_thread_ops_t ops = jobs->ops();
    err = gcry_kdf_compute(kdf, &ops);
  } else {
    err = gcry_kdf_compute(kdf, nullptr);
  }

  SecretBuffer tag(tag_length);
  if (err == 0) err = gcry_kdf_final(kdf, tag.size(), tag.data());
  gcry_kdf_close(kdf);  // wipes libgcrypt's copy of the memory blocks
  if (err != 0) return std::unexpected(Argon2Failure::Failed);
  return tag;
}

}  // namespace vorn
