// SPDX-License-Identifier: Apache-2.0
// Hostile vaults: valid vaults whose titles, folders, attachment names, deliberate folders
// and snapshot names come from hostile alphabets and lengths, plus links in "notes" and
// items that do not decode. `addHostileContent(vault, { seed, caseName, outsideDir })` adds
// the files to vault.files (snapshot names that are not UTF-8 go to vault.rawFiles, links to
// vault.links, files outside the vault to vault.outside) and returns the manifest: what an
// export must show, stated without any of the export's naming rules, so a test can check
// invariants by content rather than by path.
//
// A case (caseName) is one class of the issue made deterministically; without a case the
// seed draws a mix of every class.

import { concat, toHex, utf8 } from "./bytes.mjs";
import { addAttachments } from "./attachments.mjs";
import { uuidText, uuidV7 } from "./content.mjs";
import { sealNote, sealNoteBlob } from "./notes.mjs";
import { buildPrefsText, prefsKeyFor, sealPrefs } from "./prefs.mjs";

// Names the export itself uses, with case variants, and names Windows reserves.
export const RESERVED_NAMES = ["_trash", "_TRASH", "_undecodable", "_Undecodable", "_FAILED.txt",
  "_failed.TXT", "attachments", "Attachments", "ATTACHMENTS", "snapshots", "Snapshots"];
export const DEVICE_NAMES = ["CON", "nul.txt", "COM1", "LPT9", "prn", "Aux.md", "con ", "COM9.tar.gz",
  "lpt1.", "NUL"];
export const DOT_NAMES = [".", "..", "...", " . ", ". .", ".hidden", "trailing. . ", "  lead", "  ",
  "dots...", "...x"];

// Byte lengths where a name meets the 255-byte limit with or without a suffix.
const EDGE_LENGTHS = [0, 1, 100, 240, 242, 245, 248, 250, 252, 253, 254, 255, 256, 300, 400];

// Printable ASCII without "/" (it would split a folder), the characters Windows refuses
// included.
const ASCII = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .-_()'#&!,;=+@$%^~`{}\"*:<>?[]\\|";

const ALPHABETS = {
  ascii: (r) => ASCII[r.int(ASCII.length)],
  cjk: (r) => String.fromCodePoint(0x4e00 + r.int(0x5000)),
  emoji: (r) => String.fromCodePoint(0x1f600 + r.int(0x50)),
  combining: (r) => "aeiou"[r.int(5)] + String.fromCodePoint(0x0300 + r.int(0x70)),
  mixed: (r) => [ALPHABETS.ascii(r), ALPHABETS.cjk(r), ALPHABETS.emoji(r), ALPHABETS.combining(r)][r.int(4)],
};

function randomTools(random) {
  const int = (n) => {
    const b = random(4);
    return (((b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3]) >>> 0) % n;
  };
  return { int, pick: (list) => list[int(list.length)], chance: (p) => int(1000) < p * 1000 };
}

const byteLength = (text) => Buffer.byteLength(text, "utf8");

// A name of at most `bytes` UTF-8 bytes (and close to it) from one alphabet.
export function nameOfBytes(r, alphabet, bytes) {
  let name = "";
  for (;;) {
    const c = ALPHABETS[alphabet](r);
    if (byteLength(name) + byteLength(c) > bytes) break;
    name += c;
  }
  return name;
}

// One hostile name component: an edge or random length in a random alphabet, or a
// reserved, device or dot name. Never "/" (it would split a folder), never a line end.
export function hostileName(r, { maxBytes = 400 } = {}) {
  const roll = r.int(10);
  if (roll === 0) return r.pick(RESERVED_NAMES);
  if (roll === 1) return r.pick(DEVICE_NAMES);
  if (roll === 2) return r.pick(DOT_NAMES);
  const bytes = Math.min(maxBytes, r.chance(0.5) ? r.pick(EDGE_LENGTHS) : r.int(401));
  const alphabet = r.pick(Object.keys(ALPHABETS));
  return nameOfBytes(r, alphabet, bytes);
}

const CLASSES = ["long-ascii-titles", "long-cjk-titles", "emoji-combining", "dots-spaces",
  "device-names", "reserved-names", "reserved-collisions", "names-equal-folders", "case-variants",
  "attachment-names", "deliberate-folders", "folder-chain", "deep-tree", "snapshot-names",
  "snapshot-twins", "links", "undecodable", "failure-after-deep-tree"];
export const HOSTILE_CASES = CLASSES;

