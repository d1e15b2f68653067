// SPDX-License-Identifier: Apache-2.0
// Attachment decoding and copying, run by bench/attachment_bench.sh.
//
//   attachment_bench decode BLOB ID CONTENT_TYPE ITEMS_KEY ITEMS_KEY_ID [REPEAT]
//     decode_attachment_blob on the blob against libgcrypt's bare ChaCha20-Poly1305 (decrypt
//     and tag) over the same number of bytes with the same associated data length, writing
//     into a freshly allocated buffer as the decoder must; medians of REPEAT runs (default
//     5), the sides alternating, and their ratio. The bare pass into a buffer already
//     touched is shown too: on machines where first-touch page faults are slow, the fresh
//     64 MiB output dominates both sides.
//   attachment_bench copy VAULT_DIR STAGING_DIR ID CONTENT_TYPE ITEMS_KEY ITEMS_KEY_ID
//     one copy_attachment into STAGING_DIR/attachments, then the process's peak resident
//     memory (getrusage) and the attachment size
//
// Keys and ids are hex.

#include <gcrypt.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "format/attachment_export.h"
#include "platform/env.h"
#include "platform/secret_buffer.h"
#include "protocol/attachment_blob.h"
#include "protocol/encoding.h"

namespace {

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "attachment_bench: %s\n", message.c_str());
  std::exit(1);
}

template <std::size_t N>
std::array<std::uint8_t, N> hex_array(const std::string& text) {
  std::array<std::uint8_t, N> out{};
  if (text.size() != 2 * N) die("hex value of the wrong length: " + text);
  for (std::size_t i = 0; i < N; ++i) {
    out[i] = static_cast<std::uint8_t>(std::stoul(text.substr(2 * i, 2), nullptr, 16));
  }
  return out;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double time_ms(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

int decode(char** argv, int repeat) {
  auto blob = vorn::Env::system().read_file(argv[0]);
  if (!blob) die("cannot read the blob");
  const auto id = hex_array<32>(argv[1]);
  const std::string content_type = argv[2];
  const auto items_key = hex_array<32>(argv[3]);
  const auto items_key_id = hex_array<16>(argv[4]);
  const std::size_t content_size = blob->size() - vorn::kAttachmentBlobHeaderSize - 32;

  // The baseline: one ChaCha20-Poly1305 pass (RFC 8439, 12-byte nonce) over the same bytes.
  const std::array<std::uint8_t, 32> key{1};
  const std::array<std::uint8_t, 12> nonce{2};
  const std::vector<std::uint8_t> ad(61 + content_type.size(), 3);
  vorn::SecretBuffer scratch(content_size);
  const auto bare_into = [&](std::uint8_t* out) {
    gcry_cipher_hd_t cipher = nullptr;
    if (gcry_cipher_open(&cipher, GCRY_CIPHER_CHACHA20, GCRY_CIPHER_MODE_POLY1305, 0) != 0)
      die("gcry_cipher_open");
    gcry_cipher_setkey(cipher, key.data(), key.size());
    gcry_cipher_setiv(cipher, nonce.data(), nonce.size());
    gcry_cipher_authenticate(cipher, ad.data(), ad.size());
    gcry_cipher_final(cipher);
    gcry_cipher_decrypt(cipher, out, content_size, blob->data() + vorn::kAttachmentBlobHeaderSize,
                        content_size);
    std::array<std::uint8_t, 16> tag{};
    gcry_cipher_gettag(cipher, tag.data(), tag.size());
    gcry_cipher_close(cipher);
  };
  const auto bare = [&] {
    vorn::SecretBuffer out(content_size);
    bare_into(out.data());
  };
  const auto bare_touched = [&] { bare_into(scratch.data()); };
  const auto ours = [&] {
    auto content = vorn::decode_attachment_blob(*blob, id, content_type, items_key, items_key_id);
    if (!content || content->size() != content_size) die("the blob does not decode");
  };
  std::vector<double> bare_ms, touched_ms, ours_ms;
  for (int i = 0; i < repeat; ++i) {
    bare_ms.push_back(time_ms(bare));
    ours_ms.push_back(time_ms(ours));
    touched_ms.push_back(time_ms(bare_touched));
  }
  const double b = median(bare_ms), o = median(ours_ms), t = median(touched_ms);
  std::printf(
      "decode %zu bytes: decode_attachment_blob %.1f ms, bare ChaCha20-Poly1305 into a fresh "
      "buffer %.1f ms, ratio %.2f\n",
      content_size, o, b, o / b);
  std::printf("  (bare into a buffer already touched: %.1f ms; ratio against it %.2f)\n", t, o / t);
  return 0;
}

int copy(char** argv) {
  const vorn::AttachmentExport entry{argv[2], argv[3], std::string("attachments/") + argv[2]};
  const vorn::SecretBuffer items_key(hex_array<32>(argv[4]));
  const auto items_key_id = hex_array<16>(argv[5]);
  const auto copied =
      vorn::copy_attachment(vorn::Env::system(), argv[0], argv[1], entry, items_key, items_key_id);
  if (!copied) die("copy_attachment failed");
  auto info = vorn::Env::system().stat(std::string(argv[1]) + "/" + entry.relative_path);
  if (!info) die("no copied file");
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double mib = 1024.0 * 1024.0;
  const double peak = static_cast<double>(usage.ru_maxrss) * 1024.0 / mib;
  const double size = static_cast<double>(info->size) / mib;
  std::printf(
      "copy %.1f MiB attachment: peak resident %.1f MiB (goal <= %.1f MiB = 2 x size + 8)\n", size,
      peak, 2 * size + 8);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "decode" && (argc == 7 || argc == 8))
    return decode(argv + 2, argc == 8 ? std::atoi(argv[7]) : 5);
  if (mode == "copy" && argc == 8) return copy(argv + 2);
  std::fprintf(
      stderr,
      "usage: attachment_bench decode BLOB ID CONTENT_TYPE ITEMS_KEY ITEMS_KEY_ID [REPEAT]\n"
      "       attachment_bench copy VAULT_DIR STAGING_DIR ID CONTENT_TYPE ITEMS_KEY "
      "ITEMS_KEY_ID\n");
  return 2;
}
