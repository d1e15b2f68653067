// SPDX-License-Identifier: Apache-2.0
// The "odd" content: notes a person may well keep, that are odd only for an exporter.
//
//   - frontmatter written by a YAML library in every string style it has (plain, single and
//     double quotes, literal and folded blocks), with embeds in keys' values and in lists;
//   - attachments named with every ASCII punctuation character and common non-ASCII text,
//     and named like the notes and other files of the export, each embedded in a note's
//     body, with and without an alias;
//   - a note whose text is not UTF-8;
//   - embeds of an attachment the catalog does not list, of one whose blob file is gone, and
//     of one whose blob is damaged;
//   - CRDT notes whose texts compress well (a pasted image, empty lines, one character
//     repeated), whose history holds several people's edits and deletions, and, with
//     `large`, of 8-9 million characters and of one byte under the 16 MiB a note may hold
//     (crdt-texts.mjs).
//
// Every CRDT note's document is also kept unsealed, in "vaultgen.documents/" beside the
// vault's files (which the export ignores), so that the judge reads it with the real library.
//
// Nothing here states the exported tree: tools/export-reader/check-odd.mjs judges it with a
// YAML parser, a wiki-link resolver and the real Automerge library, from the manifest this
// content leaves in vault.expected.odd.

import YAML from "yaml";
import { toHex, utf8 } from "./bytes.mjs";
import { noteDocument, sealNoteBlob } from "./notes.mjs";
import { documentShapes } from "./crdt-texts.mjs";
import { uuidText, uuidV7 } from "./content.mjs";

const PUNCTUATION = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
const NON_ASCII = ["Café.png", "naïve résumé.pdf", "日本語のメモ.txt", "Ünïcödé.jpg", "emoji 😀.png",
                   "Straße.pdf", "Ωmega.bin", "Mom's birthday.jpg", "Invoice #12.pdf",
                   "C# cheatsheet.pdf", "^caret.png", "-dash.png", "!bang.png", "@at.png",
                   // Named like files outside "attachments": notes (".md" implied), the
                   // failed list; the first two are embedded before their note is written.
                   "Odd QUOTE_DOUBLE 0", "odd quote_single 4.md", "Odd PLAIN 0.md", "_FAILED.txt"];
const STYLES = ["PLAIN", "QUOTE_SINGLE", "QUOTE_DOUBLE", "BLOCK_LITERAL", "BLOCK_FOLDED"];

