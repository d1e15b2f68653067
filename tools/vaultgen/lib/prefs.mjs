// SPDX-License-Identifier: Apache-2.0
// The preferences file "vault.prefs" as the app writes it: a 34-byte header and the settings
// text sealed under the "prefs-key" subkey, bound to the vault id.
//
//   0 magic "VOP1"|"VOP5" (4) | 4 version 1 | 5 reserved 0 | 6 nonce (24)
//   | 30 sealed length n, u32 BE, n <= 64 KiB + 32 | 34 sealed text (n)
//
// The text is one compact JSON object (no whitespace) whose keys the app writes in byte
// order; every nested object is written the same way. Values that a test wants verbatim
// (pretty-printed saved views, damaged values, repeated keys) are given as rawJson(text).

import { concat, u32be, utf8 } from "./bytes.mjs";
import { SCHEMES, lengthPrefixed } from "./encoding.mjs";
import { subkey } from "./kdf.mjs";
import { seal } from "./seal.mjs";

export const PREFS_FORMATS = {
  VOP1: { magic: "VOP1", scheme: "v0.1" },
  VOP5: { magic: "VOP5", scheme: "v0.2" },
};

export const MAX_PREFS_TEXT = 65536;

// The keys the reader looks for, in its reading order. Leading keys are matched only where
// the text starts; ordered keys are searched forward; the anchor is required; trailing keys
// are looked up after the anchor.
export const LEADING_KEYS = [
  "active_workspace", "ai_enabled", "ai_excluded_folders", "ai_provider", "ai_provider_consent",
  "ai_provider_key", "ai_provider_model", "archive_disabled", "archived_folders",
  "attachment_compression_enabled", "attachment_ocr_enabled", "auto_lock_seconds",
];
export const ORDERED_KEYS = [
  "auto_tag_enabled", "bar_items_order", "calendar_settings", "chat_history_budget", "cli_enabled",
  "cli_excluded_folders", "cli_rate_limit_disabled", "color_groups", "custom_theme", "daily_date_format",
  "daily_folder", "daily_template", "date_format", "deliberate_folders", "developer_mode", "device_names",
  "editor_content_width", "editor_default_view_mode", "editor_focus_dim_inactive", "editor_focus_typewriter",
  "editor_font_family", "editor_layout", "editor_line_numbers", "editor_line_spacing", "editor_slash_hidden",
  "editor_slash_order", "editor_text_size", "editor_toolbar_hidden", "editor_toolbar_order", "editor_vim_mode",
  "favorites", "field_clocks", "folder_icons", "folder_notes_enabled", "hidden_bar_items", "home_cards",
  "home_open_on_start", "icon", "item_colors", "item_order", "keymap", "label", "last_backup_at",
  "mcp_connections", "mcp_write_requests", "meeting_ai_prompt", "new_note_location", "new_note_location_folder",
  "paired_extensions", "periodic_notes", "reminder_horizon_days", "reminders_enabled", "ribbon_items",
  "ribbon_visible", "right_panel_active_tab", "right_panel_hidden_tabs", "right_panel_tab_order", "saved_views",
];
export const ANCHOR_KEY = "screen_capture_protection";
export const TRAILING_KEYS = [
  "show_note_timestamps", "show_task_marker", "spell_enabled", "spell_languages", "startup_open",
  "startup_open_note", "theme", "time_format", "timezone", "transcription_enabled", "view_approvals",
  "view_order",
];

// A value written exactly as given.
export class RawJson {
  constructor(text) { this.text = text; }
}
export const rawJson = (text) => new RawJson(text);

const byteOrder = (a, b) => (a < b ? -1 : a > b ? 1 : 0);

// Compact JSON: strings escaped as JSON.stringify does, integers (number or bigint) in plain
// decimal, objects with their keys in byte order.
export function compactJson(value) {
  if (value instanceof RawJson) return value.text;
  if (value === null || typeof value === "boolean") return String(value);
  if (typeof value === "string") return JSON.stringify(value);
  if (typeof value === "bigint") return value.toString();
  if (typeof value === "number") {
    if (!Number.isSafeInteger(value)) throw new Error(`not an integer: ${value}`);
    return String(value);
  }
  if (Array.isArray(value)) return `[${value.map(compactJson).join(",")}]`;
  if (typeof value === "object") {
    const keys = Object.keys(value).sort(byteOrder);
    return `{${keys.map((k) => `${JSON.stringify(k)}:${compactJson(value[k])}`).join(",")}}`;
  }
  throw new Error(`cannot write ${typeof value} as JSON`);
}

