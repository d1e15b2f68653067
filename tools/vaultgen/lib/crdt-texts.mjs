// SPDX-License-Identifier: Apache-2.0
// Automerge documents of CRDT notes whose texts are ordinary but large, or compress well, or
// were written by several people: each is made by @automerge/automerge (its Wasm core, which
// builds a document of millions of characters without materialising a JavaScript copy),
// and each shape is named for the messages of the reader that judges the export.
//
//   documentShapes(random, { actors, large }) -> [{ shape, document: Uint8Array }]
//
// Large (`large: true`): 8-9 million characters of prose, and prose of one byte under the
// 16 MiB a note's text may hold. Always: a pasted 512x512 blank image as a data URI,
// 200,000 empty lines, 250,000 "=", a long paste mostly deleted again, two people pasting at
// the same place at once, and an edit history of three people typing, deleting and merging,
// saved whole and saved as a document followed by the changes made since.

import { createRequire } from "node:module";
import { crc32, deflateSync } from "node:zlib";
import { concat, u32be, utf8 } from "./bytes.mjs";

export const W = createRequire(import.meta.url)(
  "../../node_modules/@automerge/automerge/dist/mjs/wasm_bindgen_output/nodejs/automerge_wasm.cjs");

export const MAX_TEXT_BYTES = 16 * 1024 * 1024;
const ROOT = "_root";

// A white 512x512 greyscale PNG with stored (uncompressed) image data, as an app that pastes
// a screenshot without recompressing it writes one: 262 KB of bytes, 350 KB as base64.
function blankPng(size) {
  const chunk = (type, data) => concat(u32be(data.length), utf8(type), data,
                                       u32be(crc32(concat(utf8(type), data)) >>> 0));
  const ihdr = concat(u32be(size), u32be(size), Uint8Array.of(8, 0, 0, 0, 0));
  const rows = new Uint8Array(size * (size + 1)).fill(0xff);
  for (let y = 0; y < size; y++) rows[y * (size + 1)] = 0;  // filter "none" on every row
  return concat(Uint8Array.of(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a), chunk("IHDR", ihdr),
                chunk("IDAT", deflateSync(rows, { level: 0 })), chunk("IEND", new Uint8Array(0)));
}

const WORDS = ("the a of and to in was it that with for on as at by from we our their letters " +
  "river morning garden stone window evening summer winter friend house road city field forest " +
  "mountain small large old new bright dark quiet walked along into over under beside light " +
  "water café naïve résumé crème brûlée Straße Ωmega 日本語 メモ 東京 ☕ 😀 🌍 — “quoted” déjà vu").split(" ");

// Seeded prose of exactly `bytes` bytes of UTF-8: words, commas, sentences and paragraphs.
export function prose(random, bytes) {
  const parts = [];
  let length = 0;
  const picks = random(1 << 20);
  for (let i = 0; length < bytes - 64; i++) {
    const r = picks[i % picks.length] ^ picks[(i * 7 + 13) % picks.length];
    const word = WORDS[(r * 31 + (i >> 20)) % WORDS.length];
    const after = r > 252 ? ".\n\n" : r > 235 ? ". " : r > 215 ? ", " : " ";
    const piece = word + after;
    parts.push(piece);
    length += Buffer.byteLength(piece);
  }
  parts.push("x".repeat(bytes - length - 1), "\n");
  return parts.join("");
}

function pasted(actor, text) {
  const doc = W.create({ actor });
  doc.splice(doc.putObject(ROOT, "text", ""), 0, 0, text);
  doc.commit(null, 0);
  const bytes = doc.save();
  doc.free();
  return bytes;
}