export async function addHostileContent(vault, { seed, caseName, outsideDir }) {
  const { random, keys, files } = vault;
  const r = randomTools(random);
  vault.rawFiles ??= [];   // [pathBytes (Buffer), bytes]: names that are not UTF-8
  vault.links ??= [];      // [path, target]
  vault.outside ??= [];    // [absolute path, bytes]
  const manifest = {
    seed: String(seed), case: caseName ?? null, generation: vault.expected.generation,
    password: vault.expected.password, classes: [], notes: [], snapshots: [], attachments: [],
    deliberateFolders: [], links: [], marker: `VORN-HOSTILE-MARKER-${toHex(random(12))}`,
    // "ok": every item decodes; "preserved": some are preserved as undecodable (status 1);
    // "fails": the export must fail as a whole and leave nothing.
    outcome: "ok",
  };
  let clock = Date.parse("2024-01-01T00:00:00Z");
  let counter = 0;
  const newId = () => uuidV7(clock += 1000, random);
  const attachments = [];  // { id, filename, content }

  const note = ({ title, folder, trashed = false, embed, format, undecodable = false }) => {
    const id = newId();
    const lines = ["---"];
    if (title !== undefined) lines.push(`title: ${title}`);
    if (folder !== undefined) lines.push(`folder: ${folder}`);
    if (trashed) lines.push("trashed: 2024-05-01T08:00:00Z");
    lines.push("updated: 2024-03-05T14:30:00Z", "---");
    // The body names the note, so no two notes hold the same text.
    const before = `${lines.join("\n")}\nhostile note ${seed}/${counter++} ${toHex(random(6))}\n`;
    let text = before;
    let embedded = null;
    if (embed) {
      const a = embed;
      text = `${before}![[att:${a.id}]]\n`;
      embedded = { attachment: attachments.indexOf(a), before, after: "\n" };
    }
    const f = format ?? (r.chance(0.5) ? "VO01" : "NC05");
    let blob = sealNote({ format: f, noteId: id, itemsKey: keys.itemsKey, itemsKeyId: keys.itemsKeyId,
                          markdown: text, random, actor: toHex(id.subarray(0, 8)) });
    if (undecodable) {
      blob = Uint8Array.from(blob);
      blob[blob.length - 1] ^= 0x01;  // breaks the body's commitment tag
      if (manifest.outcome === "ok") manifest.outcome = "preserved";
    }
    const file = `${uuidText(id)}.vrn`;
    files.set(`notes/${file}`, blob);
    manifest.notes.push({ id: uuidText(id), file, title: title ?? null, folder: folder ?? null,
                          trashed, format: f, text, embed: embedded, undecodable, link: false });
    return { id, file };
  };
  const attachment = (filename) => {
    const a = { id: toHex(random(32)), filename, content: `hostile attachment ${seed}/${attachments.length} ${toHex(random(8))}\n` };
    attachments.push(a);
    manifest.attachments.push({ id: a.id, filename, content: a.content });
    return a;
  };
  // A snapshot: `suffix` (string or bytes) follows "<id>__"; the name ends with ".vrn".
  const snapshot = ({ suffix, undecodable = false, noteId }) => {
    const id = noteId ?? newId();
    const text = `hostile snapshot ${seed}/${counter++} ${toHex(random(6))}\n`;
    let blob = sealNote({ format: r.chance(0.5) ? "VO01" : "NC05", noteId: id, itemsKey: keys.itemsKey,
                          itemsKeyId: keys.itemsKeyId, markdown: text, random, actor: toHex(id.subarray(0, 8)) });
    if (undecodable) {
      blob = Uint8Array.from(blob);
      blob[blob.length - 1] ^= 0x01;
      if (manifest.outcome === "ok") manifest.outcome = "preserved";
    }
    const name = Buffer.concat([Buffer.from(`${uuidText(id)}__`), Buffer.from(suffix), Buffer.from(".vrn")]);
    if (name.length > 255) throw new Error("a vault file name longer than 255 bytes");
    if (Buffer.from(name.toString("utf8"), "utf8").equals(name)) files.set(`snapshots/${name.toString("utf8")}`, blob);
    else vault.rawFiles.push([Buffer.concat([Buffer.from("snapshots/"), name]), blob]);
    manifest.snapshots.push({ nameHex: name.toString("hex"), utf8: name.toString("utf8"), text, undecodable, link: false });
  };
  const folderOf = (depth, maxBytes) => Array.from({ length: depth }, () => hostileName(r, { maxBytes })).join("/");
  const longSnapshotSuffix = (alphabet) => nameOfBytes(r, alphabet, 255 - 36 - 2 - 4);

  const builders = {
    "long-ascii-titles": () => {
      for (const n of [242, 245, 248, 250, 252, 253, 255]) note({ title: nameOfBytes(r, "ascii", n) });
      const shared = "L".repeat(250);  // two titles that shorten alike
      note({ title: `${shared}-one` });
      note({ title: `${shared}-two` });
      note({ title: "x".repeat(400), folder: "y".repeat(300) });
    },
    "long-cjk-titles": () => {
      for (const chars of [82, 83, 84, 85, 133]) note({ title: nameOfBytes(r, "cjk", 3 * chars) });
      note({ title: nameOfBytes(r, "cjk", 252), folder: nameOfBytes(r, "cjk", 300) });
    },
    "emoji-combining": () => {
      note({ title: nameOfBytes(r, "emoji", 252) });
      note({ title: nameOfBytes(r, "emoji", 256) });
      note({ title: "Caf\u00e9" });
      note({ title: "Cafe\u0301" });
      note({ title: "x", folder: "Caf\u00e9" });
      note({ title: "x", folder: "Cafe\u0301" });
      note({ title: nameOfBytes(r, "combining", 300) });
      note({ title: `e${"\u0301".repeat(150)}` });
    },
    "dots-spaces": () => {
      for (const name of DOT_NAMES) note({ title: name, folder: name });
      note({ title: "...", folder: ". / .. / ..." });
    },
    "device-names": () => {
      for (const name of DEVICE_NAMES) note({ title: name });
      note({ title: "x", folder: "PRN/CON/nul.txt" });
      manifest.deliberateFolders.push("AUX/COM1");
    },
    "reserved-names": () => {
      for (const name of RESERVED_NAMES) {
        note({ title: name });
        note({ title: "inside", folder: name });
      }
      note({ title: "trashed", folder: "_trash", trashed: true });
      manifest.deliberateFolders.push("_trash", "Snapshots/empty");
    },
    // Folders named like the entries the export itself writes beside them.
    "reserved-collisions": () => {
      const bad = note({ title: "broken", undecodable: true });
      note({ title: "x", folder: "_FAILED.txt" });
      note({ title: "x", folder: `_undecodable/${bad.file}` });
      const snapId = newId();
      snapshot({ suffix: "reserved", noteId: snapId });
      note({ title: "x", folder: `snapshots/${uuidText(snapId)}__reserved.vrn` });
      const scan = attachment("scan.pdf");
      note({ title: "scan", embed: scan });
      note({ title: "x", folder: "attachments/scan.pdf" });
      manifest.deliberateFolders.push("_FAILED.txt", "attachments/scan.pdf/inner");
    },
    "names-equal-folders": () => {
      note({ title: "Work" });
      note({ title: "inside", folder: "Work.md" });
      note({ title: "Plan", folder: "A" });
      note({ title: "deeper", folder: "A/Plan.md" });
      note({ title: "Notes" });
      manifest.deliberateFolders.push("Notes.md", "A/Plan.md/empty");
    },
    "case-variants": () => {
      for (const title of ["Note", "note", "NOTE"]) note({ title });
      for (const folder of ["Work", "WORK", "work"]) note({ title: "in", folder });
      const a = attachment("photo.png");
      const b = attachment("Photo.PNG");
      note({ title: "a", embed: a });
      note({ title: "b", embed: b });
    },
    "attachment-names": () => {
      const names = [nameOfBytes(r, "ascii", 250) + ".pdf", `${"A".repeat(251)}.pdf`,
        `${"A".repeat(251)}.PDF`, `${nameOfBytes(r, "cjk", 300)}.png`, "x".repeat(400), "...",
        "CON.png", "_FAILED.txt", nameOfBytes(r, "emoji", 260)];
      for (const name of names) note({ title: "embeds", embed: attachment(name) });
    },
    "deliberate-folders": () => {
      manifest.deliberateFolders.push(nameOfBytes(r, "cjk", 300), "d".repeat(300),
        `${nameOfBytes(r, "emoji", 256)}/${nameOfBytes(r, "cjk", 256)}`, "Archive/2023");
      note({ title: "beside", folder: "Archive/2023" });
    },
    "folder-chain": () => {
      note({ title: "Minutes", folder: "Clients/Acme/Meetings/2024" });
      note({ title: "chained", folder: Array.from({ length: 20 }, (_, i) => `${i}`.padEnd(200, "c")).join("/") });
      note({ title: "t".repeat(250), folder: Array.from({ length: 3 }, () => nameOfBytes(r, "cjk", 255)).join("/") });
    },
    "deep-tree": () => {
      const levels = Array.from({ length: 600 }, (_, i) => `${i % 10}`);
      for (const depth of [150, 300, 450, 600]) note({ title: `at ${depth}`, folder: levels.slice(0, depth).join("/") });
    },
    "snapshot-names": () => {
      for (const alphabet of ["ascii", "cjk", "emoji"]) snapshot({ suffix: longSnapshotSuffix(alphabet) });
    },
    // Names that differ only in bytes that are not UTF-8 (Linux file names are bytes).
    "snapshot-twins": () => {
      const twin = newId();
      for (const b of [0xff, 0xfe, 0x80]) snapshot({ suffix: Buffer.from([0x74, b]), noteId: twin });
      for (const b of [0xc0, 0xf5]) snapshot({ suffix: Buffer.from([0x75, b]), noteId: twin, undecodable: true });
    },
    links: () => {
      const marker = utf8(`${manifest.marker}\n`);
      const plain = `${outsideDir}/marker.txt`;
      vault.outside.push([plain, marker]);
      const viaPlain = uuidText(newId());
      vault.links.push([`notes/${viaPlain}.vrn`, plain]);
      // A sealed note outside the vault that decodes under the link's own id.
      const sealedId = newId();
      const sealedPath = `${outsideDir}/sealed.vrn`;
      vault.outside.push([sealedPath, sealNote({ format: "VO01", noteId: sealedId, itemsKey: keys.itemsKey,
        itemsKeyId: keys.itemsKeyId, markdown: `---\ntitle: linked\n---\n${manifest.marker}\n`, random })]);
      vault.links.push([`notes/${uuidText(sealedId)}.vrn`, sealedPath]);
      // The program's own environment, which the test fills with the marker.
      const viaEnviron = uuidText(newId());
      vault.links.push([`notes/${viaEnviron}.vrn`, "/proc/self/environ"]);
      vault.links.push([`snapshots/${uuidText(sealedId)}__linked.vrn`, sealedPath]);
      for (const [path, target] of vault.links) manifest.links.push({ path, target });
      note({ title: "beside the links" });
    },
    undecodable: () => {
      note({ title: hostileName(r), folder: folderOf(2, 400), undecodable: true });
      snapshot({ suffix: hostileName(r, { maxBytes: 200 }), undecodable: true });
      note({ title: "fine" });
    },
    "failure-after-deep-tree": () => {
      builders["deep-tree"]();
      fatalNote();
    },
  };
  // A directory named like a note file: the whole export must fail (and clean up after
  // itself). (A note whose text is not UTF-8 no longer does: it is preserved.)
  const fatalNote = () => {
    const id = newId();
    files.set(`notes/${uuidText(id)}.vrn/inside`, utf8("a directory where a note file belongs\n"));
    manifest.outcome = "fails";
    manifest.classes.push("fails");
  };

  if (caseName !== undefined) {
    if (!builders[caseName]) throw new Error(`unknown case ${caseName}; known: ${CLASSES.join(", ")}`);
    manifest.classes.push(caseName);
    builders[caseName]();
  } else {
    // A seeded mix: ordinary hostile notes, then each class with some probability.
    for (let i = 0, n = 6 + r.int(10); i < n; i++) {
      note({ title: hostileName(r), folder: r.chance(0.6) ? folderOf(1 + r.int(3), 400) : undefined,
             trashed: r.chance(0.1) });
    }
    for (const name of CLASSES) {
      const p = name === "deep-tree" ? 0.1 : name === "failure-after-deep-tree" ? 0.04 : 0.3;
      if (r.chance(p)) { manifest.classes.push(name); builders[name](); }
    }
    if (r.chance(0.3)) {
      manifest.classes.push("random-attachments");
      for (let i = 0, n = 1 + r.int(3); i < n; i++) note({ title: hostileName(r), embed: attachment(hostileName(r)) });
    }
    if (r.chance(0.3)) {
      manifest.classes.push("random-deliberate");
      for (let i = 0, n = 1 + r.int(3); i < n; i++) manifest.deliberateFolders.push(folderOf(1 + r.int(2), 400));
    }
  }

  if (attachments.length > 0) {
    addAttachments(vault, { attachments: attachments.map((a) => ({ id: a.id, filename: a.filename,
      contentType: "application/octet-stream", content: a.content })) });
  }
  if (manifest.deliberateFolders.length > 0) {
    const scheme = vault.expected.scheme;
    files.set("vault.prefs", sealPrefs({
      format: scheme === "v0.1" ? "VOP1" : "VOP5",
      prefsKey: prefsKeyFor({ scheme, rootKey: keys.rootKey, groupKey: keys.groupKey }),
      vaultId: keys.vaultId, random, text: buildPrefsText({ deliberate_folders: manifest.deliberateFolders }),
    }));
  }
  return manifest;
}
