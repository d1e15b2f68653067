// SPDX-License-Identifier: Apache-2.0
// The ways to make a freshly written tree durable before one final rename, timed on a tree
// shaped like an export (many small note files in a few folders, fewer large attachments).
// Every way writes each file as the export does (exclusive temporary sibling, write, close,
// rename) and differs only in what it flushes:
//
//   per-file         fsync each file before its rename, fsync the parent after it (the
//                    same-durability baseline)
//   per-file-par     the same, up to 8 files at a time (libuv thread pool)
//   batch-fdatasync  write everything, then fdatasync every file and fsync every directory
//                    once, one after the other
//   batch-par        the same batch, up to 8 at a time
//   syncfs           write everything, then one syncfs of the tree's file system (`sync -f`)
//   none             no flush at all: the floor
//
// Each way ends with the final rename of the tree and an fsync of its parent.
//
//   node bench/sync_tree_bench.mjs DIR [NOTES] [ATTACHMENTS] [ATTACHMENT_BYTES] [ROUNDS] [WAYS]
//
// Defaults: 10000 notes of 1500 bytes in 40 folders, 1000 attachments of 500000 bytes,
// 3 rounds, all ways (WAYS: comma-separated). Prints the seconds of each run and the medians.
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';

process.env.UV_THREADPOOL_SIZE ??= '8';
const [dir, notes = '10000', attachments = '1000', bytes = '500000', rounds = '3', waysArg] =
  process.argv.slice(2);
if (!dir) {
  console.error('usage: node bench/sync_tree_bench.mjs DIR [NOTES] [ATTACHMENTS] [BYTES] [ROUNDS] [WAYS]');
  process.exit(2);
}
const allWays = ['per-file', 'per-file-par', 'batch-fdatasync', 'batch-par', 'syncfs', 'none'];
const ways = waysArg ? waysArg.split(',') : allWays;
const kFolders = 40;
const kNoteBytes = 1500;
const kParallel = 8;

function planTree(root) {
  const files = [];
  for (let i = 0; i < Number(notes); i++) {
    files.push({ target: path.join(root, `folder-${i % kFolders}`, `Note ${i}.md`), size: kNoteBytes });
  }
  for (let i = 0; i < Number(attachments); i++) {
    files.push({ target: path.join(root, 'attachments', `file-${i}.bin`), size: Number(bytes) });
  }
  const dirs = [root, path.join(root, 'attachments')];
  for (let f = 0; f < kFolders; f++) dirs.push(path.join(root, `folder-${f}`));
  return { files, dirs };
}

const payload = Buffer.alloc(Math.max(Number(bytes), kNoteBytes), 0x61);
let counter = 0;

function fsyncPath(p) {
  const fd = fs.openSync(p, 'r');
  try { fs.fsyncSync(fd); } finally { fs.closeSync(fd); }
}

function fsyncPathAsync(p, data) {
  return new Promise((resolve, reject) => {
    fs.open(p, 'r', (err, fd) => {
      if (err) return reject(err);
      (data ? fs.fdatasync : fs.fsync)(fd, (syncErr) => {
        fs.close(fd, () => (syncErr ? reject(syncErr) : resolve()));
      });
    });
  });
}

function writeOneSync(file, flush) {
  const temp = `${file.target}.${process.pid}-${counter++}.tmp`;
  const fd = fs.openSync(temp, 'wx', 0o600);
  fs.writeSync(fd, payload, 0, file.size);
  if (flush) fs.fsyncSync(fd);
  fs.closeSync(fd);
  fs.renameSync(temp, file.target);
  if (flush) fsyncPath(path.dirname(file.target));
}

async function writeOneAsync(file) {
  const temp = `${file.target}.${process.pid}-${counter++}.tmp`;
  const handle = await fs.promises.open(temp, 'wx', 0o600);
  await handle.write(payload, 0, file.size);
  await handle.sync();
  await handle.close();
  await fs.promises.rename(temp, file.target);
  await fsyncPathAsync(path.dirname(file.target), false);
}

async function inParallel(items, work) {
  let next = 0;
  const runners = Array.from({ length: kParallel }, async () => {
    while (next < items.length) await work(items[next++]);
  });
  await Promise.all(runners);
}

async function run(way, staging) {
  const { files, dirs } = planTree(staging);
  for (const d of dirs) fs.mkdirSync(d, { recursive: true, mode: 0o700 });
  if (way === 'per-file-par') {
    await inParallel(files, writeOneAsync);
  } else {
    for (const file of files) writeOneSync(file, way === 'per-file');
  }
  if (way === 'batch-fdatasync') {
    for (const file of files) {
      const fd = fs.openSync(file.target, 'r');
      fs.fdatasyncSync(fd);
      fs.closeSync(fd);
    }
    for (const d of dirs) fsyncPath(d);
  } else if (way === 'batch-par') {
    await inParallel(files, (file) => fsyncPathAsync(file.target, true));
    await inParallel(dirs, (d) => fsyncPathAsync(d, false));
  } else if (way === 'syncfs') {
    execFileSync('sync', ['-f', staging]);
  }
}

fs.mkdirSync(dir, { recursive: true });
const results = new Map(ways.map((w) => [w, []]));
for (let round = 1; round <= Number(rounds); round++) {
  for (const way of ways) {
    const staging = path.join(dir, `tree.staging-${process.pid}`);
    const dest = path.join(dir, 'tree');
    fs.rmSync(dest, { recursive: true, force: true });
    execFileSync('sync');  // start every run with nothing dirty
    const start = process.hrtime.bigint();
    await run(way, staging);
    fs.renameSync(staging, dest);
    fsyncPath(dir);
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    results.get(way).push(seconds);
    console.log(`round ${round}: ${way.padEnd(16)} ${seconds.toFixed(3)} s`);
  }
}
fs.rmSync(path.join(dir, 'tree'), { recursive: true, force: true });
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor((v.length - 1) / 2)];
const base = results.has('per-file') ? median(results.get('per-file')) : undefined;
for (const [way, v] of results) {
  const m = median(v);
  console.log(`median ${way.padEnd(16)} ${m.toFixed(3)} s${base ? `, ${(m / base).toFixed(2)} x per-file` : ''}`);
}
