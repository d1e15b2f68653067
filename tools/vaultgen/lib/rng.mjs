// SPDX-License-Identifier: Apache-2.0
// A seeded, deterministic byte source: the ChaCha20 keystream under
// key = SHA-256("vaultgen-rng|" + seed) and an all-zero nonce. The same seed always gives
// the same vault; different seeds give unrelated ones. Never use it for real secrets.

import { chacha20 } from "@noble/ciphers/chacha.js";
import { sha256 } from "@noble/hashes/sha2.js";
import { utf8 } from "./bytes.mjs";

export function seededRandom(seed) {
  const key = sha256(utf8(`vaultgen-rng|${seed}`));
  const nonce = new Uint8Array(12);
  let buffered = new Uint8Array(0);
  let counter = 0;
  return (n) => {
    const out = new Uint8Array(n);
    let filled = 0;
    while (filled < n) {
      if (buffered.length === 0) {
        // 4 KiB of keystream at a time, continuing the block counter.
        buffered = chacha20(key, nonce, new Uint8Array(4096), undefined, counter);
        counter += 4096 / 64;
      }
      const take = Math.min(n - filled, buffered.length);
      out.set(buffered.subarray(0, take), filled);
      buffered = buffered.subarray(take);
      filled += take;
    }
    return out;
  };
}
