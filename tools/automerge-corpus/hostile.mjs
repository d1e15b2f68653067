#!/usr/bin/env node
// Hostile Automerge documents: small inputs that describe far more than they hold, written
// byte by byte (the library never writes such documents). Each class takes a size n:
//   ops      a change of n insertions described by run-length columns in a few bytes
//   inflate  a compressed change holding an unused DEFLATE column of n bytes (a stream
//            inside a stream), beside a change of n insertions
//   order    a document of n chained elements with large counters, then a change of n
//            insertions at the head with small ones: a reader that walks past the greater
//            elements on every insertion takes n^2 steps
//
//   node hostile.mjs --out DIR [--seed S] [--class C] [--n N]...
// writes DIR/C-N.automerge for every class and size given (default: every class at two
// sizes) and DIR/manifest.tsv ("name <tab> class <tab> n <tab> bytes"). The seed picks the
// actor ids, so every seed gives other bytes of the same shape.

import { createHash } from "node:crypto";
import { mkdirSync, writeFileSync, appendFileSync } from "node:fs";
import { join } from "node:path";
import { deflateRawSync } from "node:zlib";

// --- Encodings ------------------------------------------------------------------------------

function uleb(v) {
  let n = BigInt(v);
  const out = [];
  do {
    let b = Number(n & 0x7fn);
    n >>= 7n;
    if (n !== 0n) b |= 0x80;
    out.push(b);
  } while (n !== 0n);
  return out;
}

function sleb(v) {
  let n = BigInt(v);
  const out = [];
  for (;;) {
    const b = Number(n & 0x7fn);
    n >>= 7n;
    const done = (n === 0n && (b & 0x40) === 0) || (n === -1n && (b & 0x40) !== 0);
    out.push(done ? b : b | 0x80);
    if (done) return out;
  }
}

function flatten(part, out) {
  if (typeof part === "number") out.push(part);
  else for (const p of part) flatten(p, out);
  return out;
}
const bytes = (...parts) => Uint8Array.from(flatten(parts, []));
const prefixed = (b) => [uleb(b.length), [...b]];
const utf8 = (s) => [...new TextEncoder().encode(s)];

// Run-length columns from runs: {n, v} repeats v n times, {n, v: null} is n nulls.
// `item` encodes one value (uleb, sleb or a length-prefixed string).
function rle(runs, item) {
  const out = [];
  for (const { n, v } of runs) {
    if (n === 0) continue;
    if (v === null) out.push(sleb(0), uleb(n));
    else if (n === 1) out.push(sleb(-1), item(v));
    else out.push(sleb(n), item(v));
  }
  return out.flat(Infinity);
}
const uintColumn = (runs) => rle(runs, uleb);
// Delta columns: runs of differences.
const deltaColumn = (runs) => rle(runs, sleb);
const stringColumn = (runs) => rle(runs, (s) => prefixed(utf8(s)));
// Booleans: alternating run lengths, false first.
function boolColumn(runs) {
  const out = [];
  let expect = false;
  for (const { n, v } of runs) {
    if (n === 0) continue;
    if (v !== expect) { out.push(uleb(0)); expect = !expect; }
    out.push(uleb(n));
    expect = !expect;
  }
  return out.flat(Infinity);
}

// Column block: metadata (count, then specification and length), then the data, in
// ascending specification order.
function columns(list) {
  const sorted = [...list].filter((c) => c.data.length > 0).sort((a, b) => (a.spec & ~8) - (b.spec & ~8));
  return [uleb(sorted.length), sorted.map((c) => [uleb(c.spec), uleb(c.data.length)]), sorted.map((c) => c.data)];
}

function chunk(type, contents) {
  const body = bytes(uleb(contents.length), contents);
  const hash = createHash("sha256").update(Uint8Array.of(type)).update(body).digest();
  return bytes([0x85, 0x6f, 0x4a, 0x83], [...hash.subarray(0, 4)], type, body);
}

