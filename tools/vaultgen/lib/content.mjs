// SPDX-License-Identifier: Apache-2.0
// The content of a generated vault: note files of both formats in "notes", snapshots, a
// preferences blob with deliberate folders and embedded attachments (when the prefs and
// attachments modules are present), plus the markdown tree an export of it must produce.
//
// Every note states its expected exported path and text here, by hand, so the expected tree
// never comes from a second implementation of the export's rules.
//
// `addContent(vault, options)` adds files to vault.files and returns
//   { tree: Map(path -> { bytes, mtime: [seconds, nanoseconds] | null }), dirs: Set(path),
//     counts: { notes, attachments, folders, trashed, snapshots, failed } }
// for the export with or without history (options.history). With options.marker, the first
// note of each format ends with the line "<marker>-VO01" or "<marker>-NC05", the first
// attachment ends with the bytes "<marker>-attachment", and vault.expected.attachmentKey is
// that attachment's key (hex): for tests that search the program's memory for plaintext.

import { crc32, deflateSync } from "node:zlib";
import { concat, toHex, u32be, utf8 } from "./bytes.mjs";
import { sealNote } from "./notes.mjs";

async function optionalModule(name, exportName) {
  try {
    const module = await import(name);
    return typeof module[exportName] === "function" ? module : undefined;
  } catch (error) {
    if (error?.code === "ERR_MODULE_NOT_FOUND" && String(error.message).includes(name.slice(2))) return undefined;
    throw error;
  }
}

export const loadAttachments = () => optionalModule("./attachments.mjs", "addAttachments");
export const loadPrefs = () => optionalModule("./prefs.mjs", "sealPrefs");

// A version 7 UUID whose timestamp is `ms`: ids made with rising `ms` sort in that order.
export function uuidV7(ms, random) {
  const b = random(16);
  let t = BigInt(ms);
  for (let i = 5; i >= 0; i--) { b[i] = Number(t & 0xffn); t >>= 8n; }
  b[6] = 0x70 | (b[6] & 0x0f);
  b[8] = 0x80 | (b[8] & 0x3f);
  return b;
}

export function uuidText(bytes) {
  const h = toHex(bytes);
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

const seconds = (iso) => Math.floor(Date.parse(iso) / 1000);

// The hand-written notes of the "showcase" content. `path` is where the export writes the
// note (null: not written), `failed` marks a blob that is damaged on purpose, `embeds`
// lists attachment names whose embeds the note holds (the text uses {att:NAME} and
// {out:NAME} placeholders: the vault form and the exported form).
const SHOWCASE_NOTES = [
  { format: "VO01", path: "Welcome.md", mtime: [seconds("2024-03-05T14:30:00Z"), 0],
    markdown: "---\ntitle: Welcome\nupdated: 2024-03-05T14:30:00Z\n---\n# Welcome\n\nThis tree was exported by vorn-decrypt.\n" },
  { format: "NC05", path: "Work/Projects/Plan_ Q3.md", mtime: [seconds("2024-06-01T08:15:30Z"), 250000000],
    markdown: "---\ntitle: \"Plan: Q3\"\nfolder: /Work/Projects/\nupdated: 2024-06-01T09:15:30.25+01:00\n---\n- ship the export\n- café crème ☕\n",
    snapshot: "---\ntitle: \"Plan: Q3\"\nfolder: /Work/Projects/\n---\n- first draft\n" },
  { format: "VO01", path: "Work/Ideas.md", mtime: null,
    markdown: "---\ntitle: Ideas\nfolder: Work\nupdated: not a date\n---\nA photo of the whiteboard:\n\n{att:whiteboard|w=320|h=200}\n" ,
    embeds: ["whiteboard"] },
  { format: "NC05", path: "_trash/Old draft.md", mtime: [seconds("2024-04-30T12:00:00Z"), 0], trashed: true,
    markdown: "---\ntitle: Old draft\nfolder: Work\ntrashed: 2024-05-01T08:00:00Z\nupdated: 2024-04-30T12:00:00Z\n---\nnothing to keep\n" },
  { format: "VO01", path: "Untitled.md", mtime: null, markdown: "A note without frontmatter.\r\nCRLF line ends stay.\r\n" },
  { format: "NC05", path: "welcome (1).md", mtime: null, markdown: "---\ntitle: welcome\n---\nSame title in another case.\n" },
  { format: "VO01", failed: true, markdown: "---\ntitle: Damaged\n---\nthis blob is damaged on purpose\n" },
  { format: "NC05", path: "Travel/Lisbon.md", mtime: [seconds("2023-09-10T18:00:00Z"), 0],
    markdown: "---\ntitle: Lisbon\nfolder: Travel\nupdated: '2023-09-10T18:00:00Z' # quoted\n---\n{att:whiteboard}\n{att:tram|alt=A yellow tram}\n",
    embeds: ["whiteboard", "tram"] },
];

const SHOWCASE_ATTACHMENTS = {
  whiteboard: { filename: "whiteboard.png", contentType: "image/png" },
  tram: { filename: "tram.png", contentType: "image/png" },
};

const SHOWCASE_DELIBERATE_FOLDERS = ["Archive/2023", "Work", "Archive/2024/Empty"];

// A valid 32 x 32 PNG of one seeded colour, so the demo's pictures open in a viewer.
function tinyPng(random) {
  const [r, g, b] = random(3);
  const chunk = (type, data) => {
    const body = concat(utf8(type), data);
    return concat(u32be(data.length), body, u32be(crc32(body) >>> 0));
  };
  const header = concat(u32be(32), u32be(32), Uint8Array.of(8, 2, 0, 0, 0));  // 8-bit RGB
  const row = concat(Uint8Array.of(0), ...Array.from({ length: 32 }, () => Uint8Array.of(r, g, b)));
  const pixels = deflateSync(concat(...Array.from({ length: 32 }, () => row)));
  return concat(Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
                chunk("IHDR", header), chunk("IDAT", pixels), chunk("IEND", new Uint8Array(0)));
}

// The embed text of an attachment in the vault and in the export.
function embedForms(text, ids, names) {
  const vaultText = text.replace(/\{att:([a-z]+)(\|[^}]*)?\}/g,
    (_, name, alias) => `![[att:${ids[name]}${alias ?? ""}]]`);
  const outText = text.replace(/\{att:([a-z]+)(\|[^}]*)?\}/g, (_, name, alias) => {
    // The showcase only uses the alias forms whose export is plain to see.
    const a = alias ?? "";
    const rewritten = a === "" ? "" : a === "|w=320|h=200" ? "|320x200" : a;
    return `![[${names[name]}${rewritten}]]`;
  });
  return { vaultText, outText };
}

