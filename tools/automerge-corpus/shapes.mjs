#!/usr/bin/env node
// Legal note documents of shapes a random history rarely makes, made by @automerge/automerge:
// texts that compress well (a short document that expands to a long text) and long texts, up
// to the 16 MiB a note may hold, some saved whole and then edited. Written as a corpus for the differential test (NAME.automerge,
// NAME.txt and manifest.tsv, as gen.mjs writes them), once: a complete directory is kept.
//
//   node shapes.mjs --out DIR [--large yes]
//     --large yes  adds the long texts (9 million characters of prose, edited or not, and 16 MiB
//                  of it): slow to make.

import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { W, libraryRead } from "./gen.mjs";

// A seeded generator (mulberry32), so the prose is the same on every run.
function random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const WORDS = ("the of and to in is was for on that with as by at from note list idea plan café naïve " +
  "über 東京 データ 😀 draft review meeting tomorrow project notes ideas todo done later").split(" ");
// Seeded prose of `units` UTF-16 code units, or of at most `bytes` UTF-8 bytes.
function prose({ units = Infinity, bytes = Infinity }, seed) {
  const rng = random(seed);
  const parts = [];
  let length = 0, size = 0;
  for (;;) {
    const w = WORDS[Math.floor(rng() * WORDS.length)] + (rng() < 0.08 ? ".\n" : " ");
    const b = Buffer.byteLength(w);
    if (length + w.length > units || size + b > bytes) break;
    parts.push(w);
    length += w.length;
    size += b;
  }
  return parts.join("");
}

// A blank 512x512 greyscale bitmap (8 bits a pixel, a 256-entry palette) as a data URI, the
// way an editor pastes an image: about 350 KB of text that is nearly all "A".
function blankImageUri() {
  const width = 512, height = 512, palette = 256 * 4, offset = 14 + 40 + palette;
  const bmp = Buffer.alloc(offset + width * height);
  bmp.write("BM", 0, "latin1");
  bmp.writeUInt32LE(bmp.length, 2);
  bmp.writeUInt32LE(offset, 10);
  bmp.writeUInt32LE(40, 14);
  bmp.writeInt32LE(width, 18);
  bmp.writeInt32LE(height, 22);
  bmp.writeUInt16LE(1, 26);
  bmp.writeUInt16LE(8, 28);
  bmp.writeUInt32LE(width * height, 34);
  for (let i = 0; i < 256; i++) bmp.fill(i, 54 + i * 4, 54 + i * 4 + 3);
  bmp.fill(0xff, offset);  // white
  return `![pasted](data:image/bmp;base64,${bmp.toString("base64")})\n`;
}

// A document whose text is typed in pieces of `piece` characters (one change each), or pasted
// at once (piece 0), by one actor.
function typedIn(text, piece) {
  const doc = W.create({ actor: "5ea5ea5ea5ea5ea5ea5ea5ea5ea5ea5" + "0" });
  const t = doc.putObject("_root", "text", "");
  doc.commit(null, 1700000000);
  const step = piece > 0 ? piece : text.length;
  for (let at = 0, time = 1700000001; at < text.length; at += step, time++) {
    doc.splice(t, at, 0, text.slice(at, at + step));
    doc.commit(null, time);
  }
  const bytes = doc.save();
  doc.free();
  return bytes;
}

