#!/usr/bin/env node
// SPDX-License-Identifier: Apache-2.0
// Judges an export of the generator's "odd" content (tools/vaultgen/lib/odd.mjs) by
// independent readers: every note's frontmatter parses (npm "yaml") to the fields the note
// held, with only each embed's target changed; every embed, in the frontmatter or the body,
// resolves (wikilink.mjs) to exactly its own attachment's bytes; an embed of an attachment
// that could not be exported keeps the vault's text, and the attachment is listed in
// "_FAILED.txt" (a damaged blob kept under "_undecodable/"); a note that is not UTF-8 is kept
// and listed; every CRDT note's exported text is, byte for byte, the text the real Automerge
// library reads from the note's document (kept unsealed by the generator). With
// --export-log and --check-log (the program's standard error of the export and of --check),
// both count every note as exported and name no CRDT note as failed. Prints one line per
// problem; exits 1 when there is any.
//
//   check-odd.mjs --vault DIR --export DIR [--export-log FILE] [--check-log FILE]

import { createRequire } from "node:module";
import { readFileSync, readdirSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { parseArgs } from "node:util";
import YAML from "yaml";
import { resolveLink } from "./wikilink.mjs";

const Automerge = createRequire(import.meta.url)(
  "../node_modules/@automerge/automerge/dist/mjs/wasm_bindgen_output/nodejs/automerge_wasm.cjs");

const { values } = parseArgs({ options: {
  vault: { type: "string" }, export: { type: "string" },
  "export-log": { type: "string" }, "check-log": { type: "string" },
} });
const manifest = JSON.parse(readFileSync(join(values.vault, "vaultgen.json"), "utf8")).odd;
const root = values.export;
const problems = [];

const files = [];
const walk = (dir) => {
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, e.name);
    if (e.isDirectory()) walk(path); else files.push(relative(root, path).split("\\").join("/"));
  }
};
walk(root);

const contentOf = new Map(manifest.attachments.map((a) => [a.id, a.content]));
const failedIds = new Set(manifest.failedAttachments.map((a) => a.id));
const EMBED = /!\[\[att:([0-9a-f]{64})(\|[^\]]*)?\]\]/g;
const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

// `actual` must read as `original` with each embed of an exported attachment replaced by a
// link that resolves to that attachment's bytes, and every other embed unchanged.
function judge(where, original, actual) {
  const ids = [];
  let pattern = "";
  let at = 0;
  for (const m of original.matchAll(EMBED)) {
    pattern += escape(original.slice(at, m.index));
    if (failedIds.has(m[1])) {
      pattern += escape(m[0]);
    } else {
      pattern += "!\\[\\[([^\\]]*)\\]\\]";
      ids.push(m[1]);
    }
    at = m.index + m[0].length;
  }
  pattern += escape(original.slice(at));
  const match = new RegExp(`^${pattern}$`, "s").exec(actual);
  if (!match) {
    problems.push(`${where}: ${JSON.stringify(actual)} does not read as ${JSON.stringify(original)}`);
    return;
  }
  ids.forEach((id, i) => {
    const link = match[i + 1];
    const resolved = resolveLink(files, link);
    if (resolved.error) {
      problems.push(`${where}: ![[${link}]]: ${resolved.error}`);
    } else if (readFileSync(join(root, resolved.path), "utf8") !== contentOf.get(id)) {
      problems.push(`${where}: ![[${link}]] opens ${resolved.path}, not attachment ${id}`);
    }
  });
}

function judgeValue(where, original, actual) {
  if (Array.isArray(original)) {
    if (!Array.isArray(actual) || actual.length !== original.length) {
      problems.push(`${where}: ${JSON.stringify(actual)} is not a list of ${original.length}`);
      return;
    }
    original.forEach((v, i) => judgeValue(`${where}[${i}]`, v, actual[i]));
  } else if (typeof actual !== "string") {
    problems.push(`${where}: ${JSON.stringify(actual)} is not a string`);
  } else {
    judge(where, original, actual);
  }
}

const notes = files.filter((f) => f.endsWith(".md")).map((f) => [f, readFileSync(join(root, f), "utf8")]);
for (const note of manifest.notes) {
  const found = notes.filter(([, text]) => text.includes(note.marker));
  if (found.length !== 1) {
    problems.push(`${note.marker}: in ${found.length} exported notes`);
    continue;
  }
  const [path, text] = found[0];
  const close = text.indexOf("\n---\n", 3);
  if (!text.startsWith("---\n") || close < 0) {
    problems.push(`${path}: no frontmatter`);
    continue;
  }
  let parsed;
  try {
    parsed = YAML.parse(text.slice(4, close + 1), { strict: true });
  } catch (e) {
    problems.push(`${path}: the frontmatter is not YAML: ${e.message.split("\n")[0]}`);
    continue;
  }
  const keys = Object.keys(parsed ?? {});
  if (JSON.stringify(keys) !== JSON.stringify(Object.keys(note.fields))) {
    problems.push(`${path}: keys ${keys} where the note held ${Object.keys(note.fields)}`);
  }
  for (const [k, v] of Object.entries(note.fields)) judgeValue(`${path} ${k}`, v, parsed?.[k]);
  judge(`${path} body`, note.body, text.slice(close + 5));
}

