// SPDX-License-Identifier: Apache-2.0
// The committing AEAD of a vault: XChaCha20-Poly1305 (@noble/ciphers) whose 16-byte
// Poly1305 tag is replaced by SHA-256(key || nonce || u32be(ad length) || ad || poly tag).
// A sealed value is ciphertext || 32-byte commitment.

import { xchacha20poly1305 } from "@noble/ciphers/chacha.js";
import { sha256 } from "@noble/hashes/sha2.js";
import { concat, u32be } from "./bytes.mjs";

export function seal(key, nonce, plaintext, ad) {
  if (key.length !== 32 || nonce.length !== 24) throw new Error("seal: key 32 bytes, nonce 24 bytes");
  const standard = xchacha20poly1305(key, nonce, ad).encrypt(plaintext);
  const ciphertext = standard.subarray(0, standard.length - 16);
  const polyTag = standard.subarray(standard.length - 16);
  return concat(ciphertext, sha256(concat(key, nonce, u32be(ad.length), ad, polyTag)));
}

// A 32-byte key sealed under a fresh nonce from `random`: { nonce (24), sealed (64) }.
export function wrapKey(wrappingKey, key, ad, random) {
  const nonce = random(24);
  return { nonce, sealed: seal(wrappingKey, nonce, key, ad) };
}