// The settings text. `settings` maps key -> value; "screen_capture_protection" is written as
// false when absent (the app always writes it) unless `anchor` is false. `order` replaces the
// app's byte order with an explicit key order (every listed key must be in `settings`).
export function buildPrefsText(settings, { order, anchor = true } = {}) {
  const values = { ...settings };
  if (anchor && !(ANCHOR_KEY in values)) values[ANCHOR_KEY] = false;
  const keys = order ?? Object.keys(values).sort(byteOrder);
  for (const key of keys) if (!(key in values)) throw new Error(`no value for ${key}`);
  return `{${keys.map((k) => `${JSON.stringify(k)}:${compactJson(values[k])}`).join(",")}}`;
}

// header, lp("prefs-blob"), vault id: 39 bytes.
export function prefsAd(format, vaultId) {
  return concat(SCHEMES[PREFS_FORMATS[format].scheme].header, lengthPrefixed(utf8("prefs-blob")), vaultId);
}

// The "prefs-key" subkey as the reader derives it: from the group key under v0.2 when the
// vault has one, otherwise from the root key under the vault's scheme.
export function prefsKeyFor({ scheme, rootKey, groupKey }) {
  return groupKey ? subkey(groupKey, "v0.2", "prefs-key") : subkey(rootKey, scheme, "prefs-key");
}

// Seals `text` (a string or bytes) as a preferences blob of `format` ("VOP1" or "VOP5").
// `random(n)` supplies the nonce; `trailing` bytes are appended after the sealed text.
export function sealPrefs({ format = "VOP5", prefsKey, vaultId, text, random, trailing }) {
  const f = PREFS_FORMATS[format];
  if (!f) throw new Error(`unknown preferences format ${format}`);
  if (!(prefsKey instanceof Uint8Array) || prefsKey.length !== 32) throw new Error("prefsKey must be 32 bytes");
  if (!(vaultId instanceof Uint8Array) || vaultId.length !== 16) throw new Error("vaultId must be 16 bytes");
  const bytes = typeof text === "string" ? utf8(text) : text;
  if (bytes.length > MAX_PREFS_TEXT) throw new Error("preferences text over 64 KiB");
  const nonce = random(24);
  const sealed = seal(prefsKey, nonce, bytes, prefsAd(format, vaultId));
  return concat(utf8(f.magic), Uint8Array.of(1, 0), nonce, u32be(sealed.length), sealed, trailing ?? new Uint8Array(0));
}

// Saved views and colour groups, with the fields the app writes.
export const filters = {
  all: () => ({ kind: "all" }),
  and: (children) => ({ kind: "and", children }),
  or: (children) => ({ kind: "or", children }),
  not: (child) => ({ kind: "not", child }),
  hasTag: (tag) => ({ kind: "hasTag", tag }),
  search: (query) => ({ kind: "search", query }),
  inFolder: (path) => ({ kind: "inFolder", path }),
  property: (key, op, value) => ({ kind: "property", key, op, value }),
};

// view_type, id, name and filters are required; the optional fields are written when given.
export function savedView({ viewType = "table", id, name, filters: filter = filters.all(), ...optional }) {
  const names = {
    cardSize: "card_size", version: "version", columns: "columns", writeFields: "write_fields", lanes: "lanes",
    sort: "sort", groupBy: "group_by", image: "image", imageAspectRatio: "image_aspect_ratio", template: "template",
  };
  const view = { view_type: viewType, id, name, filters: filter };
  for (const [field, value] of Object.entries(optional)) {
    if (!(field in names)) throw new Error(`unknown saved view field ${field}`);
    if (value !== undefined) view[names[field]] = value;
  }
  return view;
}

export function colorGroup({ id, name, color = "#ff8800", enabled = true, filter = filters.all() }) {
  return { id, name, color, enabled, filter };
}

