#!/usr/bin/env node
// SPDX-License-Identifier: Apache-2.0
// node automerge_node_read.mjs FILE: the text under the root key "text" of the Automerge
// document in FILE, read by @automerge/automerge's engine and written to standard output.
// The library's side of the whole-process figures in automerge_bench.mjs.
import { readFileSync, writeSync } from "node:fs";
import { W } from "../tools/automerge-corpus/gen.mjs";

const doc = W.load(new Uint8Array(readFileSync(process.argv[2])));
const text = doc.text(doc.getWithType("_root", "text")[1]);
const bytes = Buffer.from(text, "utf8");
for (let at = 0; at < bytes.length;) at += writeSync(1, bytes, at);
