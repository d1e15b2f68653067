#!/usr/bin/env node
// SPDX-License-Identifier: Apache-2.0
// Writes sealed attachment blobs ("VOA1", "VOA5") and catalogs ("VOC1", "VOC5").
//
//   node attachments-cli.mjs seal-blob --format VOA1|VOA5 --id HEX64 --content-type TEXT
//        --items-key HEX64 --items-key-id HEX32 (--content-file FILE | --text TEXT | --size N)
//        [--seed TEXT] --out FILE
//     --size N: N bytes of a fixed pattern (for large attachments).
//
//   node attachments-cli.mjs seal-catalog --format VOC1|VOC5 --vault-id HEX32
//        (--catalog-key HEX64 | --scheme v0.1|v0.2 --root-key HEX64 [--group-key HEX64])
//        (--text TEXT | --text-file FILE | --entries-file JSON) [--seed TEXT] --out FILE
//     --entries-file: a JSON array of [id, entry] pairs or an object id -> entry, written in
//     the compact dialect by buildCatalogText.
//
//   node attachments-cli.mjs fixtures DIR
//     The fixed vault contents of the C++ attachment tests: DIR/vault.attachments (VOC5),
//     DIR/vault_voc1.attachments (the same text as VOC1) and DIR/attachments/<id>, sealed with
//     the keys of the identity_ntv7 test vault (FIXTURE_KEYS); and DIR/vov1, a whole VOV1
//     vault (root key, scheme v0.1) made by generateVault and addAttachments, with its keys
//     in DIR/vov1/keys.txt ("name hex" lines).

import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { randomBytes } from "node:crypto";
import { join } from "node:path";
import { fromHex, utf8 } from "./lib/bytes.mjs";
import { addAttachments, buildCatalogText, catalogKey, sealAttachmentBlob, sealCatalog } from "./lib/attachments.mjs";
import { generateVault } from "./lib/vault.mjs";
import { seededRandom } from "./lib/rng.mjs";
import { parseArgs } from "./lib/cli.mjs";

const systemRandom = (n) => new Uint8Array(randomBytes(n));

// The keys of protocol/testdata/identity_ntv7 (an NTV7 vault: group key, scheme v0.2).
export const FIXTURE_KEYS = {
  vaultId: "8d37216dfc1ea8b38b4cd30b3cd85376",
  itemsKeyId: "88416eb7c06c5f9a9cea117e69b6aa61",
  rootKey: "e3b456af88cf6cceb9e9f170b394216f35b02538e3aa0e1634feb13775a7d0be",
  groupKey: "9664e7a9d12f54129fbf99107bc19f71b6f351db07d1f919a06c3cc4b2651d0a",
  itemsKey: "f1d6e27b98ca9bfe74bf8a2ac2e691dd230a5d41f7c584c130b9e264360855ad",
};

// id, blob format, catalog fields, content.
export const FIXTURE_ATTACHMENTS = [
  { id: "a".repeat(64), format: "VOA5", filename: "photo.png", contentType: "image/png",
    content: "\x89PNG first picture" },
  { id: "b".repeat(64), format: "VOA1", filename: "Photo.PNG", contentType: "image/png",
    content: "\x89PNG second picture" },
  { id: "c".repeat(64), format: "VOA5", filename: "...", contentType: "text/plain; charset=utf-8",
    content: "three dots" },
  { id: "0123456789abcdef".repeat(4), format: "VOA5", filename: "empty.bin",
    contentType: "application/octet-stream", content: "" },
  { id: "d".repeat(64), format: "VOA5", filename: "caf\u00e9 \u2615.txt", contentType: "text/plain",
    content: "caf\u00e9", entry: { folder: "Trips", scope: "chat", version: 3, updated_at: 1700000500 } },
];

async function writeVov1Fixture(dir) {
  const vault = await generateVault({ seed: "attachment fixtures vov1", generation: "VOV1" });
  addAttachments(vault, { attachments: FIXTURE_ATTACHMENTS.slice(0, 2) });
  for (const [name, bytes] of vault.files) {
    mkdirSync(join(dir, name, ".."), { recursive: true });
    writeFileSync(join(dir, name), bytes);
  }
  const e = vault.expected;
  writeFileSync(join(dir, "keys.txt"), `root_key ${e.rootKey}\nitems_key ${e.itemsKey}\n` +
                `items_key_id ${e.itemsKeyId}\nvault_id ${e.vaultId}\n`);
}

