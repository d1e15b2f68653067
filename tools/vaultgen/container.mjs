#!/usr/bin/env node
// SPDX-License-Identifier: Apache-2.0
// Packs a vault directory (for instance one written by gen.mjs) into a backup container.
//
//   node tools/vaultgen/container.mjs --dir DIR --out FILE.vorn-backup [--keep-sidecar]
//        [--members-only]
//
// Every regular file below DIR becomes a member, except the generator's sidecar
// "vaultgen.json" unless --keep-sidecar is given, and with --members-only every file outside
// the member families. Prints the member paths on standard output, one per line, and each
// file left out by --members-only as "skipped PATH" on standard error.

import { parseArgs } from "node:util";
import { isMemberPath, writeContainerFromDir } from "./lib/container.mjs";

const { values } = parseArgs({
  options: {
    dir: { type: "string" },
    out: { type: "string" },
    "keep-sidecar": { type: "boolean", default: false },
    "members-only": { type: "boolean", default: false },
  },
});
if (!values.dir || !values.out) {
  console.error("usage: container.mjs --dir DIR --out FILE [--keep-sidecar] [--members-only]");
  process.exit(2);
}
const skipped = [];
const skip = (path) => {
  if (!values["keep-sidecar"] && path === "vaultgen.json") return true;
  return false;
};
const leaveOut = (path, isDirectory) => {
  if (skip(path)) return true;
  if (values["members-only"] && !isDirectory && !isMemberPath(path)) {
    skipped.push(path);
    return true;
  }
  return false;
};
for (const path of writeContainerFromDir(values.dir, values.out, leaveOut)) console.log(path);
for (const path of skipped) console.error(`skipped ${path}`);
