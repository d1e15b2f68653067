// SPDX-License-Identifier: Apache-2.0
// Prints the person keys of random identity keys as the vault generator derives them, for
// the differential test of the C++ derivation. Usage: node person_keys.mjs [count]
//
//   person <identity key> <KEM encapsulation key> <Ed25519 public key> <ML-DSA public key> <fingerprint>
import { randomBytes } from "node:crypto";
import { personKeys } from "../vaultgen/lib/person.mjs";

const hex = (bytes) => Buffer.from(bytes).toString("hex");
const count = Number(process.argv[2] ?? 5);
for (let i = 0; i < count; i++) {
  const identityKey = new Uint8Array(randomBytes(32));
  const p = personKeys(identityKey);
  console.log(["person", hex(identityKey), hex(p.kemPublicKey), hex(p.ed25519PublicKey), hex(p.mldsaPublicKey),
               hex(p.fingerprint)].join(" "));
}