function compressedChunk(contents) {
  // The checksum is that of the uncompressed change chunk.
  const hash = createHash("sha256").update(Uint8Array.of(1)).update(bytes(uleb(contents.length), contents)).digest();
  const deflated = deflateRawSync(contents, { level: 9 });
  return bytes([0x85, 0x6f, 0x4a, 0x83], [...hash.subarray(0, 4)], 2, uleb(deflated.length), [...deflated]);
}

// Operation column specifications.
const OBJ_ACTOR = 0x01, OBJ_CTR = 0x02, KEY_ACTOR = 0x11, KEY_CTR = 0x13, KEY_STR = 0x15,
  ID_ACTOR = 0x21, ID_CTR = 0x23, INSERT = 0x34, ACTION = 0x42, VAL_META = 0x56,
  PRED_GROUP = 0x70, SUCC_GROUP = 0x80;
const MAKE_TEXT = 4, SET = 1;

function changeContents({ actor, others = [], seq = 1, startOp, cols }) {
  return bytes(uleb(0), prefixed(actor), uleb(seq), uleb(startOp), sleb(0), uleb(0),
               uleb(others.length), others.map(prefixed), columns(cols));
}

// A change by `actor` making root "text" (op 1) and n null insertions at its head.
function insertionChange(actor, n, extraColumns = []) {
  return changeContents({
    actor, startOp: 1,
    cols: [
      { spec: OBJ_ACTOR, data: uintColumn([{ n: 1, v: null }, { n, v: 0 }]) },
      { spec: OBJ_CTR, data: uintColumn([{ n: 1, v: null }, { n, v: 1 }]) },
      { spec: KEY_CTR, data: deltaColumn([{ n: 1, v: null }, { n, v: 0 }]) },
      { spec: KEY_STR, data: stringColumn([{ n: 1, v: "text" }, { n, v: null }]) },
      { spec: INSERT, data: boolColumn([{ n: 1, v: false }, { n, v: true }]) },
      { spec: ACTION, data: uintColumn([{ n: 1, v: MAKE_TEXT }, { n, v: SET }]) },
      { spec: VAL_META, data: uintColumn([{ n: n + 1, v: 0 }]) },
      { spec: PRED_GROUP, data: uintColumn([{ n: n + 1, v: 0 }]) },
      ...extraColumns,
    ],
  });
}

// --- Classes --------------------------------------------------------------------------------

function opsDocument(actors, n) {
  return chunk(1, insertionChange(actors[0], n));
}

function inflateDocument(actors, n) {
  // Column 15 is unknown to readers: it is inflated and dropped.
  const unused = { spec: (15 << 4) | 8, data: [...deflateRawSync(new Uint8Array(n), { level: 9 })] };
  return compressedChunk(insertionChange(actors[0], n, [unused]));
}

