// SPDX-License-Identifier: Apache-2.0
// Note blobs as the app writes them: "VO01" (markdown body) and "NC05" (an Automerge
// document whose root "text" holds the markdown). Both are a fixed header followed by two
// sealed values: the note key sealed under the items key, then the body sealed under the
// note key.
// Sealed with the committing AEAD of seal.mjs; the document bodies of "NC05" are written by
// @automerge/automerge.

import * as Automerge from "@automerge/automerge";
import { concat, u16be, u32be, utf8 } from "./bytes.mjs";
import { SCHEMES, lengthPrefixed } from "./encoding.mjs";
import { seal } from "./seal.mjs";

export const NOTE_FORMATS = {
  VO01: { magic: "VO01", version: 1, header: SCHEMES["v0.1"].header },
  NC05: { magic: "NC05", version: 2, header: SCHEMES["v0.2"].header },
};

export const MAX_BODY = 16 * 1024 * 1024;

export function noteKeyAd(format, itemsKeyId, noteId) {
  return concat(NOTE_FORMATS[format].header, itemsKeyId, noteId);
}

export function noteBodyAd(format, itemsKeyId, noteId) {
  return concat(noteKeyAd(format, itemsKeyId, noteId), lengthPrefixed(utf8("text/markdown")));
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
  return concat(utf8(f.magic), Uint8Array.from([f.version, 0]), itemsKeyId, keyNonce,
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
  const body = format === "NC05" ? noteDocument(markdown, { actor }) : utf8(markdown);
  return sealNoteBlob({ format, noteId, itemsKey, itemsKeyId, body, random });
}
