// SPDX-License-Identifier: Apache-2.0
// Backup containers (".vorn-backup"), written from the layout:
//
//   header (22): "VOB1" | version 0x01 | reserved 0x00 | member count u32 BE
//                | payload length u64 BE | member table length u32 BE
//   member table: per member, path length u16 BE | path (UTF-8) | content length u64 BE
//                 | SHA-256(path length u16 BE | path | content)
//   payload: the contents in table order, nothing between them.
//
// Members are sorted by their path bytes (unsigned, a prefix first). Nothing here enforces the
// reader's rules (path families, caps, ceilings): hostile containers are made from these
// bytes by the tests. `isMemberPath` tells which paths a container may hold, for packing
// only those of a vault that also has other files.

import { closeSync, openSync, readdirSync, readFileSync, writeSync } from "node:fs";
import { join } from "node:path";
import { sha256 } from "@noble/hashes/sha2.js";
import { concat, u16be, u32be, u64be, utf8 } from "./bytes.mjs";

const UUID = "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}";
const MEMBER_PATTERNS = [
  "vault\\.meta", "vault\\.prefs", "vault\\.dictionary", "vault\\.themes", "vault\\.attachments",
  "vault\\.chats", "vault\\.agent-memory", "vault\\.personality", "vault\\.member-names",
  "vault\\.device-bindings", `notes/${UUID}\\.vrn`, `snapshots/${UUID}__${UUID}\\.vrn`,
  "attachments/[0-9a-f]{64}", "chats/[0-9a-f]{32}", "memories/[0-9a-f]{32}",
].map((pattern) => new RegExp(`^${pattern}$`));

// Whether a path belongs to one of the fifteen member families.
export const isMemberPath = (path) => MEMBER_PATTERNS.some((pattern) => pattern.test(path));

const compareBytes = (a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b));

function memberHash(pathBytes, content) {
  return sha256.create().update(u16be(pathBytes.length)).update(pathBytes).update(content).digest();
}

function tableAndHeader(members) {
  const entries = members.map(({ pathBytes, length, hash }) =>
    concat(u16be(pathBytes.length), pathBytes, u64be(length), hash));
  const table = concat(...entries);
  const payloadLength = members.reduce((n, m) => n + BigInt(m.length), 0n);
  const header = concat(utf8("VOB1"), Uint8Array.of(0x01, 0x00), u32be(members.length),
    u64be(payloadLength), u32be(table.length));
  return concat(header, table);
}

// files: Map or array of [path, bytes]. Returns the whole container in memory.
export function buildContainer(files) {
  const members = [...files]
    .map(([path, content]) => ({ pathBytes: utf8(path), content }))
    .sort((a, b) => compareBytes(a.pathBytes, b.pathBytes))
    .map((m) => ({ ...m, length: m.content.length, hash: memberHash(m.pathBytes, m.content) }));
  return concat(tableAndHeader(members), ...members.map((m) => m.content));
}

// Every regular file below dir, as "/"-separated paths relative to it; skip(path,
// isDirectory) leaves a file or a whole directory out.
export function listFiles(dir, skip = () => false) {
  const out = [];
  const walk = (relative) => {
    for (const entry of readdirSync(join(dir, relative), { withFileTypes: true })) {
      const path = relative ? `${relative}/${entry.name}` : entry.name;
      if (skip(path, entry.isDirectory())) continue;
      if (entry.isDirectory()) walk(path);
      else if (entry.isFile()) out.push(path);
    }
  };
  walk("");
  return out;
}

// Packs every file below dir into a container at outPath, one member in memory at a time.
export function writeContainerFromDir(dir, outPath, skip = () => false) {
  const members = listFiles(dir, skip)
    .map((path) => ({ path, pathBytes: utf8(path) }))
    .sort((a, b) => compareBytes(a.pathBytes, b.pathBytes));
  for (const m of members) {
    const content = readFileSync(join(dir, m.path));
    m.length = content.length;
    m.hash = memberHash(m.pathBytes, content);
  }
  const fd = openSync(outPath, "w");
  try {
    writeSync(fd, tableAndHeader(members));
    for (const m of members) writeSync(fd, readFileSync(join(dir, m.path)));
  } finally {
    closeSync(fd);
  }
  return members.map((m) => m.path);
}
