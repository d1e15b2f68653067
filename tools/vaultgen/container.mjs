#!/usr/bin/env node
// Packs a vault directory (for instance one written by gen.mjs) into a backup container.
//
//   node tools/vaultgen/container.mjs --dir DIR --out FILE.vorn-backup [--keep-sidecar]
//
// Every regular file below DIR becomes a member, except the generator's sidecar
// "vaultgen.json" unless --keep-sidecar is given. Prints the member paths, one per line.

import { parseArgs } from "node:util";
import { writeContainerFromDir } from "./lib/container.mjs";

const { values } = parseArgs({
  options: {
    dir: { type: "string" },
    out: { type: "string" },
    "keep-sidecar": { type: "boolean", default: false },
  },
});
if (!values.dir || !values.out) {
  console.error("usage: container.mjs --dir DIR --out FILE [--keep-sidecar]");
  process.exit(2);
}
const skip = values["keep-sidecar"] ? () => false : (path) => path === "vaultgen.json";
for (const path of writeContainerFromDir(values.dir, values.out, skip)) console.log(path);