function orderDocument(actors, n) {
  const [a, b] = actors;
  const base = 1 << 24;
  // The document: op 1 makes root "text"; elements base+1..base+n, each after the one before.
  const docOps = [
    { spec: OBJ_ACTOR, data: uintColumn([{ n: 1, v: null }, { n, v: 0 }]) },
    { spec: OBJ_CTR, data: uintColumn([{ n: 1, v: null }, { n, v: 1 }]) },
    { spec: KEY_ACTOR, data: uintColumn([{ n: 2, v: null }, { n: n - 1, v: 0 }]) },
    { spec: KEY_CTR, data: deltaColumn([{ n: 1, v: null }, { n: 1, v: 0 }, { n: 1, v: base + 1 }, { n: n - 2, v: 1 }]) },
    { spec: KEY_STR, data: stringColumn([{ n: 1, v: "text" }, { n, v: null }]) },
    { spec: ID_ACTOR, data: uintColumn([{ n: n + 1, v: 0 }]) },
    { spec: ID_CTR, data: deltaColumn([{ n: 1, v: 1 }, { n: 1, v: base }, { n: n - 1, v: 1 }]) },
    { spec: INSERT, data: boolColumn([{ n: 1, v: false }, { n, v: true }]) },
    { spec: ACTION, data: uintColumn([{ n: 1, v: MAKE_TEXT }, { n, v: SET }]) },
    { spec: VAL_META, data: uintColumn([{ n: n + 1, v: 0 }]) },
    { spec: SUCC_GROUP, data: uintColumn([{ n: n + 1, v: 0 }]) },
  ];
  const changeCols = [
    { spec: 0x01, data: uintColumn([{ n: 1, v: 0 }]) },           // actor
    { spec: 0x03, data: deltaColumn([{ n: 1, v: 1 }]) },          // seq
    { spec: 0x13, data: deltaColumn([{ n: 1, v: base + n }]) },   // max op
  ];
  const changeBlock = columns(changeCols), opBlock = columns(docOps);
  const document = chunk(0, bytes(uleb(1), prefixed(a), uleb(0),
                                  changeBlock[0], changeBlock[1], opBlock[0], opBlock[1],
                                  changeBlock[2], opBlock[2]));
  // The change: n insertions at the head of a's text, counters 2..n+1.
  const change = changeContents({
    actor: b, others: [a], startOp: 2,
    cols: [
      { spec: OBJ_ACTOR, data: uintColumn([{ n, v: 1 }]) },
      { spec: OBJ_CTR, data: uintColumn([{ n, v: 1 }]) },
      { spec: KEY_CTR, data: deltaColumn([{ n, v: 0 }]) },
      { spec: INSERT, data: boolColumn([{ n, v: true }]) },
      { spec: ACTION, data: uintColumn([{ n, v: SET }]) },
      { spec: VAL_META, data: uintColumn([{ n, v: 0 }]) },
      { spec: PRED_GROUP, data: uintColumn([{ n, v: 0 }]) },
    ],
  });
  return bytes([...document], [...chunk(1, change)]);
}

export const classes = { ops: opsDocument, inflate: inflateDocument, order: orderDocument };
export const defaultSizes = { ops: [1 << 20, 1 << 24], inflate: [8 << 20, 60 << 20], order: [1 << 14, 1 << 16] };

// A small seeded generator (mulberry32) for the actor ids.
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

function main(argv) {
  let out = null, seed = 1;
  const wanted = [];
  let pendingClass = null;
  for (let i = 0; i < argv.length; ++i) {
    const arg = argv[i];
    if (arg === "--out") out = argv[++i];
    else if (arg === "--seed") seed = Number(argv[++i]);
    else if (arg === "--class") pendingClass = argv[++i];
    else if (arg === "--n") wanted.push([pendingClass, Number(argv[++i])]);
    else throw new Error(`unknown option ${arg}`);
  }
  if (!out) throw new Error("--out DIR is required");
  if (wanted.length === 0) {
    for (const [name, sizes] of Object.entries(defaultSizes))
      if (pendingClass === null || pendingClass === name) for (const n of sizes) wanted.push([name, n]);
  }
  mkdirSync(out, { recursive: true });
  const rand = random(seed);
  const actor = () => Array.from({ length: 16 }, () => Math.floor(rand() * 256));
  writeFileSync(join(out, "manifest.tsv"), "");
  for (const [name, n] of wanted) {
    if (!classes[name]) throw new Error(`unknown class ${name}`);
    const actors = [actor(), actor()].map((x) => Buffer.from(x)).sort(Buffer.compare).map((x) => [...x]);
    const doc = classes[name](actors, n);
    const file = `${name}-${n}`;
    writeFileSync(join(out, `${file}.automerge`), doc);
    appendFileSync(join(out, "manifest.tsv"), `${file}\t${name}\t${n}\t${doc.length}\n`);
  }
}

main(process.argv.slice(2));
