// SPDX-License-Identifier: Apache-2.0
// A generated vault: its files (relative path -> bytes) and what a reader must find in it.
// Later modules add their files (notes, attachments, ...) to `files` and their facts to
// `expected`; gen.mjs writes both.

import { entropyToMnemonic } from "@scure/bip39";
import { wordlist } from "@scure/bip39/wordlists/english.js";
import { toHex } from "./bytes.mjs";
import { buildVaultMeta, GENERATIONS } from "./meta.mjs";
import { seededRandom } from "./rng.mjs";

// NTV7's person wrap comes from ./person.mjs (export `sealPersonWrap`) when that module
// exists; otherwise the wrap is placeholder bytes and only the master password opens the vault.
async function loadPersonWrap() {
  try {
    const person = await import("./person.mjs");
    return typeof person.sealPersonWrap === "function" ? person.sealPersonWrap : undefined;
  } catch (error) {
    if (error?.code === "ERR_MODULE_NOT_FOUND" && String(error.message).includes("person.mjs")) return undefined;
    throw error;
  }
}

export async function generateVault(options) {
  const { seed, generation } = options;
  const g = GENERATIONS[generation];
  if (!g) throw new Error(`unknown generation ${generation}`);
  const random = seededRandom(seed);
  const password = options.password ?? `password-${seed}`;
  // Recovery phrases are 24 BIP-39 words; one is drawn from the seed when none is given.
  let recoveryPhrase;
  if (g.recovery && options.recovery !== false) {
    recoveryPhrase = options.recoveryPhrase ?? entropyToMnemonic(random(32), wordlist);
  }
  let personWrap;
  if (g.identity) {
    const seal = await loadPersonWrap();
    if (seal && options.identityPhrase !== undefined) {
      personWrap = (ctx) => seal({ ...ctx, identityPhrase: options.identityPhrase });
    }
  }
  const meta = buildVaultMeta({ ...options, password, recoveryPhrase, random, personWrap });

  const k = meta.keys;
  return {
    files: new Map([["vault.meta", meta.bytes]]),
    random,  // continues the seeded stream for modules that add more files
    keys: k,
    expected: {
      seed: String(seed),
      generation,
      scheme: g.scheme,
      password,
      recoveryPhrase: meta.recoveryPhrase ?? null,
      memoryKib: (options.argon2?.memoryKib ?? 8192),
      vaultId: toHex(k.vaultId),
      itemsKeyId: toHex(k.itemsKeyId),
      rootKey: toHex(k.rootKey),
      groupKey: k.groupKey ? toHex(k.groupKey) : null,
      itemsKey: toHex(k.itemsKey),
      groupKeyNumber: k.groupKeyNumber !== undefined ? k.groupKeyNumber.toString() : null,
      ntv5Flags: generation === "NTV5" ? (options.ntv5Flags ?? 0) : null,
      personWrap: meta.personWrap ?? null,
      identityPhrase: personWrap ? options.identityPhrase : null,
    },
  };
}
