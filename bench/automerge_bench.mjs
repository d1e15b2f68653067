#!/usr/bin/env node
// SPDX-License-Identifier: Apache-2.0
// Load + text read of large Automerge documents: @automerge/automerge (its engine, in Node)
// against our reader (the automerge-text tool), on the same bytes. Run by automerge_bench.sh.
//
//   node automerge_bench.mjs --tool PATH --dir DIR [--typed K,K,..] [--pasted M,M,..]
//                            [--shapes DIR] [--repeat N]
//
//   --typed   texts typed in small edits, sizes in KiB of text (default 128,256,512,1024)
//   --pasted  texts pasted in 64 KiB pieces, sizes in MiB of text (default 1,2,4,8,16)
//   --shapes  also every NAME.automerge in DIR (tools/automerge-corpus/shapes.mjs makes them:
//             texts that compress well, and 1 MiB, 9 million characters and 16 MiB of prose)
// Documents are made once (seeded) and kept in DIR. Times are CPU time (user + system): the
// machine may be shared.
//   Node in-proc  W.load + text read inside this process, the best of N runs (default 3; one
//                 run for documents over 4 MiB).
//   Node process  node automerge_node_read.mjs FILE as a whole process (start, load the
//                 engine, read the file, load, read the text, write it), under /usr/bin/time.
//   ours          the tool as a whole process (read the file, load, read the text, write it),
//                 under /usr/bin/time, run repeatedly inside one timed shell until it has taken
//                 a second or 50 runs (GNU time counts in 10 ms), per run; the best of N.
//   peak MiB      the maximum resident set size of each whole process (GNU time %M).
//   B/char        our peak resident size per byte of text (the program's own few MiB included).

import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { W } from "../tools/automerge-corpus/gen.mjs";

const opts = { typed: "128,256,512,1024", pasted: "1,2,4,8,16", repeat: "3" };
const nodeReader = join(dirname(fileURLToPath(import.meta.url)), "automerge_node_read.mjs");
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

// A command under GNU time, which reports the children's user and system seconds and the
// peak resident kilobytes last on stderr: [cpu ms, peak KiB, run].
function timed(command, args) {
  const run = spawnSync("/usr/bin/time", ["-f", "%U %S %M", command, ...args], { maxBuffer: 1 << 30 });
  const [user, system, kib] = run.stderr.toString().trim().split("\n").pop().split(" ").map(Number);
  return [(user + system) * 1000, kib, run];
}

// Our tool: one run for its output and peak, then runs in a loop inside one timed shell (the
// shell's own cost is a few hundred microseconds a run).
function oursRead(path) {
  const [once, kib, run] = timed(opts.tool, [path]);
  const loops = Math.max(1, Math.min(50, Math.floor(1000 / Math.max(once, 10))));
  const script = `i=0; while [ $i -lt ${loops} ]; do "$0" "$1" >/dev/null || exit 1; i=$((i+1)); done`;
  const [total] = timed("/bin/sh", ["-c", script, opts.tool, path]);
  return [total / loops, { run, kib }];
}

function nodeProcess(path) {
  const [ms, kib, run] = timed(process.execPath, [nodeReader, path]);
  return { ms, kib, run };
}

const cases = [
  ...opts.typed.split(",").filter(Boolean).map((k) => [`typed-${k}KiB`, () => typedDocument(Number(k) * 1024)]),
  ...opts.pasted.split(",").filter(Boolean).map((m) => [`pasted-${m}MiB`, () => pastedDocument(Number(m) * 1048576)]),
];
const shapes = opts.shapes
  ? readdirSync(opts.shapes).filter((f) => f.endsWith(".automerge")).sort().map((f) => join(opts.shapes, f))
  : [];

const columns = ["document", "doc bytes", "text bytes", "Node in-proc ms", "Node process ms", "ours ms",
                 "in-proc/ours", "process/ours", "Node peak MiB", "ours peak MiB", "ours B/char"];
console.log(columns.join(" | "));
function report(name, path) {
  const bytes = new Uint8Array(readFileSync(path));
  const runs = bytes.length > 4 * 1048576 || /pasted-(8|16)/.test(name) ? 1 : Number(opts.repeat);
  const node = best(runs, () => nodeRead(bytes));
  const whole = nodeProcess(path);
  const ours = best(runs, () => oursRead(path));
  const expected = Buffer.from(node.result, "utf8");
  const agree = ours.result.run.status === 0 && Buffer.compare(ours.result.run.stdout, expected) === 0 &&
                whole.run.status === 0 && Buffer.compare(whole.run.stdout, expected) === 0;
  const mib = (kib) => (kib / 1024).toFixed(1);
  const cells = [name, bytes.length, expected.length, node.cpu.toFixed(0), whole.ms.toFixed(0), ours.cpu.toFixed(1),
                 (node.cpu / ours.cpu).toFixed(1), (whole.ms / ours.cpu).toFixed(1), mib(whole.kib),
                 mib(ours.result.kib), expected.length ? (ours.result.kib * 1024 / expected.length).toFixed(2) : "-"];
  console.log(cells.map((c, k) => String(c).padStart(columns[k].length)).join(" | ") + (agree ? "" : "  TEXTS DIFFER"));
}
for (const [name, make] of cases) report(name, documentFile(name, make));
for (const path of shapes) report(path.split("/").pop().replace(/\.automerge$/, ""), path);
