// SPDX-License-Identifier: Apache-2.0
// Scheme headers and the associated-data layouts of the key wraps.

import { concat, u16be, u32be, u64be, utf8 } from "./bytes.mjs";

export const SCHEMES = {
  "v0.1": { header: concat(utf8("vorn.v0.1|"), Uint8Array.of(0x01)), infoPrefix: "vorn.v0.1 " },
  "v0.2": { header: concat(utf8("vorn.v0.2|"), Uint8Array.of(0x02)), infoPrefix: "vorn.v0.2 " },
};

export function lengthPrefixed(bytes) {
  if (bytes.length > 0xffff) throw new RangeError("value too long for a 16-bit length prefix");
  return concat(u16be(bytes.length), bytes);
}

// label: "password-wrap" or "recovery-wrap"; 0x01 names Argon2id.
export function credentialWrapAd(scheme, label, { memoryKib, passes, lanes, version = 0x13 }) {
  return concat(SCHEMES[scheme].header, lengthPrefixed(utf8(label)), Uint8Array.of(0x01), u32be(memoryKib),
                u32be(passes), Uint8Array.of(lanes, version));
}

export function itemsKeyWrapAd(scheme, itemsKeyId) {
  return concat(SCHEMES[scheme].header, itemsKeyId);
}

export function groupKeyWrapAd(groupKeyNumber, vaultId) {
  return concat(SCHEMES["v0.2"].header, lengthPrefixed(utf8("group-key-wrap")), u64be(groupKeyNumber), vaultId);
}

export function personWrapAd(fingerprint, itemsKeyId) {
  return concat(SCHEMES["v0.2"].header, lengthPrefixed(utf8("person-wrap-root-key")), fingerprint, itemsKeyId);
}