export async function addContent(vault, options) {
  const { random, keys, files } = vault;
  const tree = new Map();
  const dirs = new Set();
  const counts = { notes: 0, attachments: 0, folders: 0, trashed: 0, snapshots: 0, failed: 0 };
  const failedSnapshots = [];
  const failedNotes = [];
  const folders = new Set();
  const addFolder = (path) => {
    const parts = path.split("/");
    for (let i = 1; i <= parts.length; i++) folders.add(parts.slice(0, i).join("/"));
  };
  const attachmentsModule = await loadAttachments();
  const prefsModule = await loadPrefs();
  const sealNoteFile = (format, id, markdown) => sealNote({
    format, noteId: id, itemsKey: keys.itemsKey, itemsKeyId: keys.itemsKeyId,
    markdown, random, actor: toHex(id.subarray(0, 8)),
  });
  let clock = Date.parse("2024-01-01T00:00:00Z");

  // Attachments: ids are random 32 bytes; blobs in "attachments", the catalog sealed.
  const attachmentIds = {};
  const attachmentNames = {};
  const attachmentBytes = {};
  const withAttachments = (options.content === "showcase" || options.content === "demo") &&
    attachmentsModule !== undefined;

  const showcase = options.content === "showcase" || options.content === "demo";
  // The demo is the showcase without the items damaged on purpose.
  const notes = !showcase ? [] : SHOWCASE_NOTES.filter((n) => !(n.failed && options.content === "demo"));
  const markedFormats = new Set();
  for (let note of notes) {
    if (note.embeds && !withAttachments) continue;  // this generator has no attachments module
    const id = uuidV7(clock += 1000, random);
    const name = `${uuidText(id)}.vrn`;
    if (options.marker && !note.failed && !markedFormats.has(note.format)) {
      markedFormats.add(note.format);
      // A paragraph long enough that the document compresses its text column.
      const filler = `${"marked paragraph ".repeat(40)}\n`;
      note = { ...note, markdown: `${note.markdown}${filler}${options.marker}-${note.format}\n` };
    }
    let markdown = note.markdown;
    let outText = markdown;
    if (note.embeds) {
      for (const att of note.embeds) {
        if (attachmentIds[att] === undefined) {
          attachmentIds[att] = toHex(random(32));
          attachmentNames[att] = SHOWCASE_ATTACHMENTS[att].filename;
          attachmentBytes[att] = tinyPng(random);
          if (options.marker && Object.keys(attachmentIds).length === 1) {
            attachmentBytes[att] = concat(attachmentBytes[att], utf8(`${options.marker}-attachment`));
          }
        }
      }
      ({ vaultText: markdown, outText } = embedForms(note.markdown, attachmentIds, attachmentNames));
    }
    let blob = sealNoteFile(note.format, id, markdown);
    if (note.failed) {
      blob = Uint8Array.from(blob);
      blob[blob.length - 1] ^= 0x01;  // breaks the body's commitment tag
      failedNotes.push(name);
      tree.set(`_undecodable/${name}`, { bytes: blob, mtime: null });
    } else {
      tree.set(note.path, { bytes: utf8(outText), mtime: note.mtime });
      const folder = note.path.includes("/") ? note.path.slice(0, note.path.lastIndexOf("/")) : "";
      if (folder) addFolder(folder);
      if (note.trashed) counts.trashed++; else counts.notes++;
    }
    files.set(`notes/${name}`, blob);
    if (note.snapshot) {
      const snapName = `${uuidText(id)}__2024-05-31T10-00-00.vrn`;
      const doc = sealNoteFile(note.format, id, note.snapshot);
      files.set(`snapshots/${snapName}`, doc);
      if (options.history) {
        // A snapshot is exported as its decoded bytes: for a CRDT note, the document text.
        tree.set(`snapshots/${snapName}`, { bytes: utf8(note.snapshot), mtime: null });
        counts.snapshots++;
      }
    }
  }

  if (options.content === "showcase") {
    // Entries of "notes" that are not note files: ignored, neither exported nor failed.
    const v4 = random(16); v4[6] = 0x40 | (v4[6] & 0x0f); v4[8] = 0x80 | (v4[8] & 0x3f);
    files.set(`notes/${uuidText(v4)}.vrn`, random(64));
    files.set(`notes/${uuidText(uuidV7(clock += 1000, random)).toUpperCase()}.vrn`, random(64));
    files.set("notes/README.txt", utf8("not a note\n"));
    // A snapshot whose name holds no note id.
    const badSnap = "not-a-note-id.vrn";
    const badBytes = random(80);
    files.set(`snapshots/${badSnap}`, badBytes);
    if (options.history) {
      failedSnapshots.push(badSnap);
      tree.set(`_undecodable/${badSnap}`, { bytes: badBytes, mtime: null });
    }
  }

  if (withAttachments) {
    const order = Object.keys(attachmentIds);
    attachmentsModule.addAttachments(vault, {
      attachments: order.map((att) => ({
        id: attachmentIds[att], filename: attachmentNames[att],
        contentType: SHOWCASE_ATTACHMENTS[att].contentType, content: attachmentBytes[att],
      })),
      onKey: options.marker ? (hex) => { vault.expected.attachmentKey ??= hex; } : undefined,
    });
    for (const att of order) {
      tree.set(`attachments/${attachmentNames[att]}`, { bytes: attachmentBytes[att], mtime: null });
      counts.attachments++;
    }
  }

  if (showcase && prefsModule !== undefined) {
    const scheme = vault.expected.scheme;
    files.set("vault.prefs", prefsModule.sealPrefs({
      format: scheme === "v0.1" ? "VOP1" : "VOP5",
      prefsKey: prefsModule.prefsKeyFor({ scheme, rootKey: keys.rootKey, groupKey: keys.groupKey }),
      vaultId: keys.vaultId, random,
      text: prefsModule.buildPrefsText({ deliberate_folders: SHOWCASE_DELIBERATE_FOLDERS }),
    }));
    for (const folder of SHOWCASE_DELIBERATE_FOLDERS) {
      addFolder(folder);
      if (![...tree.keys()].some((p) => p.startsWith(`${folder}/`))) dirs.add(folder);
    }
  }

  const failed = [...failedSnapshots, ...failedNotes];
  if (failed.length > 0) {
    const heading = "The following notes and snapshots could not be decrypted and were preserved under _undecodable/:";
    tree.set("_FAILED.txt", { bytes: utf8([heading, ...failed].map((l) => `${l}\n`).join("")), mtime: null });
  }
  counts.failed = failed.length;
  counts.folders = folders.size;
  return { tree, dirs, counts };
}