export async function addOddContent(vault, { large = false } = {}) {
  const { random, keys, files } = vault;
  vault.sidecar ??= new Map();
  const attachments = await import("./attachments.mjs");
  const names = [...[...PUNCTUATION].map((c) => `a${c}b.txt`), ...NON_ASCII];
  const good = names.map((filename, i) => ({
    filename, contentType: "text/plain", content: utf8(`odd attachment ${i} ${toHex(random(8))}\n`),
  }));
  // Three that cannot be exported: listed in the catalog but deleted or damaged, and one
  // embedded but never listed.
  const deleted = { filename: "deleted.png", contentType: "image/png", content: utf8("gone\n") };
  const damaged = { filename: "damaged.png", contentType: "image/png", content: utf8("broken\n") };
  const ids = attachments.addAttachments(vault, { attachments: [...good, deleted, damaged] });
  const deletedId = ids[good.length];
  const damagedId = ids[good.length + 1];
  files.delete(`attachments/${deletedId}`);
  const blob = Uint8Array.from(files.get(`attachments/${damagedId}`));
  blob[blob.length >> 1] ^= 0x01;
  files.set(`attachments/${damagedId}`, blob);
  const unlistedId = toHex(random(32));

  const manifest = {
    attachments: good.map((a, i) => ({ id: ids[i], filename: a.filename, content: Buffer.from(a.content).toString("utf8") })),
    failedAttachments: [
      { id: deletedId, reason: "its file is missing from the vault" },
      { id: damagedId, reason: "could not be decrypted" },
      { id: unlistedId, reason: "not in the attachments catalog" },
    ],
    notes: [],
    notUtf8: [],
    // Every CRDT note: its vault file, its unsealed document, and either the marker of its
    // entry in `notes` (its embeds are rewritten on export) or the shape of its document
    // (exported as the very text of the document).
    crdt: [],
    // The notes an export writes.
    noteCount: 0,
  };
  const sealDocument = (id, document, entry) => {
    const name = `${uuidText(id)}.vrn`;
    files.set(`notes/${name}`, sealNoteBlob({
      format: "NC05", noteId: id, itemsKey: keys.itemsKey, itemsKeyId: keys.itemsKeyId, body: document, random,
    }));
    vault.sidecar.set(`vaultgen.documents/${uuidText(id)}.automerge`, document);
    manifest.crdt.push({ note: name, document: `vaultgen.documents/${uuidText(id)}.automerge`, ...entry });
    manifest.noteCount++;
  };
  let clock = Date.parse("2024-02-01T00:00:00Z");
  let n = 0;
  const addNote = (markdown, marker) => {
    const id = uuidV7(clock += 1000, random);
    if (n % 2 === 0) {
      files.set(`notes/${uuidText(id)}.vrn`, sealNoteBlob({
        format: "VO01", noteId: id, itemsKey: keys.itemsKey, itemsKeyId: keys.itemsKeyId, body: utf8(markdown), random,
      }));
      manifest.noteCount++;
    } else {
      sealDocument(id, noteDocument(markdown, { actor: toHex(id.subarray(0, 8)) }), { marker });
    }
  };
  const embed = (id) => `![[att:${id}]]`;

  // Frontmatter in every style, each value holding embeds of a few attachments.
  // The attachments named like notes come first, so the first notes embed them.
  const every = [...ids.slice(good.length - 4, good.length), ...ids.slice(0, good.length - 4),
                 deletedId, damagedId, unlistedId];
  for (const style of STYLES) {
    for (let start = 0; start < every.length; start += 4) {
      const group = every.slice(start, start + 4);
      const fields = {
        title: `Odd ${style} ${start}`,
        cover: embed(group[0]),
        caption: `see ${group.map(embed).join(" and ")} here`,
        gallery: group.map(embed),
        quote: `it's "${embed(group[group.length - 1])}" # not a comment`,
      };
      const frontmatter = YAML.stringify(fields, { defaultStringType: style, defaultKeyType: "PLAIN", lineWidth: 0 });
      const marker = `odd note ${n++} ${toHex(random(6))}`;
      const body = `${marker}\n${group.map(embed).join("\n")}\n${embed(group[0]).replace("]]", "|w=20|alt=A b]]")}\n`;
      const markdown = `---\n${frontmatter}---\n${body}`;
      addNote(markdown, marker);
      manifest.notes.push({ marker, fields, body, frontmatter });
    }
  }
  // A note whose text is not UTF-8 (sealed as bytes: an Automerge text is always UTF-8).
  for (const bytes of [[0xff, 0xfe], [0xc0, 0xaf], [0xed, 0xa0, 0x80], [0x63, 0x61, 0x66, 0xe9]]) {
    const id = uuidV7(clock += 1000, random);
    const body = new Uint8Array([...utf8("---\ntitle: not text\n---\n"), ...bytes]);
    files.set(`notes/${uuidText(id)}.vrn`, sealNoteBlob({
      format: "VO01", noteId: id, itemsKey: keys.itemsKey, itemsKeyId: keys.itemsKeyId, body, random,
    }));
    manifest.notUtf8.push(`${uuidText(id)}.vrn`);
  }
  // CRDT notes of odd shapes, exported as their documents' texts.
  const actors = Array.from({ length: 14 }, () => toHex(random(16)));
  for (const { shape, document } of documentShapes(random, { actors, large })) {
    sealDocument(uuidV7(clock += 1000, random), document, { shape });
  }
  vault.expected.odd = manifest;
}