// A value of the right form for every known key: what a well-used vault's settings look like.
export function sampleSettings({ deliberateFolders = ["Projects/2024", "Inbox"] } = {}) {
  return {
    active_workspace: "Personal",
    ai_enabled: false,
    ai_excluded_folders: ["Private"],
    ai_provider: "local",
    ai_provider_consent: "2024-05-01",
    ai_provider_key: "sk-test-0000",
    ai_provider_model: "small",
    archive_disabled: false,
    archived_folders: ["Old/2019"],
    attachment_compression_enabled: true,
    attachment_ocr_enabled: false,
    auto_lock_seconds: 300,
    auto_tag_enabled: true,
    bar_items_order: ["search", "new"],
    calendar_settings: { week_start: "monday" },
    chat_history_budget: 4096,
    cli_enabled: false,
    cli_excluded_folders: [],
    cli_rate_limit_disabled: false,
    color_groups: [colorGroup({ id: "g1", name: "Urgent", filter: filters.hasTag("urgent") })],
    custom_theme: "",
    daily_date_format: "YYYY-MM-DD",
    daily_folder: "Daily",
    daily_template: "Templates/Daily",
    date_format: "DD.MM.YYYY",
    deliberate_folders: deliberateFolders,
    developer_mode: false,
    device_names: { "4f1c": "Laptop" },
    editor_content_width: "wide",
    editor_default_view_mode: "live",
    editor_focus_dim_inactive: false,
    editor_focus_typewriter: false,
    editor_font_family: "serif",
    editor_layout: { left_collapsed: false, left_width: 280, right_collapsed: true, right_width: 320 },
    editor_line_numbers: true,
    editor_line_spacing: "1.5",
    editor_slash_hidden: [],
    editor_slash_order: ["heading", "list"],
    editor_text_size: "16",
    editor_toolbar_hidden: ["code"],
    editor_toolbar_order: ["bold", "italic"],
    editor_vim_mode: false,
    favorites: ["Inbox/Todo.md"],
    field_clocks: { status: 3, due: 12 },
    folder_icons: { Inbox: "tray" },
    folder_notes_enabled: true,
    hidden_bar_items: [],
    home_cards: [{ id: "c1", kind: "recent", span: 2, options: { limit: 5 } }],
    home_open_on_start: true,
    icon: "book",
    item_colors: { "Inbox/Todo.md": "#ff0000" },
    item_order: { Inbox: ["Todo.md", "Later.md"] },
    keymap: { "editor.bold": ["Mod-b"] },
    label: "My vault",
    last_backup_at: 1717000000000n,
    mcp_connections: { desktop: { approved_at: 1716000000000, folders: ["Projects"] } },
    mcp_write_requests: [{ connection: "desktop", folder: "Projects", requested_at: 1716000000500, verb: "append" }],
    meeting_ai_prompt: "Summarise.",
    new_note_location: "folder",
    new_note_location_folder: "Inbox",
    paired_extensions: [{ extension_id: "ext-1", paired_at: 1716000000000, revoked: false, token_value: "tok" }],
    periodic_notes: { weekly: "Weekly" },
    reminder_horizon_days: 14,
    reminders_enabled: true,
    ribbon_items: ["calendar"],
    ribbon_visible: true,
    right_panel_active_tab: "outline",
    right_panel_hidden_tabs: [],
    right_panel_tab_order: ["outline", "links"],
    saved_views: [
      savedView({ id: "v1", name: "Reading list", filters: filters.and([filters.hasTag("read"), filters.not(filters.inFolder("Archive"))]),
                  sort: { direction: "asc", key: "title" }, columns: ["title", "updated"] }),
      savedView({ viewType: "board", id: "v2", name: "Tasks", lanes: ["todo", "done"], cardSize: 2, groupBy: "status",
                  filters: filters.property("status", "!=", "archived") }),
    ],
    screen_capture_protection: true,
    show_note_timestamps: true,
    show_task_marker: false,
    spell_enabled: true,
    spell_languages: ["en", "de"],
    startup_open: "home",
    startup_open_note: "",
    theme: "dark",
    time_format: "24h",
    timezone: "Europe/Berlin",
    transcription_enabled: false,
    view_approvals: { v1: 1716000000000 },
    view_order: ["v2", "v1"],
  };
}
