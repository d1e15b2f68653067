#!/usr/bin/env node
// SPDX-License-Identifier: Apache-2.0
// Judges an export of the generator's "odd" content (tools/vaultgen/lib/odd.mjs) by
// independent readers: every note's frontmatter parses (npm "yaml") to the fields the note
// held, with only each embed's target changed; every embed, in the frontmatter or the body,
// resolves (wikilink.mjs) to exactly its own attachment's bytes; an embed of an attachment
// that could not be exported keeps the vault's text, and the attachment is listed in
// "_FAILED.txt" (a damaged blob kept under "_undecodable/"); a note that is not UTF-8 is kept
// and listed. Prints one line per problem; exits 1 when there is any.
//
//   check-odd.mjs --vault DIR --export DIR

import { readFileSync, readdirSync } from "node:fs";
import { join, relative } from "node:path";
import { parseArgs } from "node:util";
import YAML from "yaml";
import { resolveLink } from "./wikilink.mjs";

const { values } = parseArgs({ options: { vault: { type: "string" }, export: { type: "string" } } });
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
for (const line of problems) console.log(line);
process.exit(problems.length === 0 ? 0 : 1);
