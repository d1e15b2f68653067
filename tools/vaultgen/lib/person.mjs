// SPDX-License-Identifier: Apache-2.0
// The person wrap of NTV7 vaults, built with independent libraries: the identity phrase's
// person keys (Argon2id, HKDF, @noble/post-quantum ML-KEM-768 and ML-DSA-65, @noble/curves
// Ed25519) and the root key sealed to them with a hybrid of ML-KEM-768 encapsulation and an
// ephemeral X25519 exchange.
//
// Person keys: identity key = Argon2id(phrase, salt, 256 MiB, 3 passes, 2 lanes) with
// salt = argon2Salt("vorn.v0.2 argon2id-person-identity|", person id, 16 zero bytes) and
// person id = SHA-256("vorn.person-id|" || phrase)[0..16]; PRK = HKDF-Extract(32 zero bytes,
// identity key); KEM seed (64), Ed25519 seed (32) and ML-DSA seed (32) are HKDF-Expand of PRK
// under their labels; the fingerprint is SHA-256(label || ek || Ed25519 public key || ML-DSA
// public key).
//
// Wrap: (ciphertext, K1) = ML-KEM.Encaps(ek); ephemeral Edwards point E = e B for a fresh
// seed; K2 = X25519(e, u of the person's Ed25519 public key); wrap key =
// HMAC-SHA-256("vorn.person-wrap-ss v1|", K2 || K1); the root key is sealed under it with the
// person wrap AD (fingerprint, items key id).
//
// The Argon2id step takes about 25 s in JavaScript, so identity keys are cached per phrase
// for the life of the process.

import { ml_dsa65 } from "@noble/post-quantum/ml-dsa.js";
import { ml_kem768 } from "@noble/post-quantum/ml-kem.js";
import { ed25519, x25519 } from "@noble/curves/ed25519.js";
import { expand, extract } from "@noble/hashes/hkdf.js";
import { hmac } from "@noble/hashes/hmac.js";
import { sha256 } from "@noble/hashes/sha2.js";
import { concat, utf8 } from "./bytes.mjs";
import { personWrapAd } from "./encoding.mjs";
import { argon2Salt, credentialKey, normalizePhrase, SALT_LABELS } from "./kdf.mjs";
import { seal } from "./seal.mjs";

export const IDENTITY_ARGON2 = { memoryKib: 262144, passes: 3, lanes: 2 };

const identityKeys = new Map();

export function identityKey(phraseBytes) {
  const cacheKey = Buffer.from(phraseBytes).toString("hex");
  if (!identityKeys.has(cacheKey)) {
    const personId = sha256(concat(utf8("vorn.person-id|"), phraseBytes)).subarray(0, 16);
    const salt = argon2Salt(SALT_LABELS.identity["v0.2"], personId, new Uint8Array(16));
    identityKeys.set(cacheKey, credentialKey(phraseBytes, salt, IDENTITY_ARGON2));
  }
  return identityKeys.get(cacheKey);
}

export function personKeys(identityKeyBytes) {
  const prk = extract(sha256, identityKeyBytes, new Uint8Array(32));
  const kemSeed = expand(sha256, prk, utf8("vorn.person-kem v1|"), 64);
  const ed25519Seed = expand(sha256, prk, utf8("vorn.person-ed25519 v1|"), 32);
  const mldsaSeed = expand(sha256, prk, utf8("vorn.person-mldsa v1|"), 32);
  const kemPublicKey = ml_kem768.keygen(kemSeed).publicKey;
  const ed25519PublicKey = ed25519.getPublicKey(ed25519Seed);
  const mldsaPublicKey = ml_dsa65.keygen(mldsaSeed).publicKey;
  const fingerprint = sha256(concat(utf8("vorn.person-fingerprint v1|"), kemPublicKey, ed25519PublicKey,
                                    mldsaPublicKey));
  return { kemPublicKey, ed25519PublicKey, mldsaPublicKey, fingerprint };
}

// The extension point of meta.mjs: { rootKey, itemsKeyId, random, identityPhrase } in,
// { mlkemCiphertext, ephemeralPoint, nonce, sealed } out.
export function sealPersonWrap({ rootKey, itemsKeyId, random, identityPhrase }) {
  if (identityPhrase === undefined) throw new Error("an NTV7 person wrap needs an identity phrase");
  const person = personKeys(identityKey(utf8(normalizePhrase(identityPhrase))));

  const { cipherText, sharedSecret: kemSecret } = ml_kem768.encapsulate(person.kemPublicKey, random(32));
  const ephemeralSeed = random(32);
  const ephemeralPoint = ed25519.getPublicKey(ephemeralSeed);
  const curveSecret = x25519.scalarMult(ed25519.utils.toMontgomerySecret(ephemeralSeed),
                                        ed25519.utils.toMontgomery(person.ed25519PublicKey));
  const wrapKey = hmac(sha256, utf8("vorn.person-wrap-ss v1|"), concat(curveSecret, kemSecret));
  const nonce = random(24);
  const sealed = seal(wrapKey, nonce, rootKey, personWrapAd(person.fingerprint, itemsKeyId));
  wrapKey.fill(0);
  return { mlkemCiphertext: cipherText, ephemeralPoint, nonce, sealed };
}
