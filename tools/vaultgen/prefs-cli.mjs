#!/usr/bin/env node
// SPDX-License-Identifier: Apache-2.0
// Writes sealed preferences blobs ("VOP1" and "VOP5").
//
//   node prefs-cli.mjs seal [--format VOP1|VOP5] --prefs-key HEX64 --vault-id HEX32
//        (--text TEXT | --text-file FILE | --settings-file JSON | --sample true) [--seed TEXT] --out FILE
//     --settings-file: a JSON object of settings, written in the app's key order;
//     --sample: every known key with a value of its form (lib/prefs.mjs sampleSettings).
//
//   node prefs-cli.mjs fixtures DIR
//     The fixed blob set of the C++ preferences tests, with the keys in FIXTURE_KEYS and
//     DIR/expected.json: for each blob, the deliberate folders the reader must find, or null
//     when the read must fail (the export then has none). The predictions follow from how
//     each blob was written, not from any reader.

import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { randomBytes } from "node:crypto";
import { join } from "node:path";
import { fromHex } from "./lib/bytes.mjs";
import {
  ANCHOR_KEY, LEADING_KEYS, ORDERED_KEYS, buildPrefsText, colorGroup, compactJson, filters, rawJson, sampleSettings,
  savedView, sealPrefs,
} from "./lib/prefs.mjs";
import { seededRandom } from "./lib/rng.mjs";
import { parseArgs } from "./lib/cli.mjs";

export const FIXTURE_KEYS = {
  prefsKey: "5eed000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d",
  vaultId: "01934455667788990a0b0c0d0e0f1011",
};

const systemRandom = (n) => new Uint8Array(randomBytes(n));

// Each shape: the text (or settings), how it is sealed, and the folders the reader must find.
function fixtureShapes() {
  const folders = ["Projects/2024", "Inbox", "Café ☕/Notes 🍋", "quote\"back\\slash\ttab"];
  const sample = sampleSettings({ deliberateFolders: folders });
  const readKeys = [...LEADING_KEYS, ...ORDERED_KEYS, ANCHOR_KEY];
  const withoutKey = (key) => Object.fromEntries(Object.entries(sample).filter(([k]) => k !== key));
  const byteOrder = (a, b) => (a < b ? -1 : a > b ? 1 : 0);
  const sampleOrder = Object.keys(sample).sort(byteOrder);

  // "daily_folder" written after "deliberate_folders": its search moves past the folders.
  const trapOrder = sampleOrder.filter((k) => k !== "daily_folder");
  trapOrder.splice(trapOrder.indexOf("deliberate_folders") + 1, 0, "daily_folder");

  const prettyViews = rawJson(`[\n  ${JSON.stringify(sample.saved_views[0], null, 2).replaceAll("\n", "\n  ")},\n  ` +
                              `{"id": "v9", "name": "Gallery", "view_type": "gallery", "filters": {"kind": "all"}}\n]`);

  // 64 KiB exactly, the largest text a blob may carry: an unknown key pads the text.
  const padded = (() => {
    const base = buildPrefsText({ deliberate_folders: folders, zz_padding: "" });
    return buildPrefsText({ deliberate_folders: folders, zz_padding: "x".repeat(65536 - Buffer.byteLength(base)) });
  })();

  return {
    "every_key.prefs": { settings: sample, folders, keys: readKeys, views: [2, 0] },
    "every_key_vop1.prefs": { format: "VOP1", settings: sample, folders, keys: readKeys },
    "anchor_only.prefs": { settings: {}, folders: [], keys: [ANCHOR_KEY] },
    "empty_folders.prefs": { settings: { ...sample, deliberate_folders: [] }, folders: [] },
    "daily_folder_after.prefs": { settings: sample, order: trapOrder, folders: [] },
    "unknown_first_key.prefs": { settings: { ...sample, a_new_setting: { nested: [1, 2] } }, folders },
    "nested_known_key.prefs": {
      settings: {
        deliberate_folders: ["Real"], saved_views: [{ ...savedView({ id: "v", name: "n" }), deliberate_folders: ["Nope"] }],
        aaa: { deliberate_folders: ["Nope"] },
      },
      folders: ["Real"],
    },
    "pretty_saved_views.prefs": { settings: { ...sample, saved_views: prettyViews }, folders, views: [1, 1] },
    "raw_saved_views.prefs": {
      settings: {
        ...sample,
        saved_views: [
          savedView({ viewType: "timeline", id: "v3", name: "Later" }),
          savedView({ id: "v4", name: "Starred", filters: filters.or([filters.all(), { kind: "starred" }]) }),
          savedView({ id: "v5", name: "Sorted", sort: { direction: "sideways", key: "title" } }),
          savedView({ id: "v6", name: "Fuzzy", filters: filters.property("title", "~=", "x") }),
        ],
      },
      folders,
      views: [0, 4],
    },
    "saved_view_without_name.prefs": {
      settings: { ...sample, saved_views: [{ filters: filters.all(), id: "v", view_type: "table" }] }, folders: null,
    },
    "saved_view_card_size_2p32.prefs": {
      settings: { ...sample, saved_views: [savedView({ id: "v", name: "n", cardSize: 4294967296 })] }, folders: null,
    },
    "color_group_unknown_kind.prefs": {
      settings: { ...sample, color_groups: [colorGroup({ id: "g", name: "n", filter: { kind: "starred" } })] },
      folders: null,
    },
    "auto_lock_2p32.prefs": { settings: { ...sample, auto_lock_seconds: 4294967296 }, folders: null },
    "leading_zeros.prefs": {
      settings: { ...sample, last_backup_at: rawJson("007"), auto_lock_seconds: rawJson("0300"),
                  field_clocks: rawJson('{"status":03}') },
      folders,
    },
    "no_anchor.prefs": { settings: sample, anchor: false, settings_without: ANCHOR_KEY, folders: null },
    "space_before_colon.prefs": {
      text: compactPrefsWith(sample, "deliberate_folders", `"deliberate_folders" :${compactJson(folders)}`), folders: [],
    },
    "number_in_folders.prefs": { settings: { ...sample, deliberate_folders: ["a", 1] }, folders: null },
    "trailing_bytes.prefs": { settings: sample, trailing: Uint8Array.of(0, 1, 2, 3), folders },
    "max_text.prefs": { text: padded, folders },
    "damaged_tag.prefs": { settings: sample, damage: "tag", folders: null },
    "some_keys_absent.prefs": { settings: withoutKey("mcp_connections"), folders },
  };
}

