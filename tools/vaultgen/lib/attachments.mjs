// SPDX-License-Identifier: Apache-2.0
// Attachment blobs ("VOA1", "VOA5") and the attachments catalog ("VOC1", "VOC5") as the app
// writes them, sealed with the committing AEAD of seal.mjs.
//
// Attachment blob: the note blob's two-layer layout (a fresh attachment key sealed under the
// items key, then the content sealed under that key); both envelopes are bound to the items
// key id and the 32-byte attachment id, the content envelope also to the content type.
// Catalog blob: magic, version 1, reserved 0, nonce (24), u32be length, the compact JSON
// text sealed under the subkey "attachments-catalog-key", bound to the vault id.

import { concat, toHex, u16be, u32be, utf8 } from "./bytes.mjs";
import { SCHEMES, lengthPrefixed } from "./encoding.mjs";
import { subkey } from "./kdf.mjs";
import { seal } from "./seal.mjs";

export const ATTACHMENT_FORMATS = {
  VOA1: { magic: "VOA1", version: 1, header: SCHEMES["v0.1"].header },
  VOA5: { magic: "VOA5", version: 2, header: SCHEMES["v0.2"].header },
};

export const CATALOG_FORMATS = {
  VOC1: { magic: "VOC1", header: SCHEMES["v0.1"].header },
  VOC5: { magic: "VOC5", header: SCHEMES["v0.2"].header },
};

export const MAX_ATTACHMENT = 64 * 1024 * 1024;
export const MAX_CATALOG_TEXT = 16 * 1024 * 1024;

function checkBytes(pairs) {
  for (const [name, value, len] of pairs) {
    if (!(value instanceof Uint8Array) || value.length !== len) throw new Error(`${name} must be ${len} bytes`);
  }
}

const asBytes = (value) => (typeof value === "string" ? utf8(value) : value);

export function attachmentKeyAd(format, itemsKeyId, attachmentId) {
  return concat(ATTACHMENT_FORMATS[format].header, itemsKeyId, attachmentId);
}

// `contentType` is a string (UTF-8) or bytes.
export function attachmentContentAd(format, itemsKeyId, attachmentId, contentType) {
  return concat(attachmentKeyAd(format, itemsKeyId, attachmentId), lengthPrefixed(asBytes(contentType)));
}

// Seals `content` (bytes) as an attachment blob of `format` ("VOA1" or "VOA5"). `random(n)`
// supplies the attachment key and the two nonces.
// `onKey(hex)`, when given, is told the attachment key (for tests that look for it in memory).
export function sealAttachmentBlob({ format, attachmentId, contentType, itemsKey, itemsKeyId, content, random, onKey }) {
  const f = ATTACHMENT_FORMATS[format];
  if (!f) throw new Error(`unknown attachment format ${format}`);
  checkBytes([["attachmentId", attachmentId, 32], ["itemsKey", itemsKey, 32], ["itemsKeyId", itemsKeyId, 16]]);
  if (content.length > MAX_ATTACHMENT) throw new Error("attachment over 64 MiB");
  const attachmentKey = random(32);
  const keyNonce = random(24);
  const contentNonce = random(24);
  const sealedKey = seal(itemsKey, keyNonce, attachmentKey, attachmentKeyAd(format, itemsKeyId, attachmentId));
  const sealedContent = seal(attachmentKey, contentNonce, content,
                             attachmentContentAd(format, itemsKeyId, attachmentId, contentType));
  onKey?.(toHex(attachmentKey));
  attachmentKey.fill(0);
  return concat(utf8(f.magic), Uint8Array.from([f.version, 0]), itemsKeyId, keyNonce,
                u16be(sealedKey.length), sealedKey, contentNonce, u32be(sealedContent.length), sealedContent);
}

// The 48-byte associated data of a catalog: scheme header, lp("attachments-catalog"), vault id.
export function catalogAd(format, vaultId) {
  return concat(CATALOG_FORMATS[format].header, lengthPrefixed(utf8("attachments-catalog")), vaultId);
}

// The catalog key of a vault: "attachments-catalog-key" from the group key under v0.2 when
// there is one, else from the root key under the vault's scheme.
export function catalogKey({ scheme, rootKey, groupKey }) {
  if (groupKey) return subkey(groupKey, "v0.2", "attachments-catalog-key");
  return subkey(rootKey, scheme, "attachments-catalog-key");
}