// The failed list, and what it keeps.
const failed = files.includes("_FAILED.txt")
  ? readFileSync(join(root, "_FAILED.txt"), "utf8").split("\n").slice(1, -1) : [];
for (const name of manifest.notUtf8) {
  if (!failed.includes(name)) problems.push(`${name}: not listed in _FAILED.txt`);
  if (!files.includes(`_undecodable/${name}`) ||
      !readFileSync(join(root, "_undecodable", name)).equals(readFileSync(join(values.vault, "notes", name)))) {
    problems.push(`${name}: not kept unchanged under _undecodable/`);
  }
}
for (const { id, reason } of manifest.failedAttachments) {
  const line = failed.find((l) => l.startsWith(`attachment attachments/${id}, embedded in notes/`));
  if (!line || !line.includes(`: ${reason}`)) problems.push(`attachment ${id}: no line saying "${reason}"`);
  if (reason === "could not be decrypted" &&
      !readFileSync(join(root, "_undecodable", id)).equals(readFileSync(join(values.vault, "attachments", id)))) {
    problems.push(`attachment ${id}: its damaged blob is not kept under _undecodable/`);
  }
}
// The text the real library reads under the root "text" of a document, as UTF-8 bytes; or
// why it reads none.
function libraryText(document) {
  let doc;
  try {
    doc = Automerge.load(document);
  } catch (e) {
    return { error: `the real library refuses the document: ${e.message}` };
  }
  try {
    const entry = doc.getWithType("_root", "text");
    if (!entry || entry[0] !== "text") return { error: "the document holds no text under \"text\"" };
    return { bytes: Buffer.from(doc.text(entry[1]), "utf8") };
  } finally {
    doc.free();
  }
}

// CRDT notes: notes with embeds read as the markdown the generator wrote (judged above);
// every other one is exported as the very bytes of its document's text.
const byMarker = new Map(manifest.notes.map((n) => [n.marker, n]));
const sizeOf = new Map(notes.map(([f]) => [f, statSync(join(root, f)).size]));
for (const entry of manifest.crdt) {
  const where = `notes/${entry.note} (${entry.shape ?? entry.marker})`;
  const read = libraryText(readFileSync(join(values.vault, entry.document)));
  if (read.error) {
    problems.push(`${where}: ${read.error}`);
    continue;
  }
  if (entry.marker !== undefined) {
    const note = byMarker.get(entry.marker);
    if (!read.bytes.equals(Buffer.from(`---\n${note.frontmatter}---\n${note.body}`, "utf8"))) {
      problems.push(`${where}: the real library reads another text than the note held`);
    }
    continue;
  }
  const same = [...sizeOf].filter(([, size]) => size === read.bytes.length)
    .filter(([f]) => readFileSync(join(root, f)).equals(read.bytes));
  if (same.length !== 1) {
    problems.push(`${where}: ${same.length} exported notes hold the ${read.bytes.length} bytes of text the real library reads`);
  }
}

// The summary lines: every note exported, and the failed items only those above.
const failedCount = manifest.notUtf8.length + manifest.failedAttachments.length;
for (const [option, verb] of [["export-log", "exported"], ["check-log", "checked"]]) {
  if (values[option] === undefined) continue;
  const log = readFileSync(values[option], "utf8");
  const summary = `vorn-decrypt: ${verb} ${manifest.noteCount} note(s), ${manifest.attachments.length} attachment(s), `;
  const line = log.split("\n").find((l) => l.startsWith(`vorn-decrypt: ${verb} `));
  if (!line || !line.startsWith(summary) || !line.endsWith(`, ${failedCount} failed`)) {
    problems.push(`${option}: ${JSON.stringify(line)} where "${summary}... ${failedCount} failed" was due`);
  }
  for (const entry of manifest.crdt) {
    if (log.includes(`could not decrypt "${entry.note}"`)) {
      problems.push(`${option}: says the CRDT note ${entry.note} (${entry.shape ?? entry.marker}) could not be decrypted`);
    }
  }
}
for (const entry of manifest.crdt) {
  if (failed.includes(entry.note)) problems.push(`${entry.note} (${entry.shape ?? entry.marker}): listed in _FAILED.txt`);
}

for (const line of problems) console.log(line);
process.exit(problems.length === 0 ? 0 : 1);
