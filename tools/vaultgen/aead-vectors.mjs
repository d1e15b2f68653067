#!/usr/bin/env node
// SPDX-License-Identifier: Apache-2.0
// Prints sealed values made with @noble/ciphers, one per line, for differential tests of the
// committing AEAD: "key nonce ad plaintext sealed" in hex ("-" for empty).
//
//   node tools/vaultgen/aead-vectors.mjs [--seed N]

import { parseArgs } from "node:util";
import { toHex } from "./lib/bytes.mjs";
import { seededRandom } from "./lib/rng.mjs";
import { seal } from "./lib/seal.mjs";

const { values } = parseArgs({ options: { seed: { type: "string", default: "aead" } } });
const random = seededRandom(values.seed);
const field = (bytes) => (bytes.length ? toHex(bytes) : "-");
for (const plaintextLength of [0, 1, 15, 16, 17, 32, 63, 64, 65, 1000]) {
  for (const adLength of [0, 1, 16, 17, 100]) {
    const key = random(32), nonce = random(24), ad = random(adLength), plaintext = random(plaintextLength);
    console.log([key, nonce, ad, plaintext, seal(key, nonce, plaintext, ad)].map(field).join(" "));
  }
}
