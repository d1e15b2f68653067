#!/usr/bin/env node
// Seals many VO01 notes into a generated vault in one run (one node start per note is slow).
//
//   node seal_notes.mjs SPEC.json
//
// SPEC: { "vault": DIR, "itemsKey": HEX64, "itemsKeyId": HEX32,
//         "notes": [ { "id": UUID, "text": HEX of the markdown's UTF-8 bytes }, ... ] }
// Writes DIR/notes/<id>.vrn for each, with reproducible nonces.

import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fromHex } from "../../tools/vaultgen/lib/bytes.mjs";
import { sealNoteBlob } from "../../tools/vaultgen/lib/notes.mjs";
import { seededRandom } from "../../tools/vaultgen/lib/rng.mjs";

const spec = JSON.parse(readFileSync(process.argv[2], "utf8"));
const itemsKey = fromHex(spec.itemsKey, 32, "itemsKey");
const itemsKeyId = fromHex(spec.itemsKeyId, 16, "itemsKeyId");
const random = seededRandom("seal_notes");
for (const note of spec.notes) {
  const noteId = fromHex(note.id.replaceAll("-", ""), 16, "id");
  const body = new Uint8Array(Buffer.from(note.text, "hex"));
  writeFileSync(join(spec.vault, "notes", `${note.id}.vrn`),
                sealNoteBlob({ format: "VO01", noteId, itemsKey, itemsKeyId, body, random }));
}