async function writeFixtures(dir) {
  mkdirSync(join(dir, "attachments"), { recursive: true });
  const k = Object.fromEntries(Object.entries(FIXTURE_KEYS).map(([name, hex]) => [name, fromHex(hex)]));
  const random = seededRandom("attachment fixtures");
  const entries = [];
  for (const a of FIXTURE_ATTACHMENTS) {
    const content = utf8(a.content);
    writeFileSync(join(dir, "attachments", a.id), sealAttachmentBlob({
      format: a.format, attachmentId: fromHex(a.id, 32), contentType: a.contentType,
      itemsKey: k.itemsKey, itemsKeyId: k.itemsKeyId, content, random,
    }));
    entries.push([a.id, { content_type: a.contentType, filename: a.filename, size: content.length,
                          created_at: 1700000000, ...(a.entry ?? {}) }]);
  }
  const text = buildCatalogText(entries);
  const key = catalogKey({ scheme: "v0.2", rootKey: k.rootKey, groupKey: k.groupKey });
  for (const [name, format] of [["vault.attachments", "VOC5"], ["vault_voc1.attachments", "VOC1"]]) {
    writeFileSync(join(dir, name), sealCatalog({ format, catalogKey: key, vaultId: k.vaultId, text, random }));
  }
  await writeVov1Fixture(join(dir, "vov1"));
}

function requireOptions(opts, names) {
  for (const name of names) if (opts[name] === undefined) throw new Error(`--${name} is required`);
}

const randomOf = (opts) => (opts.seed !== undefined ? seededRandom(opts.seed) : systemRandom);

function patternBytes(size) {
  const out = new Uint8Array(size);
  for (let i = 0; i < size; i++) out[i] = (i * 31 + 7) & 0xff;
  return out;
}

function sealBlobCommand(opts) {
  requireOptions(opts, ["format", "id", "content-type", "items-key", "items-key-id", "out"]);
  let content;
  if (opts["content-file"] !== undefined) content = new Uint8Array(readFileSync(opts["content-file"]));
  else if (opts.text !== undefined) content = utf8(opts.text);
  else if (opts.size !== undefined) content = patternBytes(Number(opts.size));
  else throw new Error("one of --content-file, --text, --size is required");
  writeFileSync(opts.out, sealAttachmentBlob({
    format: opts.format, attachmentId: fromHex(opts.id, 32, "--id"), contentType: opts["content-type"],
    itemsKey: fromHex(opts["items-key"], 32, "--items-key"),
    itemsKeyId: fromHex(opts["items-key-id"], 16, "--items-key-id"), content, random: randomOf(opts),
  }));
}

function sealCatalogCommand(opts) {
  requireOptions(opts, ["format", "vault-id", "out"]);
  const key = opts["catalog-key"] !== undefined
    ? fromHex(opts["catalog-key"], 32, "--catalog-key")
    : catalogKey({ scheme: opts.scheme ?? "v0.2", rootKey: fromHex(opts["root-key"] ?? "", 32, "--root-key"),
                   groupKey: opts["group-key"] !== undefined ? fromHex(opts["group-key"], 32, "--group-key") : undefined });
  let text;
  if (opts.text !== undefined) text = opts.text;
  else if (opts["text-file"] !== undefined) text = new Uint8Array(readFileSync(opts["text-file"]));
  else if (opts["entries-file"] !== undefined) text = buildCatalogText(JSON.parse(readFileSync(opts["entries-file"], "utf8")));
  else throw new Error("one of --text, --text-file, --entries-file is required");
  writeFileSync(opts.out, sealCatalog({ format: opts.format, catalogKey: key,
                                         vaultId: fromHex(opts["vault-id"], 16, "--vault-id"), text, random: randomOf(opts) }));
}

const [command, ...rest] = process.argv.slice(2);
try {
  if (command === "seal-blob") sealBlobCommand(parseArgs(rest));
  else if (command === "seal-catalog") sealCatalogCommand(parseArgs(rest));
  else if (command === "fixtures" && rest.length === 1) await writeFixtures(rest[0]);
  else throw new Error("usage: attachments-cli.mjs seal-blob ... | seal-catalog ... | fixtures DIR");
} catch (err) {
  console.error(`attachments-cli: ${err.message}`);
  process.exit(1);
}