// Seals `text` (a string, or bytes for hand-made malformed text) as a catalog blob.
export function sealCatalog({ format, catalogKey: key, vaultId, text, random }) {
  const f = CATALOG_FORMATS[format];
  if (!f) throw new Error(`unknown catalog format ${format}`);
  checkBytes([["catalogKey", key, 32], ["vaultId", vaultId, 16]]);
  const plaintext = asBytes(text);
  if (plaintext.length > MAX_CATALOG_TEXT) throw new Error("catalog text over 16 MiB");
  const nonce = random(24);
  const sealed = seal(key, nonce, plaintext, catalogAd(format, vaultId));
  return concat(utf8(f.magic), Uint8Array.from([1, 0]), nonce, u32be(sealed.length), sealed);
}

// A JSON string with only the escapes the dialect allows (JSON.stringify would write lone
// surrogates as \u escapes, which the dialect rejects; they throw here instead).
function jsonString(text) {
  if (!text.isWellFormed()) throw new Error("catalog strings must be well-formed Unicode");
  return JSON.stringify(text);
}

function jsonValue(value) {
  if (typeof value === "string") return jsonString(value);
  if (typeof value === "bigint") {
    if (value < 0n || value > 0xffffffffffffffffn) throw new RangeError(`not a u64: ${value}`);
    return value.toString();
  }
  if (typeof value === "number") {
    if (!Number.isSafeInteger(value) || value < 0) throw new RangeError(`not an unsigned integer: ${value}`);
    return String(value);
  }
  if (value === null || value === true || value === false) return String(value);
  if (Array.isArray(value)) return `[${value.map(jsonValue).join(",")}]`;
  if (typeof value === "object") {
    return `{${Object.entries(value).map(([k, v]) => `${jsonString(k)}:${jsonValue(v)}`).join(",")}}`;
  }
  throw new Error(`no JSON form for ${typeof value}`);
}

// The compact catalog text: `entries` is an array of [id, entry] pairs (repeats kept, in
// order) or an object id -> entry. An entry is written field by field in its own order, e.g.
// { content_type: "image/png", filename: "photo.png", size: 3, created_at: 1700000000 }.
export function buildCatalogText(entries) {
  const pairs = Array.isArray(entries) ? entries : Object.entries(entries);
  return `{${pairs.map(([id, entry]) => `${jsonString(id)}:${jsonValue(entry)}`).join(",")}}`;
}

// Adds sealed attachments and their catalog to a generated vault (lib/vault.mjs:
// { files, keys, expected, random }). Each attachment is { filename, contentType, content
// (bytes or string), id (hex, optional: drawn from random), format (optional), entry
// (optional extra catalog fields) }. Writes "attachments/<id>" and "vault.attachments"
// (unless `catalog: false`) and returns the ids in order. `onKey(hex)` is told each
// attachment key in order.
export function addAttachments(vault, { attachments, blobFormat, catalogFormat, catalog = true, createdAt = 1700000000, onKey }) {
  const { keys, random, files } = vault;
  const scheme = vault.expected.scheme;
  const defaultBlob = blobFormat ?? (scheme === "v0.1" ? "VOA1" : "VOA5");
  const ids = [];
  const entries = [];
  for (const a of attachments) {
    const id = a.id ?? toHex(random(32));
    const content = asBytes(a.content);
    files.set(`attachments/${id}`, sealAttachmentBlob({
      format: a.format ?? defaultBlob, attachmentId: Uint8Array.from(Buffer.from(id, "hex")),
      contentType: a.contentType, itemsKey: keys.itemsKey, itemsKeyId: keys.itemsKeyId, content, random, onKey,
    }));
    entries.push([id, { content_type: a.contentType, filename: a.filename, size: content.length,
                        created_at: createdAt, ...(a.entry ?? {}) }]);
    ids.push(id);
  }
  if (catalog) {
    files.set("vault.attachments", sealCatalog({
      format: catalogFormat ?? (scheme === "v0.1" ? "VOC1" : "VOC5"),
      catalogKey: catalogKey({ scheme, rootKey: keys.rootKey, groupKey: keys.groupKey }),
      vaultId: keys.vaultId, text: buildCatalogText(entries), random,
    }));
  }
  vault.expected.attachments = [...(vault.expected.attachments ?? []),
    ...entries.map(([id, e]) => ({ id, filename: e.filename, contentType: e.content_type, size: e.size }))];
  return ids;
}
