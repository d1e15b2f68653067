#!/usr/bin/env node
// Writes a deterministic test vault.
//
//   node tools/vaultgen/gen.mjs --seed N --generation VOV1|NTV5|NTV6|NTV7|NTV8 --out DIR
//        [--password TEXT] [--recovery PHRASE | --no-recovery] [--identity PHRASE]
//        [--ntv5-flags 0xNN] [--block-length N] [--opaque-length N] [--group-key-number N]
//        [--memory-kib N] [--passes N] [--lanes N] [--expected FILE]
//
// DIR receives vault.meta; FILE (default DIR/vaultgen.json) receives the expected keys as
// flat JSON with hex strings. The same arguments always give the same bytes. Argon2 costs
// default to the smallest a reader accepts (8 MiB, 1 pass, 1 lane).

import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { parseArgs } from "node:util";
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

mkdirSync(values.out, { recursive: true });
for (const [path, bytes] of vault.files) {
  mkdirSync(dirname(join(values.out, path)), { recursive: true });
  writeFileSync(join(values.out, path), bytes);
}
const expectedPath = values.expected ?? join(values.out, "vaultgen.json");
writeFileSync(expectedPath, JSON.stringify(vault.expected, null, 2) + "\n");