// A text saved whole, then edited on two devices (insertions and deletions at random places,
// mostly inside runs of characters typed in order), merged and saved incrementally: a saved
// document followed by the new changes, the way a long note grows after it was first saved.
function editedAfterSave(text, piece, seed) {
  const rng = random(seed);
  const doc = W.create({ actor: "5ea5ea5ea5ea5ea5ea5ea5ea5ea5ea5" + "1" });
  const t = doc.putObject("_root", "text", "");
  doc.commit(null, 1700000000);
  for (let at = 0, time = 1700000001; at < text.length; at += piece, time++) {
    doc.splice(t, at, 0, text.slice(at, at + piece));
    doc.commit(null, time);
  }
  const saved = doc.save();
  const other = doc.fork("0be0be0be0be0be0be0be0be0be0be0b");
  let time = 1800000000;
  for (const [d, edits] of [[doc, 40], [other, 40]]) {
    for (let e = 0; e < edits; e++) {
      const length = d.length(t);
      const at = Math.floor(rng() * (length + 1));
      if (rng() < 0.4 && length > 0) d.splice(t, Math.min(at, length - 1), Math.min(1 + Math.floor(rng() * 40), length - Math.min(at, length - 1)));
      else d.splice(t, at, 0, prose({ units: 1 + Math.floor(rng() * 12) }, seed + e));
      if (e % 5 === 4) d.commit(null, ++time);
    }
    d.commit(null, ++time);
  }
  doc.merge(other);
  const bytes = Buffer.concat([Buffer.from(saved), Buffer.from(doc.saveIncremental())]);
  doc.free();
  other.free();
  return bytes;
}

export const SMALL = [
  ["blank-image-data-uri", () => typedIn(blankImageUri(), 0)],
  ["empty-lines-200000", () => typedIn("\n".repeat(200000), 0)],
  ["equals-250000", () => typedIn("=".repeat(250000), 0)],
  ["equals-typed-250000", () => typedIn("=".repeat(250000), 1000)],
  ["one-char-repeated-4mib", () => typedIn("a".repeat(4 << 20), 0)],
  ["emoji-repeated-100000", () => typedIn("😀".repeat(100000), 0)],
  ["prose-1mib", () => typedIn(prose({ bytes: 1 << 20 }, 1), 4096)],
  ["prose-1mib-edited", () => editedAfterSave(prose({ bytes: 1 << 20 }, 2), 4096, 2)],
  ["prose-12kib-edited", () => editedAfterSave(prose({ bytes: 12288 }, 4), 1024, 4)],
  ["equals-250000-edited", () => editedAfterSave("=".repeat(250000), 250000, 3)],
];
const LARGE = [
  ["prose-9m-characters", () => typedIn(prose({ units: 9000000 }, 9), 1 << 20)],
  ["prose-16mib", () => typedIn(prose({ bytes: 16 << 20 }, 16), 1 << 22)],
  ["prose-9m-characters-edited", () => editedAfterSave(prose({ units: 9000000 }, 10), 1 << 20, 10)],
];

function main() {
  const opts = {};
  const argv = process.argv.slice(2);
  for (let i = 0; i < argv.length; i += 2) opts[argv[i].replace(/^--/, "")] = argv[i + 1];
  if (!opts.out) {
    console.error("usage: shapes.mjs --out DIR [--large yes]");
    process.exit(2);
  }
  const list = opts.large === "yes" ? [...SMALL, ...LARGE] : SMALL;
  const wanted = list.map(([name]) => name).join(",") + "\n";
  const stamp = join(opts.out, "complete");
  if (existsSync(stamp) && readFileSync(stamp, "utf8") === wanted) {
    console.log(`shapes: ${opts.out} is up to date`);
    return;
  }
  mkdirSync(opts.out, { recursive: true });
  rmSync(stamp, { force: true });
  let manifest = "";
  for (const [name, make] of list) {
    const bytes = make();
    const [kind, text] = libraryRead(bytes);
    writeFileSync(join(opts.out, `${name}.automerge`), bytes);
    if (kind === "text") writeFileSync(join(opts.out, `${name}.txt`), text);
    manifest += `${name}\t${kind}\t${bytes.length} bytes\n`;
    console.log(`shapes: ${name}: ${bytes.length} bytes, ${kind}${kind === "text" ? ` of ${Buffer.byteLength(text)} bytes` : ""}`);
  }
  writeFileSync(join(opts.out, "manifest.tsv"), manifest);
  writeFileSync(stamp, wanted);
}

if (import.meta.url === `file://${process.argv[1]}`) main();
