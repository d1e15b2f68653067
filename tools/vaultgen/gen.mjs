#!/usr/bin/env node
// SPDX-License-Identifier: Apache-2.0
// Writes a deterministic test vault.
//
//   node tools/vaultgen/gen.mjs --seed N --generation VOV1|NTV5|NTV6|NTV7|NTV8 --out DIR
//        [--password TEXT] [--recovery PHRASE | --no-recovery] [--identity PHRASE]
//        [--ntv5-flags 0xNN] [--block-length N] [--opaque-length N] [--group-key-number N]
//        [--memory-kib N] [--passes N] [--lanes N] [--expected FILE]
//        [--content showcase|demo [--history] [--expect-dir TREE] [--marker TEXT]]
//        [--content bulk --notes N --attachments N --attachment-bytes N --note-bytes N]
//        [--content odd [--large]]
//
// DIR receives vault.meta; FILE (default DIR/vaultgen.json) receives the expected keys as
// flat JSON with hex strings. The same arguments always give the same bytes. Argon2 costs
// default to the smallest a reader accepts (8 MiB, 1 pass, 1 lane).
//
// --content showcase adds notes of both formats in folders, a trashed note, a damaged note,
// snapshots (one without a note id), entries of "notes" that are not note files and, when
// lib/attachments.mjs and lib/prefs.mjs are present, embedded attachments and deliberate
// folders. TREE then receives the markdown tree an export must produce (--history: the
// export with snapshots), and FILE gains "summary" (the export's summary line),
// "exportTimes" (path -> [seconds, nanoseconds] for files with a fixed modification time)
// and "emptyDirs". --marker puts TEXT-VO01, TEXT-NC05 and TEXT-attachment into a note of
// each format and an attachment, and FILE gains "attachmentKey" (see lib/content.mjs).
// --content demo is the showcase without the damaged items (the committed
// demo vault). --content bulk makes the benchmark's vault. --content odd adds notes that
// are ordinary but odd for an exporter (lib/odd.mjs; --large adds CRDT notes of 9 million
// characters and of just under 16 MiB) and keeps every CRDT note's document unsealed in
// DIR/vaultgen.documents/.

import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { parseArgs } from "node:util";
import { utimesSync } from "node:fs";
import { addBulkContent, addContent, summaryLine } from "./lib/content.mjs";
import { generateVault } from "./lib/vault.mjs";

const { values } = parseArgs({
  options: {
    seed: { type: "string", default: "1" },
    generation: { type: "string" },
    out: { type: "string" },
    password: { type: "string" },
    recovery: { type: "string" },
    "no-recovery": { type: "boolean", default: false },
    identity: { type: "string" },
    "ntv5-flags": { type: "string" },
    "block-length": { type: "string" },
    "opaque-length": { type: "string" },
    "group-key-number": { type: "string" },
    "memory-kib": { type: "string" },
    passes: { type: "string" },
    lanes: { type: "string" },
    expected: { type: "string" },
    content: { type: "string" },
    history: { type: "boolean", default: false },
    large: { type: "boolean", default: false },
    "expect-dir": { type: "string" },
    marker: { type: "string" },
    notes: { type: "string", default: "1000" },
    attachments: { type: "string", default: "0" },
    "attachment-bytes": { type: "string", default: "500000" },
    "note-bytes": { type: "string", default: "2000" },
  },
});

const number = (text) => (text === undefined ? undefined : Number(text));
if (!values.generation || !values.out) {
  console.error("usage: gen.mjs --seed N --generation VOV1|NTV5|NTV6|NTV7|NTV8 --out DIR [options]");
  process.exit(2);
}

const argon2 = {};
for (const [key, option] of [["memoryKib", "memory-kib"], ["passes", "passes"], ["lanes", "lanes"]]) {
  if (values[option] !== undefined) argon2[key] = number(values[option]);
}

const vault = await generateVault({
  seed: values.seed,
  generation: values.generation,
  password: values.password,
  recoveryPhrase: values.recovery,
  recovery: !values["no-recovery"],
  identityPhrase: values.identity,
  ntv5Flags: number(values["ntv5-flags"]),
  ntv5BlockLength: number(values["block-length"]),
  opaqueLength: number(values["opaque-length"]),
  groupKeyNumber: values["group-key-number"],
  argon2,
});

let exported;
if (values.content === "showcase" || values.content === "demo") {
  exported = await addContent(vault, { content: values.content, history: values.history,
                                        marker: values.marker });
  vault.expected.summary = summaryLine(exported.counts);
  vault.expected.exportTimes = Object.fromEntries(
    [...exported.tree].filter(([, f]) => f.mtime !== null).map(([p, f]) => [p, f.mtime]));
  vault.expected.emptyDirs = [...exported.dirs];
} else if (values.content === "bulk") {
  await addBulkContent(vault, {
    notes: number(values.notes), attachments: number(values.attachments),
    attachmentBytes: number(values["attachment-bytes"]), noteBytes: number(values["note-bytes"]),
  });
} else if (values.content === "odd") {
  const { addOddContent } = await import("./lib/odd.mjs");
  await addOddContent(vault, { large: values.large });
} else if (values.content !== undefined) {
  console.error(`unknown --content ${values.content}`);
  process.exit(2);
}

mkdirSync(values.out, { recursive: true });
for (const [path, bytes] of [...vault.files, ...(vault.sidecar ?? [])]) {
  mkdirSync(dirname(join(values.out, path)), { recursive: true });
  writeFileSync(join(values.out, path), bytes);
}
const expectedPath = values.expected ?? join(values.out, "vaultgen.json");
writeFileSync(expectedPath, JSON.stringify(vault.expected, null, 2) + "\n");

if (exported && values["expect-dir"]) {
  const tree = values["expect-dir"];
  mkdirSync(tree, { recursive: true });
  for (const dir of exported.dirs) mkdirSync(join(tree, dir), { recursive: true });
  for (const [path, file] of exported.tree) {
    mkdirSync(dirname(join(tree, path)), { recursive: true });
    writeFileSync(join(tree, path), file.bytes);
    if (file.mtime) utimesSync(join(tree, path), file.mtime[0] + file.mtime[1] / 1e9, file.mtime[0] + file.mtime[1] / 1e9);
  }
}
