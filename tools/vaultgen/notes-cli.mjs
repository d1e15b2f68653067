#!/usr/bin/env node
// SPDX-License-Identifier: Apache-2.0
// Writes sealed note blobs ("VO01" and "NC05").
//
//   node notes-cli.mjs seal --format VO01|NC05 --note-id UUID|HEX32 --items-key HEX64
//        --items-key-id HEX32 (--text TEXT | --text-file FILE | --body-file FILE)
//        [--seed TEXT] --out FILE
//     --text/--text-file: the markdown (NC05 wraps it in an Automerge document);
//     --body-file: the exact bytes to seal as the body (for NC05, a document of your own).
//     --seed makes the note key and nonces reproducible; without it they are random.
//
//   node notes-cli.mjs fixtures DIR
//     The fixed blob set of the C++ note decoder tests, with the keys in FIXTURE_KEYS.

import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { randomBytes } from "node:crypto";
import { join } from "node:path";
import * as Automerge from "@automerge/automerge";
import { fromHex, utf8 } from "./lib/bytes.mjs";
import { noteDocument, sealNote, sealNoteBlob } from "./lib/notes.mjs";
import { seededRandom } from "./lib/rng.mjs";
import { parseArgs } from "./lib/cli.mjs";

// A note id may be written as a UUID.
const hex = (text, bytes, name) => fromHex(text.replaceAll("-", ""), bytes, name);

const systemRandom = (n) => new Uint8Array(randomBytes(n));

export const FIXTURE_KEYS = {
  noteId: "0192f0c48a1b7c3d9e4f5a6b7c8d9e0f",
  itemsKey: "c0ffee00112233445566778899aabbccddeeff00112233445566778899aabbcc",
  itemsKeyId: "1d1d1d1d2e2e2e2e3f3f3f3f40404040",
};

export const FIXTURE_MARKDOWN = "# Groceries\n\n- oat milk\n- café crème ☕\n- 🍋 lemons\n";

function documentOf(build) {
  let doc = Automerge.init({ actor: "0a0b0c0d" });
  doc = Automerge.change(doc, { time: 0 }, build);
  return Automerge.save(doc);
}

function writeFixtures(dir) {
  mkdirSync(dir, { recursive: true });
  const keys = {
    noteId: hex(FIXTURE_KEYS.noteId, 16, "note id"),
    itemsKey: hex(FIXTURE_KEYS.itemsKey, 32, "items key"),
    itemsKeyId: hex(FIXTURE_KEYS.itemsKeyId, 16, "items key id"),
  };
  const random = seededRandom("note fixtures");
  const blobs = {
    "vo01_note.vrn": { format: "VO01", body: utf8(FIXTURE_MARKDOWN) },
    "vo01_empty.vrn": { format: "VO01", body: new Uint8Array(0) },
    "nc05_note.vrn": { format: "NC05", body: noteDocument(FIXTURE_MARKDOWN, { actor: "0a0b0c0d" }) },
    "nc05_empty_text.vrn": { format: "NC05", body: noteDocument("", { actor: "0a0b0c0d" }) },
    "nc05_empty_body.vrn": { format: "NC05", body: new Uint8Array(0) },
    "nc05_no_text_key.vrn": { format: "NC05", body: documentOf((d) => { d.title = "Groceries"; }) },
    "nc05_plain_string.vrn": {
      format: "NC05",
      body: documentOf((d) => { d.text = new Automerge.ImmutableString(FIXTURE_MARKDOWN); }),
    },
    "nc05_not_a_document.vrn": { format: "NC05", body: utf8(FIXTURE_MARKDOWN) },
  };
  for (const [name, { format, body }] of Object.entries(blobs)) {
    writeFileSync(join(dir, name), sealNoteBlob({ format, body, random, ...keys }));
  }
}

function seal(opts) {
  for (const required of ["format", "note-id", "items-key", "items-key-id", "out"]) {
    if (!opts[required]) throw new Error(`--${required} is required`);
  }
  const args = {
    format: opts.format,
    noteId: hex(opts["note-id"], 16, "--note-id"),
    itemsKey: hex(opts["items-key"], 32, "--items-key"),
    itemsKeyId: hex(opts["items-key-id"], 16, "--items-key-id"),
    random: opts.seed !== undefined ? seededRandom(opts.seed) : systemRandom,
  };
  let blob;
  if (opts["body-file"] !== undefined) {
    blob = sealNoteBlob({ ...args, body: new Uint8Array(readFileSync(opts["body-file"])) });
  } else {
    const markdown = opts.text ?? (opts["text-file"] !== undefined ? readFileSync(opts["text-file"], "utf8") : undefined);
    if (markdown === undefined) throw new Error("one of --text, --text-file, --body-file is required");
    blob = sealNote({ ...args, markdown, actor: opts.seed !== undefined ? "0a0b0c0d" : undefined });
  }
  writeFileSync(opts.out, blob);
}

const [command, ...rest] = process.argv.slice(2);
try {
  if (command === "seal") seal(parseArgs(rest));
  else if (command === "fixtures" && rest.length === 1) writeFixtures(rest[0]);
  else throw new Error("usage: notes-cli.mjs seal --format VO01|NC05 ... | fixtures DIR");
} catch (err) {
  console.error(`notes-cli: ${err.message}`);
  process.exit(1);
}
