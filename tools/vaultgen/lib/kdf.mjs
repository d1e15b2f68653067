// SPDX-License-Identifier: Apache-2.0
// Credential keys (Argon2id, @noble/hashes) and HKDF-SHA-256 subkeys.

import { argon2id } from "@noble/hashes/argon2.js";
import { hkdf } from "@noble/hashes/hkdf.js";
import { sha256 } from "@noble/hashes/sha2.js";
import { concat, utf8 } from "./bytes.mjs";
import { SCHEMES } from "./encoding.mjs";

export const SALT_LABELS = {
  password: { "v0.1": "vorn.v0.1 argon2id-password|", "v0.2": "vorn.v0.2 argon2id-password|" },
  recovery: { "v0.1": "vorn.v0.1 argon2id-recovery|", "v0.2": "vorn.v0.2 argon2id-recovery|" },
  identity: { "v0.2": "vorn.v0.2 argon2id-person-identity|" },
};

// First 16 bytes of SHA-256(label || first || second).
export function argon2Salt(label, first, second) {
  return sha256(concat(utf8(label), first, second)).subarray(0, 16);
}

export function credentialKey(credentialBytes, salt, { memoryKib, passes, lanes }) {
  return argon2id(credentialBytes, salt, { t: passes, m: memoryKib, p: lanes, version: 0x13, dkLen: 32 });
}

// HKDF-SHA-256 with a 32-zero-byte salt and info = scheme prefix + label.
export function subkey(parentKey, scheme, label) {
  return hkdf(sha256, parentKey, new Uint8Array(32), utf8(SCHEMES[scheme].infoPrefix + label), 32);
}

// Recovery and identity phrases are used in normalized form: NFKD, ASCII letters lowered,
// runs of white space folded to one space, trimmed.
export function normalizePhrase(phrase) {
  return phrase.normalize("NFKD").replace(/[A-Z]/g, (c) => c.toLowerCase()).split(/\s+/u).filter(Boolean).join(" ");
}
