// SPDX-License-Identifier: Apache-2.0
// vault.meta of every generation, built from the format's layout with independent
// libraries. `buildVaultMeta` returns the file bytes and the keys a reader must recover.
//
// Base record (345 bytes): magic, version, flags, vault id, KDF algorithm (1), Argon2 memory
// KiB (u32), passes (u32), lanes, version (0x13), password salt, recovery salt, password
// wrap nonce + sealed root key, recovery wrap nonce + sealed root key, items key id, items
// key wrap nonce + sealed items key.
// NTV5: flags bits 0-1 = mode (1: extension seal; 2: extension seal + block), bit 4 = trailer.
// NTV6/7/8: group key wrap, group key number (u64), opaque block length (u32) and block.
// NTV7: ML-KEM-768 ciphertext, ephemeral point, person wrap nonce + sealed root key.

import { concat, u32be, u64be, utf8 } from "./bytes.mjs";
import { credentialWrapAd, groupKeyWrapAd, itemsKeyWrapAd } from "./encoding.mjs";
import { argon2Salt, credentialKey, normalizePhrase, SALT_LABELS, subkey } from "./kdf.mjs";
import { wrapKey } from "./seal.mjs";

export const GENERATIONS = {
  VOV1: { version: 1, scheme: "v0.1", recovery: true, group: false },
  NTV5: { version: 2, scheme: "v0.2", recovery: true, group: false },
  NTV6: { version: 2, scheme: "v0.2", recovery: true, group: true },
  NTV7: { version: 2, scheme: "v0.2", recovery: false, group: true, identity: true },
  NTV8: { version: 2, scheme: "v0.2", recovery: false, group: true },
};

// The smallest cost the reader accepts: 8 MiB, 1 pass, 1 lane.
export const FAST_ARGON2 = { memoryKib: 8192, passes: 1, lanes: 1 };

function credentialWrap(kind, scheme, credentialBytes, vaultId, salt, argon2, rootKey, random) {
  const key = credentialKey(credentialBytes, argon2Salt(SALT_LABELS[kind][scheme], vaultId, salt), argon2);
  const wrap = wrapKey(key, rootKey, credentialWrapAd(scheme, `${kind}-wrap`, argon2), random);
  key.fill(0);
  return wrap;
}

// Options:
//   generation  "VOV1" | "NTV5" | "NTV6" | "NTV7" | "NTV8"
//   password    string (UTF-8 bytes as given)
//   recoveryPhrase  string, normalized before use; VOV1/NTV5/NTV6 only
//   random      (n) => Uint8Array, e.g. seededRandom(seed)
//   argon2      { memoryKib, passes, lanes } (default FAST_ARGON2)
//   ntv5Flags   NTV5 flags byte (default 0); ntv5BlockLength for mode 2 (default 64)
//   opaqueLength  NTV6..8 opaque block length (default 56); groupKeyNumber (default 1)
//   personWrap  NTV7: ({ rootKey, itemsKeyId, vaultId, random }) => { mlkemCiphertext (1088),
//               ephemeralPoint (32), nonce (24), sealed (64) }; without it the person wrap is
//               random placeholder bytes that no identity phrase opens.
// Returns { bytes, keys: { vaultId, itemsKeyId, rootKey, groupKey?, itemsKey, groupKeyNumber? },
//           recoveryPhrase?, personWrap: "module" | "placeholder" | undefined }.
export function buildVaultMeta(options) {
  const { generation, password, random } = options;
  const g = GENERATIONS[generation];
  if (!g) throw new Error(`unknown generation ${generation}`);
  const argon2 = { ...FAST_ARGON2, ...(options.argon2 ?? {}) };
  const flags = generation === "NTV5" ? (options.ntv5Flags ?? 0) : 0;
  if (flags & 0xec || (flags & 3) === 3) throw new Error(`invalid NTV5 flags ${flags}`);

  const vaultId = random(16);
  const rootKey = random(32);
  const itemsKey = random(32);
  const itemsKeyId = random(16);
  const groupKey = g.group ? random(32) : undefined;
  const groupKeyNumber = g.group ? BigInt(options.groupKeyNumber ?? 1) : undefined;

  const passwordSalt = random(16);
  const passwordWrap = credentialWrap("password", g.scheme, utf8(password), vaultId, passwordSalt, argon2, rootKey, random);

  let recoverySalt = new Uint8Array(16);
  let recoveryWrap = { nonce: new Uint8Array(24), sealed: new Uint8Array(64) };
  const recoveryPhrase = g.recovery ? options.recoveryPhrase : undefined;
  if (recoveryPhrase !== undefined) {
    recoverySalt = random(16);
    recoveryWrap = credentialWrap("recovery", g.scheme, utf8(normalizePhrase(recoveryPhrase)), vaultId, recoverySalt,
                                  argon2, rootKey, random);
  }

  // The items key is opened by "itemsKey-wrap" of the group key (v0.2) when there is one,
  // else of the root key in the vault's scheme.
  const itemsScheme = g.group ? "v0.2" : g.scheme;
  const itemsWrapKey = subkey(g.group ? groupKey : rootKey, itemsScheme, "itemsKey-wrap");
  const itemsWrap = wrapKey(itemsWrapKey, itemsKey, itemsKeyWrapAd(itemsScheme, itemsKeyId), random);

  const base = concat(utf8(generation), Uint8Array.of(g.version, flags), vaultId, Uint8Array.of(0x01),
                      u32be(argon2.memoryKib), u32be(argon2.passes), Uint8Array.of(argon2.lanes, 0x13),
                      passwordSalt, recoverySalt, passwordWrap.nonce, passwordWrap.sealed, recoveryWrap.nonce,
                      recoveryWrap.sealed, itemsKeyId, itemsWrap.nonce, itemsWrap.sealed);
  if (base.length !== 345) throw new Error("base record is not 345 bytes");

  const parts = [base];
  let personWrapSource;
  if (generation === "NTV5") {
    const mode = flags & 3;
    if (mode >= 1) parts.push(random(24), random(48));  // extension seal (never opened by the reader)
    if (mode === 2) {
      const n = options.ntv5BlockLength ?? 64;
      parts.push(random(24), u32be(n), random(n));
    }
    if (flags & 0x10) parts.push(random(24), random(48));  // trailer seal
  }
  if (g.group) {
    const groupWrapKey = subkey(rootKey, "v0.2", "group-key-wrap");
    const groupWrap = wrapKey(groupWrapKey, groupKey, groupKeyWrapAd(groupKeyNumber, vaultId), random);
    const n = options.opaqueLength ?? 56;
    parts.push(groupWrap.nonce, groupWrap.sealed, u64be(groupKeyNumber), u32be(n), random(n));
    groupWrapKey.fill(0);
  }
  if (g.identity) {
    if (options.personWrap) {
      const p = options.personWrap({ rootKey, itemsKeyId, vaultId, random });
      parts.push(p.mlkemCiphertext, p.ephemeralPoint, p.nonce, p.sealed);
      personWrapSource = "module";
    } else {
      parts.push(random(1088), random(32), random(24), random(64));
      personWrapSource = "placeholder";
    }
  }
  itemsWrapKey.fill(0);

  return {
    bytes: concat(...parts),
    keys: { vaultId, itemsKeyId, rootKey, groupKey, itemsKey, groupKeyNumber },
    recoveryPhrase,
    personWrap: personWrapSource,
  };
}
