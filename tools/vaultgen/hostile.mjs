#!/usr/bin/env node
// SPDX-License-Identifier: Apache-2.0
// Writes hostile test vaults (see lib/hostile.mjs), each with its manifest.
//
//   node tools/vaultgen/hostile.mjs --out DIR --seed N [--count K] [--generation G]
//   node tools/vaultgen/hostile.mjs --out DIR --case NAME [--seed N] [--generation G]
//   node tools/vaultgen/hostile.mjs --list-cases
//
// For each seed N, N+1, ... N+K-1 (or the one case) it writes, under DIR/<seed> (or
// DIR/<case>): "vault" (password "pw" unless --password), "outside" (the files that links
// in the vault point to) and "manifest.json": every note's id, file, title, folder, trashed
// flag, exact text and embed, the snapshots (names in hex and as UTF-8 text), the
// attachments, the deliberate folders, the links, the marker that no exported byte may hold,
// and the outcome the export must have ("ok", "preserved": status 1 with undecodable items
// kept, or "fails"). Without --generation a numeric seed picks one of the five generations.

import { mkdirSync, symlinkSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { parseArgs } from "node:util";
import { addHostileContent, HOSTILE_CASES } from "./lib/hostile.mjs";
import { generateVault } from "./lib/vault.mjs";

const GENERATIONS = ["NTV8", "NTV5", "NTV6", "NTV7", "VOV1"];

const { values } = parseArgs({
  options: {
    out: { type: "string" },
    seed: { type: "string", default: "1" },
    count: { type: "string", default: "1" },
    case: { type: "string" },
    generation: { type: "string" },
    password: { type: "string", default: "pw" },
    "list-cases": { type: "boolean", default: false },
  },
});

if (values["list-cases"]) {
  console.log(HOSTILE_CASES.join("\n"));
  process.exit(0);
}
if (!values.out) {
  console.error("usage: hostile.mjs --out DIR (--seed N [--count K] | --case NAME [--seed N]) [--generation G]");
  process.exit(2);
}

async function writeOne(seed, dirName) {
  const root = resolve(values.out, dirName);
  const vaultDir = join(root, "vault");
  const outsideDir = join(root, "outside");
  const numeric = /^\d+$/.test(seed) ? Number(seed) : seed.length;
  const generation = values.generation ?? GENERATIONS[numeric % GENERATIONS.length];
  const vault = await generateVault({ seed: `hostile-${dirName}-${seed}`, generation, password: values.password });
  const manifest = await addHostileContent(vault, { seed, caseName: values.case, outsideDir });
  mkdirSync(vaultDir, { recursive: true });
  mkdirSync(outsideDir, { recursive: true });
  for (const dir of ["notes", "snapshots"]) mkdirSync(join(vaultDir, dir), { recursive: true });
  for (const [path, bytes] of vault.files) {
    mkdirSync(dirname(join(vaultDir, path)), { recursive: true });
    writeFileSync(join(vaultDir, path), bytes);
  }
  for (const [pathBytes, bytes] of vault.rawFiles) {
    writeFileSync(Buffer.concat([Buffer.from(`${vaultDir}/`), pathBytes]), bytes);
  }
  for (const [path, bytes] of vault.outside) writeFileSync(path, bytes);
  for (const [path, target] of vault.links) symlinkSync(target, join(vaultDir, path));
  writeFileSync(join(root, "manifest.json"), `${JSON.stringify(manifest, null, 1)}\n`);
}

if (values.case !== undefined) {
  await writeOne(values.seed, values.case);
} else {
  const first = Number(values.seed);
  for (let i = 0; i < Number(values.count); i++) await writeOne(String(first + i), String(first + i));
}