// The summary line of a successful export of this content.
export function summaryLine(c) {
  return `vorn-decrypt: exported ${c.notes} note(s), ${c.attachments} attachment(s), ${c.folders} folder(s), ` +
    `${c.trashed} trashed, ${c.snapshots} snapshot(s), ${c.failed} failed`;
}

// The "bulk" content of the export benchmark: `notes` notes of both formats in 50 folders,
// the first `attachments` of them embedding one attachment of `attachmentBytes` bytes each.
// No expected tree: the benchmark compares times, not trees.
export async function addBulkContent(vault, { notes, attachments, attachmentBytes, noteBytes }) {
  const { random, keys, files } = vault;
  const attachmentsModule = attachments > 0 ? await loadAttachments() : undefined;
  if (attachments > 0 && attachmentsModule === undefined) throw new Error("no attachments module");
  const ids = attachments > 0 ? attachmentsModule.addAttachments(vault, {
    attachments: Array.from({ length: attachments }, (_, i) => ({
      filename: `file-${i}.bin`, contentType: "application/octet-stream", content: random(attachmentBytes),
    })),
  }) : [];
  let clock = Date.parse("2024-01-01T00:00:00Z");
  const filler = "lorem ipsum dolor sit amet ".repeat(Math.ceil(noteBytes / 27)).slice(0, noteBytes);
  for (let i = 0; i < notes; i++) {
    const id = uuidV7(clock += 1000, random);
    const embed = i < attachments ? `\n![[att:${ids[i]}]]\n` : "";
    const markdown = `---\ntitle: Note ${i}\nfolder: Folder ${i % 50}\nupdated: 2024-03-05T14:30:00Z\n---\n${filler}${embed}`;
    files.set(`notes/${uuidText(id)}.vrn`, sealNote({
      format: i % 2 === 0 ? "VO01" : "NC05", noteId: id, itemsKey: keys.itemsKey,
      itemsKeyId: keys.itemsKeyId, markdown, random, actor: toHex(id.subarray(0, 8)),
    }));
  }
}
