// Note blobs as the app writes them: "VO01" (markdown body) and "NC05" (an Automerge
// document whose root "text" holds the markdown). Both are a fixed header followed by two
// sealed values: the note key sealed under the items key, then the body sealed under the
// note key.
//
// Sealing is XChaCha20-Poly1305 (@noble/ciphers) with the 16-byte Poly1305 tag replaced by a
// 32-byte SHA-256 commitment (@noble/hashes) over key, nonce, AD length (u32 BE), AD and the
// Poly1305 tag.

import * as Automerge from "@automerge/automerge";
import { xchacha20poly1305 } from "@noble/ciphers/chacha.js";
import { sha256 } from "@noble/hashes/sha2.js";

const enc = new TextEncoder();

export const NOTE_FORMATS = {
  VO01: { magic: "VO01", version: 1, header: schemeHeader("vorn.v0.1|", 0x01) },
  NC05: { magic: "NC05", version: 2, header: schemeHeader("vorn.v0.2|", 0x02) },
};

export const MAX_BODY = 16 * 1024 * 1024;

function schemeHeader(text, byte) {
  return Uint8Array.from([...enc.encode(text), byte]);
}

function concat(...parts) {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) { out.set(p, at); at += p.length; }
  return out;
}

function u16be(n) { return Uint8Array.from([(n >>> 8) & 0xff, n & 0xff]); }
function u32be(n) { return Uint8Array.from([n >>> 24, (n >>> 16) & 0xff, (n >>> 8) & 0xff, n & 0xff]); }

function lengthPrefixed(bytes) {
  if (bytes.length > 0xffff) throw new Error("value too long for a 16-bit length prefix");
  return concat(u16be(bytes.length), bytes);
}

// The committing seal: ciphertext followed by the 32-byte commitment.
export function seal(key, nonce, plaintext, ad) {
  const sealed = xchacha20poly1305(key, nonce, ad).encrypt(plaintext);
  const ciphertext = sealed.subarray(0, sealed.length - 16);
  const poly = sealed.subarray(sealed.length - 16);
  const commitment = sha256(concat(key, nonce, u32be(ad.length), ad, poly));
  return concat(ciphertext, commitment);
}

export function noteKeyAd(format, itemsKeyId, noteId) {
  return concat(NOTE_FORMATS[format].header, itemsKeyId, noteId);
}

export function noteBodyAd(format, itemsKeyId, noteId) {
  return concat(noteKeyAd(format, itemsKeyId, noteId), lengthPrefixed(enc.encode("text/markdown")));
}

// Seals `body` (bytes) as a note blob of `format` ("VO01" or "NC05"). `random(n)` supplies
// the note key and the two nonces, so a seeded source gives reproducible blobs.
export function sealNoteBlob({ format, noteId, itemsKey, itemsKeyId, body, random }) {
  const f = NOTE_FORMATS[format];
  if (!f) throw new Error(`unknown note format ${format}`);
  for (const [name, value, len] of [["noteId", noteId, 16], ["itemsKey", itemsKey, 32],
                                     ["itemsKeyId", itemsKeyId, 16]]) {
    if (!(value instanceof Uint8Array) || value.length !== len) throw new Error(`${name} must be ${len} bytes`);
  }
  if (body.length > MAX_BODY) throw new Error("note body over 16 MiB");
  const noteKey = random(32);
  const keyNonce = random(24);
  const bodyNonce = random(24);
  const sealedKey = seal(itemsKey, keyNonce, noteKey, noteKeyAd(format, itemsKeyId, noteId));
  const sealedBody = seal(noteKey, bodyNonce, body, noteBodyAd(format, itemsKeyId, noteId));
  noteKey.fill(0);
  return concat(enc.encode(f.magic), Uint8Array.from([f.version, 0]), itemsKeyId, keyNonce,
                u16be(sealedKey.length), sealedKey, bodyNonce, u32be(sealedBody.length), sealedBody);
}

// The Automerge document of a CRDT note: the root "text" is a text object holding `markdown`.
// `actor` (hex) makes the bytes reproducible.
export function noteDocument(markdown, { actor } = {}) {
  let doc = Automerge.init(actor ? { actor } : undefined);
  doc = Automerge.change(doc, { time: 0 }, (d) => { d.text = ""; });
  if (markdown.length > 0) {
    doc = Automerge.change(doc, { time: 0 }, (d) => { Automerge.splice(d, ["text"], 0, 0, markdown); });
  }
  return Automerge.save(doc);
}

// A note file of either format holding `markdown`.
export function sealNote({ format, noteId, itemsKey, itemsKeyId, markdown, random, actor }) {
  const body = format === "NC05" ? noteDocument(markdown, { actor }) : enc.encode(markdown);
  return sealNoteBlob({ format, noteId, itemsKey, itemsKeyId, body, random });
}
