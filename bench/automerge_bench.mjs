#!/usr/bin/env node
// SPDX-License-Identifier: Apache-2.0
// Load + text read of large Automerge documents: @automerge/automerge (its engine, in Node)
// against our reader (the automerge-text tool), on the same bytes. Run by automerge_bench.sh.
//
//   node automerge_bench.mjs --tool PATH --dir DIR [--typed K,K,..] [--pasted M,M,..] [--repeat N]
//
//   --typed   texts typed in small edits, sizes in KiB of text (default 128,256,512,1024)
//   --pasted  texts pasted in 64 KiB pieces, sizes in MiB of text (default 1,2,4,8,16)
// Documents are made once (seeded) and kept in DIR. Times are the best of N runs (default 3;
// one run for documents over 4 MiB), in CPU time: the machine may be shared. Our time is the
// tool's whole process under /usr/bin/time (GNU time, 10 ms resolution): read the file, load,
// read the text, write it to a pipe. Node's is W.load + text read inside this process.

import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { W } from "../tools/automerge-corpus/gen.mjs";

const opts = { typed: "128,256,512,1024", pasted: "1,2,4,8,16", repeat: "3" };
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; i += 2) opts[argv[i].replace(/^--/, "")] = argv[i + 1];
if (!opts.tool || !opts.dir) {
  console.error("usage: automerge_bench.mjs --tool PATH --dir DIR [--typed K,..] [--pasted M,..] [--repeat N]");
  process.exit(2);
}
mkdirSync(opts.dir, { recursive: true });

let seed = 0x5eed;
function random() {
  seed = (seed + 0x6d2b79f5) >>> 0;
  let t = seed;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const WORDS = ("the of and to in is was for on that with as by at from note list idea plan café naïve " +
  "über 東京 データ 😀 🎉 draft review meeting tomorrow project notes ideas todo done later").split(" ");
function prose(chars) {
  let s = "";
  while (s.length < chars) s += WORDS[Math.floor(random() * WORDS.length)] + (random() < 0.08 ? ".\n" : " ");
  return s.slice(0, chars);
}

// A text typed by one person: runs of 1 to 8 characters at the cursor, backspaces now and
// then, the cursor moved now and then, a change committed every 20 to 100 edits.
function typedDocument(chars) {
  const doc = W.create({ actor: "0123456789abcdef0123456789abcdef" });
  const text = doc.putObject("_root", "text", "");
  let cursor = 0, length = 0, edits = 0, time = 1700000000;
  doc.commit(null, time);
  while (length < chars) {
    const r = random();
    if (r < 0.08 && cursor > 0) {
      const n = Math.min(cursor, 1 + Math.floor(random() * 4));
      doc.splice(text, cursor - n, n);
      cursor -= n;
    } else if (r < 0.1) {
      cursor = Math.floor(random() * (length + 1));
    } else {
      const piece = prose(1 + Math.floor(random() * 8));
      doc.splice(text, cursor, 0, piece);
      cursor += piece.length;
    }
    // The library counts in its own units (a character may be two of ours, or one of two
    // halves may have been deleted), so ask it for the length.
    length = doc.length(text);
    cursor = Math.min(cursor, length);
    if (++edits % (20 + Math.floor(random() * 80)) === 0) doc.commit(null, ++time);
  }
  doc.commit(null, ++time);
  return doc.save();
}

// A text pasted in 64 KiB pieces, one change per piece.
function pastedDocument(chars) {
  const doc = W.create({ actor: "fedcba9876543210fedcba9876543210" });
  const text = doc.putObject("_root", "text", "");
  for (let at = 0, time = 1700000000; at < chars; at += 65536) {
    doc.splice(text, at, 0, prose(Math.min(65536, chars - at)));
    doc.commit(null, ++time);
  }
  return doc.save();
}

function documentFile(name, make) {
  const path = join(opts.dir, `${name}.automerge`);
  if (!existsSync(path)) {
    const started = performance.now();
    writeFileSync(path, make());
    console.error(`made ${name} in ${((performance.now() - started) / 1000).toFixed(1)} s`);
  }
  return path;
}

// The best of `runs` runs of fn, which returns [cpu ms, result]; the machine may be shared,
// so CPU time (user + system) is what is compared, wall time is shown beside it.
function best(runs, fn) {
  let cpu = Infinity, wall = Infinity, result;
  for (let i = 0; i < runs; i++) {
    const started = performance.now();
    let ms;
    [ms, result] = fn();
    wall = Math.min(wall, performance.now() - started);
    cpu = Math.min(cpu, ms);
  }
  return { cpu, wall, result };
}

function nodeRead(bytes) {
  const before = process.cpuUsage();
  const doc = W.load(bytes);
  const text = doc.text(doc.getWithType("_root", "text")[1]);
  doc.free();
  const used = process.cpuUsage(before);
  return [(used.user + used.system) / 1000, text];
}

// Our tool under GNU time, which reports the child's user and system seconds last on stderr.
function oursRead(path) {
  const run = spawnSync("/usr/bin/time", ["-f", "%U %S", opts.tool, path], { maxBuffer: 1 << 30 });
  const [user, system] = run.stderr.toString().trim().split("\n").pop().split(" ").map(Number);
  return [(user + system) * 1000, run];
}

const cases = [
  ...opts.typed.split(",").filter(Boolean).map((k) => [`typed-${k}KiB`, () => typedDocument(Number(k) * 1024)]),
  ...opts.pasted.split(",").filter(Boolean).map((m) => [`pasted-${m}MiB`, () => pastedDocument(Number(m) * 1048576)]),
];

console.log("document        | doc bytes  | text bytes |  Node cpu ms (wall) |  ours cpu ms (wall) | Node/ours cpu | ours text MB/s cpu");
for (const [name, make] of cases) {
  const path = documentFile(name, make);
  const bytes = new Uint8Array(readFileSync(path));
  const runs = bytes.length > 4 * 1048576 || /pasted-(8|16)/.test(name) ? 1 : Number(opts.repeat);
  const node = best(runs, () => nodeRead(bytes));
  const ours = best(runs, () => oursRead(path));
  const expected = Buffer.from(node.result, "utf8");
  const agree = ours.result.status === 0 && Buffer.compare(ours.result.stdout, expected) === 0;
  const cell = (r) => `${r.cpu.toFixed(0).padStart(8)} (${r.wall.toFixed(0).padStart(7)})`;
  console.log(`${name.padEnd(15)} | ${String(bytes.length).padStart(10)} | ${String(expected.length).padStart(10)} | ` +
              `${cell(node).padStart(19)} | ${cell(ours).padStart(19)} | ${(node.cpu / ours.cpu).toFixed(1).padStart(13)} | ` +
              `${(expected.length / 1048576 / (ours.cpu / 1000)).toFixed(1).padStart(8)}${agree ? "" : "  TEXTS DIFFER"}`);
}
