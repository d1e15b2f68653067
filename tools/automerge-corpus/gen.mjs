#!/usr/bin/env node
// Seeded generator of Automerge documents with real editing histories, and of what
// @automerge/automerge itself reads from each: the differential corpus of our reader.
//
//   node gen.mjs --seed S --count N --out DIR [--start K] [--append yes]
//   node gen.mjs --seed S --only I --out DIR        (one document again, for a repro)
//
// Document i of seed S is the same bytes on every run (actors, change times and every
// random choice come from a generator seeded by S and i). DIR receives, per document,
// NAME.automerge (the bytes) and, when the library reads a text, NAME.txt (its UTF-8), plus
// one line per document in DIR/manifest.tsv: NAME <tab> KIND <tab> description, where KIND is
//   text    the library loads the bytes and the root "text" is a text object (NAME.txt);
//   notext  it loads them and the root "text" is absent or a scalar value;
//   error   its load rejects the bytes.
// DIR/manifest.tsv is rewritten unless --append yes (batches of one run share a DIR).

import { appendFileSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { deflateRawSync } from "node:zlib";
import { createRequire } from "node:module";
import { sha256 } from "@noble/hashes/sha2.js";

// The engine of @automerge/automerge (its wasm build for Node), used without the JS proxies.
export const W = createRequire(import.meta.url)(
  "../node_modules/@automerge/automerge/dist/mjs/wasm_bindgen_output/nodejs/automerge_wasm.cjs");

// ---------------------------------------------------------------- randomness

function mulberry32(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

class Rng {
  constructor(seed, index) {
    const h = sha256(new TextEncoder().encode(`${seed}/${index}`));
    this.next = mulberry32((h[0] | (h[1] << 8) | (h[2] << 16) | (h[3] << 24)) >>> 0);
  }
  int(n) { return Math.floor(this.next() * n); }           // 0 .. n-1
  range(lo, hi) { return lo + this.int(hi - lo + 1); }      // lo .. hi
  chance(p) { return this.next() < p; }
  pick(list) { return list[this.int(list.length)]; }
  hex(bytes) {
    let s = "";
    for (let i = 0; i < bytes; i++) s += this.int(256).toString(16).padStart(2, "0");
    return s;
  }
}

const ALPHABETS = {
  ascii: "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789 .,;:!?-#*_[]()`>\n",
  latin: "éèêëàâäôöûüçñßœæÅØ¿¡ «»",
  cjk: "漢字仮名交じり文日本語中文한국어",
  rtl: "שלום עולם مرحبا بالعالم",
  combining: "e\u0301a\u0308o\u0303\u200d\u200b\u00ad",
  emoji: ["😀", "🎉", "👍🏽", "👨‍👩‍👧", "🏳️‍🌈", "🇫🇷", "𝔘𝔫𝔦", "🍋", "\u{1F9D1}\u200D\u{1F4BB}"],
  symbols: "€£¥©®™°±§¶•…—–‰′″←→↔∀∂∃∅∇∈∞≈≠≤≥",
};

function randomText(rng, length, palette) {
  const parts = [];
  let n = 0;
  while (n < length) {
    const alphabet = ALPHABETS[rng.pick(palette)];
    const piece = Array.isArray(alphabet) ? rng.pick(alphabet) : [...alphabet][rng.int([...alphabet].length)];
    parts.push(piece);
    n += piece.length;
  }
  return parts.join("");
}

// ---------------------------------------------------------------- editing
// Edits go through the library's own document handle (the engine under its JS proxies), so
// that thousands of documents with long histories take seconds, not minutes.

const ROOT = "_root";

function textObj(doc) {
  const entry = doc.getWithType(ROOT, "text");
  return entry !== null && entry[0] === "text" ? entry[1] : null;
}

function putScalar(rng, doc, key) {
  switch (rng.int(10)) {
    case 0: doc.put(ROOT, key, rng.int(1000) - 500, "int"); break;
    case 1: doc.put(ROOT, key, rng.next() * 1e6, "f64"); break;
    case 2: doc.put(ROOT, key, rng.chance(0.5)); break;
    case 3: doc.put(ROOT, key, null); break;
    case 4: doc.put(ROOT, key, randomText(rng, rng.range(0, 12), ["ascii", "latin", "emoji"]), "str"); break;
    case 5: doc.put(ROOT, key, rng.int(100), "counter"); break;
    case 6: doc.put(ROOT, key, 1700000000000 + rng.int(1e9), "timestamp"); break;
    case 7: doc.put(ROOT, key, rng.int(1e9), "uint"); break;
    case 8: doc.put(ROOT, key, -rng.int(2 ** 40), "int"); break;
    default: doc.put(ROOT, key, Uint8Array.from({ length: rng.int(6) }, () => rng.int(256)), "bytes");
  }
}

// One random edit of the text object `t`.
function editText(rng, doc, t, p) {
  const len = doc.length(t);
  const r = rng.next();
  if (r < p.insert || len === 0) {
    doc.splice(t, rng.int(len + 1), 0, randomText(rng, rng.range(1, p.maxInsert), p.palette));
  } else if (r < p.insert + p.del) {
    const pos = rng.int(len);
    doc.splice(t, pos, Math.min(len - pos, rng.range(1, p.maxDelete)));
  } else if (r < p.insert + p.del + p.marks) {
    const start = rng.int(len);
    const end = Math.min(len, start + rng.range(1, 20));
    const name = rng.pick(["bold", "italic", "link", "comment", "highlight"]);
    if (rng.chance(0.2)) {
      doc.unmark(t, { start, end, expand: rng.pick(["none", "both"]) }, name);
    } else {
      const value = name === "link" ? `https://example.org/${rng.int(100)}` : name === "comment" ? rng.int(50) : true;
      doc.mark(t, { start, end, expand: rng.pick(["before", "after", "both", "none"]) }, name, value);
    }
  } else if (r < p.insert + p.del + p.marks + p.blocks) {
    const pos = rng.int(len + 1);
    const text = doc.text(t);
    const blocks = [];
    for (let i = 0; i < text.length && blocks.length < 8; i++) if (text[i] === "\uFFFC") blocks.push(i);
    const choice = blocks.length === 0 ? 0 : rng.int(4);
    if (choice <= 1) {
      doc.splitBlock(t, pos, { type: rng.pick(["paragraph", "heading", "ordered-list-item"]), parents: [], attrs: { level: rng.int(4) } });
    } else if (choice === 2) {
      doc.updateBlock(t, rng.pick(blocks), { type: "blockquote", parents: ["list"], attrs: {} });
    } else {
      try { doc.joinBlock(t, rng.pick(blocks)); } catch { /* not a joinable block */ }
    }
  } else {
    // A rewrite through updateText (the library diffs it against the current text).
    const chars = [...doc.text(t)];
    chars.splice(rng.int(chars.length + 1), rng.int(5), ...[...randomText(rng, rng.range(0, 6), p.palette)]);
    doc.updateText(t, chars.join(""));
  }
}

// An edit of the root map other than the text: other keys, and now and then the "text" key.
function editRoot(rng, doc, p) {
  const r = rng.next();
  if (r < 0.5) {
    putScalar(rng, doc, rng.pick(["title", "tags", "count", "meta", "pinned", "updated"]));
  } else if (r < 0.65) {
    const list = doc.putObject(ROOT, "tags", []);
    for (let i = rng.int(4); i > 0; i--) doc.insert(list, 0, randomText(rng, 4, ["ascii"]), "str");
  } else if (r < 0.75) {
    const meta = doc.putObject(ROOT, "meta", {});
    doc.put(meta, "rev", rng.int(10), "int");
    doc.splice(doc.putObject(meta, "body", ""), 0, 0, randomText(rng, 8, ["ascii", "latin"]));
  } else if (r < 0.8) {
    const count = doc.getWithType(ROOT, "count");
    if (count !== null && count[0] === "counter") doc.increment(ROOT, "count", rng.int(10) - 3);
  } else if (p.textKeyChanges && r < 0.9) {
    const choice = rng.int(4);
    if (choice === 0) doc.delete(ROOT, "text");
    else if (choice === 1) doc.splice(doc.putObject(ROOT, "text", ""), 0, 0, randomText(rng, rng.range(0, 20), p.palette));
    else if (choice === 2) doc.put(ROOT, "text", randomText(rng, rng.range(0, 20), p.palette), "str");
    else putScalar(rng, doc, "text");
  }
}

let clock = 0;
function commit(rng, doc) {
  clock += 1 + rng.int(1000);
  doc.commit(rng.chance(0.1) ? "edit" : null, clock);
}

function randomEdits(rng, doc, p, count) {
  for (let c = 0; c < count; c++) {
    for (let o = rng.range(1, p.opsPerChange); o > 0; o--) {
      const t = textObj(doc);
      if (t !== null && !rng.chance(p.rootEdits)) editText(rng, doc, t, p);
      else editRoot(rng, doc, p);
    }
    commit(rng, doc);
  }
}

// ---------------------------------------------------------------- scenarios

const PALETTES = [["ascii"], ["ascii", "latin"], ["ascii", "emoji"], ["cjk", "rtl", "combining"],
                  ["ascii", "latin", "cjk", "rtl", "combining", "emoji", "symbols"]];

function scenarioParams(rng) {
  const kind = rng.pick(["typing", "typing", "concurrent", "concurrent", "same-position",
                         "text-conflict", "marks", "blocks", "long", "empty", "plain", "no-text"]);
  const p = {
    kind,
    actors: 1, rounds: 1, changesPerRound: rng.range(1, 12), opsPerChange: rng.range(1, 6),
    insert: 0.6, del: 0.3, marks: 0.03, blocks: 0.02, rootEdits: 0.05, textKeyChanges: false,
    maxInsert: rng.pick([1, 2, 5, 30]), maxDelete: rng.pick([1, 3, 10]),
    palette: rng.pick(PALETTES), initial: randomText(rng, rng.range(0, 40), ["ascii"]),
  };
  switch (kind) {
    case "typing": p.changesPerRound = rng.range(5, 60); p.maxInsert = rng.pick([1, 1, 3]); break;
    case "concurrent": p.actors = rng.range(2, 5); p.rounds = rng.range(1, 6); break;
    case "same-position": p.actors = rng.range(2, 6); p.rounds = rng.range(1, 4); break;
    case "text-conflict": p.actors = rng.range(2, 4); p.rounds = rng.range(1, 3); p.textKeyChanges = true; p.rootEdits = 0.3; break;
    case "marks": p.actors = rng.range(1, 3); p.marks = 0.35; p.insert = 0.4; p.del = 0.15; break;
    case "blocks": p.actors = rng.range(1, 3); p.blocks = 0.3; p.marks = 0.1; p.insert = 0.4; p.del = 0.15; break;
    case "long": p.changesPerRound = rng.range(20, 80); p.maxInsert = rng.pick([50, 200, 1000]);
      p.initial = randomText(rng, rng.range(2000, 20000), p.palette); break;
    case "empty": p.initial = ""; p.changesPerRound = rng.range(0, 3); p.insert = 0.5; p.del = 0.5; break;
    case "plain": break;
    case "no-text": break;
  }
  return p;
}

function initialDoc(rng, p, actor) {
  const doc = W.create({ actor });
  if (p.kind === "plain") doc.put(ROOT, "text", p.initial, "str");
  else if (p.kind !== "no-text") doc.splice(doc.putObject(ROOT, "text", ""), 0, 0, p.initial);
  if (rng.chance(0.5)) doc.put(ROOT, "title", randomText(rng, rng.range(0, 10), ["ascii", "latin"]), "str");
  if (p.kind === "no-text" && rng.chance(0.5)) doc.splice(doc.putObject(ROOT, "body", ""), 0, 0, p.initial);
  commit(rng, doc);
  if (p.kind === "empty" && rng.chance(0.5)) {
    // Text typed and then deleted again: elements exist, none visible.
    const t = textObj(doc);
    doc.splice(t, 0, 0, randomText(rng, 10, p.palette));
    commit(rng, doc);
    doc.splice(t, 0, doc.length(t));
    commit(rng, doc);
  }
  return doc;
}

// Every actor inserts at the same position of the shared text, concurrently.
function samePositionRound(rng, docs, p) {
  const t0 = textObj(docs[0]);
  const pos = t0 === null ? 0 : rng.int(docs[0].length(t0) + 1);
  for (const doc of docs) {
    const t = textObj(doc);
    if (t === null) continue;
    doc.splice(t, Math.min(pos, doc.length(t)), 0, randomText(rng, rng.range(1, 8), p.palette));
    commit(rng, doc);
  }
}

// Builds the document; returns [bytes as the app would store them, description].
function generate(rng) {
  clock = rng.int(1e6);
  const p = scenarioParams(rng);
  const actorIds = [];
  while (actorIds.length < p.actors) {
    const id = rng.hex(rng.pick([16, 16, 8, 1, 32]));
    if (!actorIds.includes(id)) actorIds.push(id);  // two actors with one id is no history
  }
  const encoding = rng.pick(["save", "save", "incremental", "incremental", "nocompress", "changes",
                             "changes-shuffled", "changes-compressed", "reloaded"]);
  const docs = [initialDoc(rng, p, actorIds[0])];
  for (let a = 1; a < p.actors; a++) docs.push(docs[0].fork(actorIds[a]));

  const saveRound = rng.int(p.rounds);
  const parts = [];
  for (let round = 0; round < p.rounds; round++) {
    if (encoding === "incremental" && round === saveRound) parts.push(docs[0].save());
    if (p.kind === "same-position" || (p.actors > 1 && rng.chance(0.2))) samePositionRound(rng, docs, p);
    for (const doc of docs) randomEdits(rng, doc, p, p.kind === "same-position" ? rng.range(0, 2) : p.changesPerRound);
    // Merges: every actor's changes reach actor 0; some reach others.
    for (let a = 1; a < docs.length; a++) {
      docs[0].merge(docs[a]);
      if (rng.chance(0.5)) docs[a].merge(docs[0]);
      else if (rng.chance(0.3)) { const b = rng.int(docs.length); if (b !== a) docs[a].merge(docs[b]); }
    }
    if (encoding === "incremental" && round >= saveRound) {
      randomEdits(rng, docs[0], p, rng.range(0, 3));
      parts.push(docs[0].saveIncremental());
    }
    if (encoding === "reloaded" && rng.chance(0.5)) docs[0] = W.load(docs[0].save());
  }
  const final = docs[0];
  let bytes;
  switch (encoding) {
    case "save": case "reloaded": bytes = final.save(); break;
    case "nocompress": bytes = final.saveNoCompress(); break;
    case "incremental": bytes = concat(parts); break;
    case "changes": bytes = concat(final.getChanges([])); break;
    case "changes-shuffled": {
      const changes = final.getChanges([]);
      for (let i = changes.length - 1; i > 0; i--) { const j = rng.int(i + 1); [changes[i], changes[j]] = [changes[j], changes[i]]; }
      bytes = concat(changes);
      break;
    }
    case "changes-compressed": bytes = concat(final.getChanges([]).map((c) => (rng.chance(0.7) ? compressChange(c) : c))); break;
  }
  for (const doc of docs) doc.free();
  let damage = "";
  const r = rng.next();
  const boundaries = chunkEnds(bytes);
  if (r < 0.02 && boundaries.length > 1) {
    // Cut after a whole chunk: a valid, shorter history when no later chunk is needed.
    const at = rng.pick(boundaries.slice(0, -1));
    bytes = bytes.slice(0, at);
    damage = ` cut-at-chunk-end=${at}`;
  } else if (r < 0.06 && bytes.length > 0) {
    const at = rng.int(bytes.length);
    bytes = bytes.slice(0, at);
    damage = ` truncated-at=${at}`;
  } else if (r < 0.08 && bytes.length > 0) {
    bytes = bytes.slice();
    const at = rng.int(bytes.length);
    bytes[at] ^= 1 << rng.int(8);
    damage = ` bitflip-at=${at}`;
  }
  const desc = `${p.kind} actors=${p.actors} rounds=${p.rounds} encoding=${encoding} palette=${p.palette.join("+")}${damage}`;
  return [bytes, desc];
}

function concat(parts) {
  const out = new Uint8Array(parts.reduce((n, x) => n + x.length, 0));
  let at = 0;
  for (const x of parts) { out.set(x, at); at += x.length; }
  return out;
}

// The offsets just past each chunk (magic 4, checksum 4, type 1, LEB128 length, contents).
function chunkEnds(bytes) {
  const ends = [];
  let at = 0;
  while (at + 9 < bytes.length) {
    let i = at + 9, len = 0, shift = 0, b;
    do { b = bytes[i++]; len += (b & 0x7f) * 2 ** shift; shift += 7; } while (b & 0x80 && i < bytes.length);
    at = i + len;
    if (at > bytes.length) break;
    ends.push(at);
  }
  return ends;
}

function leb128(n) {
  const out = [];
  do { let b = n & 0x7f; n = Math.floor(n / 128); if (n > 0) b |= 0x80; out.push(b); } while (n > 0);
  return out;
}

// A change chunk in its compressed form: same magic and checksum, type 2, and the change's
// contents compressed with raw DEFLATE.
function compressChange(chunk) {
  let i = 9, len = 0, shift = 0, b;
  do { b = chunk[i++]; len += (b & 0x7f) * 2 ** shift; shift += 7; } while (b & 0x80);
  const body = deflateRawSync(chunk.subarray(i, i + len));
  return concat([chunk.subarray(0, 8), Uint8Array.of(2, ...leb128(body.length)), body]);
}

// What the library reads: [kind, text]. Its load with default options, the root "text",
// and the text of that object.
export function libraryRead(bytes) {
  let doc;
  try { doc = W.load(bytes); } catch { return ["error", null]; }
  const t = textObj(doc);
  const result = t === null ? ["notext", null] : ["text", doc.text(t)];
  doc.free();
  return result;
}

export function generateDocument(seed, index) {
  const [bytes, desc] = generate(new Rng(seed, index));
  const [kind, text] = libraryRead(bytes);
  return { bytes, desc, kind, text };
}

function main() {
  const opts = {};
  const argv = process.argv.slice(2);
  for (let i = 0; i < argv.length; i += 2) opts[argv[i].replace(/^--/, "")] = argv[i + 1];
  if (opts.seed === undefined || opts.out === undefined || (opts.count === undefined && opts.only === undefined)) {
    console.error("usage: gen.mjs --seed S --count N --out DIR [--start K] | --seed S --only I --out DIR");
    process.exit(2);
  }
  const first = Number(opts.only ?? opts.start ?? 0);
  const last = opts.only !== undefined ? first + 1 : first + Number(opts.count);
  mkdirSync(opts.out, { recursive: true });
  const manifest = join(opts.out, "manifest.tsv");
  // A corpus already complete for these arguments is kept (the test command reruns this).
  const stamp = join(opts.out, "complete");
  const wanted = `seed=${opts.seed} first=${first} last=${last}\n`;
  if (existsSync(stamp) && readFileSync(stamp, "utf8") === wanted) {
    console.log(`gen: ${opts.out} is up to date`);
    return;
  }
  rmSync(stamp, { force: true });
  if (opts.append !== "yes") rmSync(manifest, { force: true });
  const counts = { text: 0, notext: 0, error: 0 };
  let lines = "";
  for (let i = first; i < last; i++) {
    const name = `s${opts.seed}-${String(i).padStart(6, "0")}`;
    const { bytes, desc, kind, text } = generateDocument(opts.seed, i);
    writeFileSync(join(opts.out, `${name}.automerge`), bytes);
    if (kind === "text") writeFileSync(join(opts.out, `${name}.txt`), text);
    lines += `${name}\t${kind}\t${desc}\n`;
    counts[kind]++;
  }
  appendFileSync(manifest, lines);
  writeFileSync(stamp, wanted);
  console.log(`gen: ${last - first} documents (seed ${opts.seed}) in ${opts.out}: ${counts.text} text, ${counts.notext} no text, ${counts.error} rejected`);
}

if (import.meta.url === `file://${process.argv[1]}`) main();