// Three people edit one note: the first types it word by word, the second deletes and
// rewrites a phrase while the first goes on typing, both merge, the third deletes a range
// that spans both people's text. `incremental`: saved once part-way, then each later
// change appended as the app appends them.
function history([first, second, third], title, incremental) {
  const a = W.create({ actor: first });
  const text = a.putObject(ROOT, "text", "");
  a.commit(null, 1);
  const saved = [];
  let time = 2;
  for (const word of `---\ntitle: ${title}\n---\nMeeting on Tuesday about the garden, the café and the road.\n`.split(/(?<= )/)) {
    a.splice(text, a.length(text), 0, word);
    a.commit(null, time++);
  }
  if (incremental) saved.push(a.save());
  const b = a.fork(second);
  const tuesday = b.text(text).indexOf("Tuesday");
  b.splice(text, tuesday, "Tuesday".length, "Wednesday 😀");
  b.commit(null, time++);
  a.splice(text, a.length(text), 0, "Next: déjà vu, 日本語 notes.\n");
  a.commit(null, time++);
  a.merge(b);
  if (incremental) saved.push(a.saveIncremental());
  const c = a.fork(third);
  const from = c.text(text).indexOf("about");
  c.splice(text, from, c.text(text).indexOf("road") - from, "on the ");
  c.commit(null, time++);
  c.updateText(text, c.text(text).replace("Next", "Later"));
  c.commit(null, time++);
  a.merge(c);
  a.splice(text, a.length(text), 0, "— end\n");
  a.commit(null, time++);
  const bytes = incremental ? concat(...saved, a.saveIncremental()) : a.save();
  for (const d of [a, b, c]) d.free();
  return bytes;
}

// A long paste, most of it deleted again: a short text over many deleted characters.
function mostlyDeleted(actor) {
  const doc = W.create({ actor });
  const text = doc.putObject(ROOT, "text", "");
  doc.splice(text, 0, 0, `${"-".repeat(100000)}\nkept\n${"=".repeat(100000)}`);
  doc.commit(null, 1);
  doc.splice(text, 0, 100000);
  doc.splice(text, 6, 100000, "and the rest went\n");
  doc.commit(null, 2);
  const bytes = doc.save();
  doc.free();
  return bytes;
}

// Two people paste long runs at the same place at once; the merge interleaves by the rule
// the library keeps.
function concurrentPastes([first, second]) {
  const a = W.create({ actor: first });
  const text = a.putObject(ROOT, "text", "");
  a.splice(text, 0, 0, "start\nend\n");
  a.commit(null, 1);
  const b = a.fork(second);
  a.splice(text, 6, 0, "\n".repeat(50000));
  a.commit(null, 2);
  b.splice(text, 6, 0, "=".repeat(50000));
  b.commit(null, 2);
  a.merge(b);
  const bytes = a.save();
  a.free();
  b.free();
  return bytes;
}

export function documentShapes(random, { actors, large }) {
  const png = Buffer.from(blankPng(512)).toString("base64");
  const shapes = [
    { shape: "a pasted 512x512 blank image", document: () => pasted(actors[0], `![pasted](data:image/png;base64,${png})\n`) },
    { shape: "200,000 empty lines", document: () => pasted(actors[1], "\n".repeat(200000)) },
    { shape: "250,000 \"=\"", document: () => pasted(actors[2], "=".repeat(250000)) },
    { shape: "a long paste mostly deleted", document: () => mostlyDeleted(actors[3]) },
    { shape: "two people pasting at one place", document: () => concurrentPastes(actors.slice(4, 6)) },
    { shape: "three people's edits, saved whole", document: () => history(actors.slice(6, 9), "Minutes", false) },
    { shape: "three people's edits, saved as they were made", document: () => history(actors.slice(9, 12), "Minutes, as typed", true) },
  ];
  if (large) {
    shapes.push(
      { shape: "8-9 million characters of prose", document: () => pasted(actors[12], prose(random, 9_500_000)) },
      { shape: "prose one byte under the 16 MiB a note holds", document: () => pasted(actors[13], prose(random, MAX_TEXT_BYTES - 1)) });
  }
  return shapes.map(({ shape, document }) => ({ shape, document: document() }));
}