// The compact text of `settings` with the member `key` written as `member` instead.
function compactPrefsWith(settings, key, member) {
  const text = buildPrefsText(settings);
  const original = `${JSON.stringify(key)}:${compactJson(settings[key])}`;
  if (!text.includes(original)) throw new Error(`no ${key} in the text`);
  return text.replace(original, member);
}

function writeFixtures(dir) {
  mkdirSync(dir, { recursive: true });
  const prefsKey = fromHex(FIXTURE_KEYS.prefsKey, 32, "prefs key");
  const vaultId = fromHex(FIXTURE_KEYS.vaultId, 16, "vault id");
  const random = seededRandom("prefs fixtures");
  const expected = {};
  for (const [name, shape] of Object.entries(fixtureShapes())) {
    let settings = shape.settings;
    if (shape.settings_without) settings = Object.fromEntries(Object.entries(settings).filter(([k]) => k !== shape.settings_without));
    const text = shape.text ?? buildPrefsText(settings, { order: shape.order, anchor: shape.anchor ?? true });
    const blob = sealPrefs({ format: shape.format ?? "VOP5", prefsKey, vaultId, text, random, trailing: shape.trailing });
    if (shape.damage === "tag") blob[blob.length - 1] ^= 1;
    writeFileSync(join(dir, name), blob);
    // views: [saved views read, saved views set aside as raw text]
    expected[name] = { folders: shape.folders, ...(shape.keys ? { keys: shape.keys } : {}),
                       ...(shape.views ? { views: shape.views } : {}) };
  }
  writeFileSync(join(dir, "expected.json"), `${JSON.stringify(expected, null, 1)}\n`);
}

function seal(opts) {
  for (const required of ["prefs-key", "vault-id", "out"]) {
    if (!opts[required]) throw new Error(`--${required} is required`);
  }
  let text = opts.text ?? (opts["text-file"] !== undefined ? readFileSync(opts["text-file"], "utf8") : undefined);
  if (text === undefined && opts["settings-file"] !== undefined) {
    text = buildPrefsText(JSON.parse(readFileSync(opts["settings-file"], "utf8")));
  }
  if (text === undefined && opts.sample !== undefined) text = buildPrefsText(sampleSettings());
  if (text === undefined) throw new Error("one of --text, --text-file, --settings-file, --sample is required");
  writeFileSync(opts.out, sealPrefs({
    format: opts.format ?? "VOP5",
    prefsKey: fromHex(opts["prefs-key"], 32, "--prefs-key"),
    vaultId: fromHex(opts["vault-id"].replaceAll("-", ""), 16, "--vault-id"),
    text,
    random: opts.seed !== undefined ? seededRandom(opts.seed) : systemRandom,
  }));
}

const [command, ...rest] = process.argv.slice(2);
try {
  if (command === "seal") seal(parseArgs(rest));
  else if (command === "fixtures" && rest.length === 1) writeFixtures(rest[0]);
  else throw new Error("usage: prefs-cli.mjs seal --prefs-key HEX --vault-id HEX ... | fixtures DIR");
} catch (err) {
  console.error(`prefs-cli: ${err.message}`);
  process.exit(1);
}
