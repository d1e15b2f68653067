// Prints test vectors from independent implementations (@noble/post-quantum,
// @noble/curves) on fresh random seeds, one vector per line, for the differential tests
// of the C++ implementations. Usage: node pqc_vectors.mjs [count]
//
//   mlkem768 <d> <z> <m> <ek> <ciphertext> <shared secret> <random ciphertext> <its secret>
//   mldsa65 <xi> <public key>
//
// Every field is lowercase hex.
import { randomBytes } from 'node:crypto';
import { ml_kem768 } from '@noble/post-quantum/ml-kem.js';
import { ml_dsa65 } from '@noble/post-quantum/ml-dsa.js';

const hex = (bytes) => Buffer.from(bytes).toString('hex');
const count = Number(process.argv[2] ?? 20);

for (let i = 0; i < count; i++) {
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
