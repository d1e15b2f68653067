#!/usr/bin/env node
// Hand-picked documents for the differential test, the shapes that random histories rarely
// reach: whole-document concatenations, duplicates, conflicts on the root "text" key, empty
// and trailing bytes. Writes them, with what @automerge/automerge reads from each, into
//   tests/automerge_differential/cases/   (node directed.mjs [DIR])
// in the corpus layout of gen.mjs. Documents kept from past disagreements go to regressions/
// beside it (differential.sh --keep), which this script leaves alone.

import { appendFileSync, mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { W, libraryRead } from "./gen.mjs";

const out = process.argv[2] ?? join(dirname(fileURLToPath(import.meta.url)), "../../tests/automerge_differential/cases");
const ROOT = "_root";
const cat = (...parts) => {
  const bytes = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) { bytes.set(p, at); at += p.length; }
  return bytes;
};

function withText(actor, text, time = 1) {
  const doc = W.create({ actor });
  doc.splice(doc.putObject(ROOT, "text", ""), 0, 0, text);
  doc.commit(null, time);
  return doc;
}

const cases = {};
const hi = withText("aa", "hi");
const other = withText("bb", "other");

cases["empty-bytes"] = new Uint8Array(0);
cases["empty-document"] = W.create({ actor: "cc" }).save();
cases["trailing-zero-byte"] = cat(hi.save(), Uint8Array.of(0));
cases["magic-only"] = hi.save().slice(0, 4);
cases["document-twice"] = cat(hi.save(), hi.save());
cases["changes-twice"] = cat(...hi.getChanges([]), ...hi.getChanges([]));
cases["document-then-its-changes"] = cat(hi.save(), ...hi.getChanges([]));
// Two unrelated documents: both created "text" with counter 1; the greater actor wins.
cases["two-documents-text-conflict"] = cat(hi.save(), other.save());
cases["two-documents-text-conflict-reversed"] = cat(other.save(), hi.save());

{
  // Concurrent: one actor makes "text" a plain string, the other edits the text object.
  const a = withText("01", "shared");
  const b = a.fork("02");
  a.put(ROOT, "text", "now a plain string", "str");
  a.commit(null, 2);
  b.splice(b.getWithType(ROOT, "text")[1], 6, 0, "!");
  b.commit(null, 2);
  a.merge(b);
  cases["text-object-against-plain-string"] = a.save();
  // The same, with the greater actor setting the string.
  const c = withText("01", "shared");
  const d = c.fork("ff");
  d.put(ROOT, "text", "now a plain string", "str");
  d.commit(null, 2);
  c.merge(d);
  cases["plain-string-wins-by-actor"] = c.save();
}
{
  // "text" deleted on one side while edited on the other: the deletion wins at the key.
  const a = withText("01", "doomed");
  const b = a.fork("02");
  a.delete(ROOT, "text");
  a.commit(null, 2);
  b.splice(b.getWithType(ROOT, "text")[1], 0, 0, "still ");
  b.commit(null, 2);
  a.merge(b);
  cases["text-deleted-while-edited"] = a.save();
}
{
  // A text holding only a block, and one whose every character was deleted.
  const a = W.create({ actor: "0a" });
  const t = a.putObject(ROOT, "text", "");
  a.splitBlock(t, 0, { type: "paragraph", parents: [], attrs: {} });
  a.commit(null, 1);
  cases["only-a-block"] = a.save();
  const b = withText("0b", "gone");
  b.splice(b.getWithType(ROOT, "text")[1], 0, 4);
  b.commit(null, 2);
  cases["all-deleted"] = b.save();
}
{
  // One 70 KiB insertion: long runs in every column.
  cases["one-long-insert"] = withText("0c", "lorem ipsum ".repeat(6000)).save();
}

mkdirSync(out, { recursive: true });
let lines = "";
for (const [name, bytes] of Object.entries(cases)) {
  const [kind, text] = libraryRead(bytes);
  writeFileSync(join(out, `${name}.automerge`), bytes);
  if (kind === "text") writeFileSync(join(out, `${name}.txt`), text);
  lines += `${name}\t${kind}\tdirected\n`;
}
writeFileSync(join(out, "manifest.tsv"), lines);
console.log(`directed: ${Object.keys(cases).length} documents in ${out}`);
