#!/usr/bin/env node
// SPDX-License-Identifier: Apache-2.0
// Writes the seed corpora of the fuzz harnesses to fuzz/corpus/<target>/ from the vault
// generator and the test data. A harness whose first input byte chooses a mode gets seeds
// with that byte in front (see each harness). Run from the repository root:
//   node fuzz/make_seeds.mjs

import { mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { buildVaultMeta } from "../tools/vaultgen/lib/meta.mjs";
import { noteDocument } from "../tools/vaultgen/lib/notes.mjs";
import { buildPrefsText, colorGroup, compactJson, filters, sampleSettings, savedView } from "../tools/vaultgen/lib/prefs.mjs";
import { buildCatalogText } from "../tools/vaultgen/lib/attachments.mjs";
import { buildContainer } from "../tools/vaultgen/lib/container.mjs";
import { seededRandom } from "../tools/vaultgen/lib/rng.mjs";
import { SMALL as automergeShapes } from "../tools/automerge-corpus/shapes.mjs";

const root = "fuzz/corpus";
const enc = (text) => new TextEncoder().encode(text);
const withMode = (mode, bytes) => Uint8Array.of(mode, ...bytes);
function put(target, name, bytes) {
  mkdirSync(join(root, target), { recursive: true });
  writeFileSync(join(root, target, name), typeof bytes === "string" ? enc(bytes) : bytes);
}
const files = (dir) => readdirSync(dir).filter((f) => !f.endsWith(".md") && !f.endsWith(".json") && !f.endsWith(".txt"));

// vault.meta of every generation.
for (const generation of ["VOV1", "NTV5", "NTV6", "NTV7", "NTV8"]) {
  const meta = buildVaultMeta({ generation, password: "pw", random: seededRandom(`meta-${generation}`) });
  put("vault_meta", `${generation}.meta`, meta.bytes);
}
for (const flags of [1, 2, 0x10]) {
  const meta = buildVaultMeta({ generation: "NTV5", password: "pw", random: seededRandom(`ntv5-${flags}`), ntv5Flags: flags });
  put("vault_meta", `NTV5_flags_${flags}.meta`, meta.bytes);
}

// Note texts: frontmatter of every kind the header reader looks at, and embeds.
const id = "0123456789abcdef".repeat(4);
const markdown = [
  "---\ntitle: Groceries\nfolder: Home/Lists\nupdated: 2024-05-01T10:20:30.123456789+02:00\n---\n# Milk\n",
  "---\ntitle: \"Quoted: title\" \nfolder: //a//b/\ntrashed: 2023-12-31t23:59:59Z # gone\n---\nbody\n",
  "---\ntitle: |\nfolder: 'x/y'\nupdated: '1970-01-01T00:00:00z'\n---\n",
  "no frontmatter\r\n---\r\ntitle: x\r\n---\r\n",
  `See ![[att:${id}]] and ![[att:${id}|w=200|h=100]] and ![[att:${id}|alt=A|x]] ![[att:${id.toUpperCase()}]]\n`,
];
markdown.forEach((text, i) => {
  put("frontmatter", `note_${i}.md`, text);
  put("embeds", `note_${i}.md`, text);
  put("note_blob", `vo01_body_${i}`, withMode(1, enc(text)));
  const doc = noteDocument(text, { actor: "0a0b0c0d" });
  put("note_blob", `nc05_doc_${i}`, withMode(2, doc));
  put("automerge", `note_${i}.automerge`, doc);
});
["2024-02-29T12:00:00Z", "1999-12-31T23:59:60Z", "2038-01-19T03:14:08.5-23:59"].forEach((t, i) => put("frontmatter", `instant_${i}`, t));
["w=200|h=100", "h=100", "w=200|alt=A", "x-y=1|=2|w=08193|h=8192"].forEach((a, i) => put("embeds", `alias_${i}`, a));

// Catalog texts (mode 2 reads the text directly, mode 1 seals it).
const catalog = buildCatalogText([
  [id, { content_type: "image/png", filename: "photo.png", size: 3, created_at: 1700000000 }],
  ["b".repeat(64), { content_type: "text/plain", filename: "a\"b\\c\u00e9.txt", size: 0, created_at: 0, updated_at: 5,
    deleted_at: 7, version: 2, folder: "Docs/2024", scope: "chat" }],
]);
put("catalog", "text", withMode(2, enc(catalog)));
put("catalog", "sealed_text", withMode(1, enc(catalog)));
put("catalog", "empty", withMode(2, enc("{}")));

// Settings texts, saved views and colour groups.
const settings = sampleSettings({ deliberateFolders: ["Projects/2024", "Café ☕/Notes"] });
const views = [
  savedView({ id: "v1", name: "Table", filters: filters.and([filters.hasTag("a"), filters.not(filters.search("q"))]),
    columns: ["title"], sort: { key: "updated", direction: "desc" }, cardSize: 2 }),
  savedView({ viewType: "board", id: "v2", name: "Board", filters: filters.or([filters.inFolder("x"),
    filters.property("status", "eq", "done")]), lanes: ["todo", "done"], groupBy: "status" }),
];
const groups = [colorGroup({ id: "g1", name: "Urgent", filter: filters.hasTag("urgent") })];
const prefsText = buildPrefsText({ ...settings, saved_views: views });
put("prefs", "text", withMode(2, enc(prefsText)));
put("prefs", "sealed_text", withMode(1, enc(prefsText)));
put("prefs", "anchor_only", withMode(2, enc('{"screen_capture_protection":true}')));
put("saved_view", "views", withMode(1, enc(JSON.stringify(views, null, 1))));
put("saved_view", "groups", withMode(0, enc(compactJson(groups))));
put("json_value", "views", withMode(3, enc(JSON.stringify(views, null, 2))));
put("json_value", "numbers", withMode(3, enc('[-0, 18446744073709551615, -9223372036854775808, "\\u00e9\\n", {"a":[true,false,null]}]')));
put("compact_json", "catalog", withMode(0xe4, enc(catalog)));
put("compact_json", "settings", withMode(0x1b, enc(compactJson(settings))));

// Command lines (arguments separated by NUL) and phrases.
[["vault", "out"], ["--help"], ["--recovery", "--history", "-y", "a", "b"], ["--identity", "--", "-x", "b"], ["--bogus\u0001"]]
  .forEach((args, i) => put("args", `args_${i}`, args.join("\0")));
["abandon ".repeat(11) + "about", "  Abandon\u3000abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon ABOUT ",
  "legal winner thank year wave sausage worth useful legal winner thank yellow", "zoo ".repeat(23) + "vote", "ﬁ café"]
  .forEach((p, i) => put("phrase", `phrase_${i}`, p));

// Test data as it is.
for (const f of files("protocol/testdata/notes")) put("note_blob", `raw_${f}`, withMode(0, readFileSync(join("protocol/testdata/notes", f))));
put("vault_meta", "identity_ntv7.meta", readFileSync("protocol/testdata/identity_ntv7/vault.meta"));
put("catalog", "raw_voc5", withMode(0, readFileSync("protocol/testdata/attachments/vault.attachments")));
put("catalog", "raw_voc1", withMode(0, readFileSync("protocol/testdata/attachments/vault_voc1.attachments")));
for (const f of ["every_key.prefs", "raw_saved_views.prefs", "pretty_saved_views.prefs", "leading_zeros.prefs"]) {
  put("prefs", `raw_${f}`, withMode(0, readFileSync(join("protocol/testdata/prefs", f))));
}
const blobs = "protocol/testdata/attachments/attachments";
for (const f of files(blobs).slice(0, 2)) put("attachment_blob", `raw_${f.slice(0, 8)}`, withMode(0, readFileSync(join(blobs, f))));
put("attachment_blob", "voa1_content", withMode(1, enc("\x89PNG\r\n\x1a\n")));
put("attachment_blob", "voa5_content", withMode(2, enc("hello")));
for (const f of readdirSync("automerge/testdata/docs").filter((f) => f.endsWith(".automerge"))) {
  put("automerge", f, readFileSync(join("automerge/testdata/docs", f)));
}
// Short documents of long texts (texts that compress well).
for (const [name, make] of automergeShapes) {
  const bytes = make();
  if (bytes.length <= 8192) put("automerge", `shape_${name}.automerge`, bytes);
}
for (const f of readdirSync("automerge/testdata/fixtures").filter((f) => !f.endsWith(".md")).slice(0, 8)) {
  put("automerge", f.replace(/^.*__/, ""), readFileSync(join("automerge/testdata/fixtures", f)));
}

// Backup containers with small members of every family (mode 1 recomputes the hashes, so
// the same bytes serve both modes).
const uuid = "0192f0c4-8a1b-7c3d-9e4f-5a6b7c8d9e0f";
const families = [
  ["vault.meta", "meta"], ["vault.prefs", ""], ["vault.dictionary", "d"], ["vault.themes", "t"],
  ["vault.attachments", "catalog"], ["vault.chats", "c"], ["vault.agent-memory", "m"],
  ["vault.personality", "p"], ["vault.member-names", "n"], ["vault.device-bindings", "b"],
  [`notes/${uuid}.vrn`, "note"], [`snapshots/${uuid}__${uuid}.vrn`, "snapshot"],
  [`attachments/${"ab".repeat(32)}`, "attachment"], [`chats/${"cd".repeat(16)}`, "chat"],
  [`memories/${"ef".repeat(16)}`, "memory"],
];
const containers = {
  every_family: families,
  empty: [],
  one_note: [[`notes/${uuid}.vrn`, "x".repeat(100)]],
  two_notes: [[`notes/${uuid}.vrn`, "a"], [`notes/${uuid.replace("0192", "0193")}.vrn`, "b"]],
};
for (const [name, members] of Object.entries(containers)) {
  const bytes = buildContainer(members.map(([path, text]) => [path, enc(text)]));
  put("backup_container", `${name}`, withMode(0, bytes));
  put("backup_container", `${name}_rehashed`, withMode(1, bytes));
}
