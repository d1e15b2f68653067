// SPDX-License-Identifier: Apache-2.0
// Prints test vectors from independent implementations (@noble/post-quantum,
// @noble/curves) on fresh random seeds, one vector per line, for the differential tests
// of the C++ implementations. Usage: node pqc_vectors.mjs [count] [lattice|curve|all]
//
//   mlkem768 <d> <z> <m> <ek> <ciphertext> <shared secret> <random ciphertext> <its secret>
//   mldsa65 <xi> <public key>
//   ed25519 <seed> <public key> <X25519(clamped SHA-512(seed), u of a random point)> <that u>
//   point <32 random bytes> <"none" when they do not decode, else "small" or "large"> <u or "-">
//
// Every field is lowercase hex.
import { randomBytes } from 'node:crypto';
import { ml_kem768 } from '@noble/post-quantum/ml-kem.js';
import { ml_dsa65 } from '@noble/post-quantum/ml-dsa.js';
import { ed25519, x25519 } from '@noble/curves/ed25519.js';
import { sha512 } from '@noble/hashes/sha2.js';

const hex = (bytes) => Buffer.from(bytes).toString('hex');
const count = Number(process.argv[2] ?? 20);
const which = process.argv[3] ?? 'all';
const lattice = which !== 'curve', curve = which !== 'lattice';

for (let i = 0; i < count && lattice; i++) {
  const d = randomBytes(32), z = randomBytes(32), m = randomBytes(32);
  const { publicKey, secretKey } = ml_kem768.keygen(new Uint8Array([...d, ...z]));
  const { cipherText, sharedSecret } = ml_kem768.encapsulate(publicKey, new Uint8Array(m));
  const random = randomBytes(1088);
  const rejected = ml_kem768.decapsulate(new Uint8Array(random), secretKey);
  console.log(['mlkem768', hex(d), hex(z), hex(m), hex(publicKey), hex(cipherText),
               hex(sharedSecret), hex(random), hex(rejected)].join(' '));

  const xi = randomBytes(32);
  console.log(['mldsa65', hex(xi), hex(ml_dsa65.keygen(new Uint8Array(xi)).publicKey)].join(' '));
}

for (let i = 0; i < count && curve; i++) {
  const seed = new Uint8Array(randomBytes(32));
  const other = ed25519.Point.BASE.multiply(BigInt('0x' + hex(randomBytes(31))) + 1n);
  const u = ed25519.utils.toMontgomery(other.toBytes());
  const scalar = sha512(seed).slice(0, 32);  // x25519 clamps it
  console.log(['ed25519', hex(seed), hex(ed25519.getPublicKey(seed)),
               hex(x25519.scalarMult(scalar, u)), hex(u)].join(' '));

  const bytes = new Uint8Array(randomBytes(32));
  let point = null;
  try { point = ed25519.Point.fromBytes(bytes); } catch { point = null; }
  const kind = point === null ? 'none' : point.isSmallOrder() ? 'small' : 'large';
  const pointU = point === null ? '-' : hex(ed25519.utils.toMontgomery(bytes));
  console.log(['point', hex(bytes), kind, pointU].join(' '));
}
