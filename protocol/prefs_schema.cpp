// SPDX-License-Identifier: Apache-2.0
#include "protocol/prefs_schema.h"

#include <algorithm>
#include <array>
#include <string>

#include "protocol/compact_json.h"
#include "protocol/json_value.h"
#include "protocol/saved_view.h"

namespace vorn {
namespace {

constexpr std::uint64_t kMaxU32 = 0xFFFFFFFF;
constexpr std::size_t kPairedExtensionsMaxDepth = 8;
constexpr std::string_view kAnchorKey = "screen_capture_protection";

// How a known key's value is written.
enum class Form {
  Boolean,  // true or false (followed by a comma in phases 1 and 2)
  String,
  StringList,     // [] or ["a","b"]
  U32,            // digits below 2^32, followed by a comma
  U64,            // digits below 2^64, followed by a comma
  StringMap,      // {} or {"k":"v",...}
  IntegerMap,     // {} or {"k":digits,...}
  StringListMap,  // {} or {"k":["a"],...}
  PanelLayout,    // {"left_collapsed":b,"left_width":n,"right_collapsed":b,"right_width":n}
  SavedViews,
  ColorGroups,
  HomeCards,
  McpConnections,
  McpWriteRequests,
  PairedExtensions,
};

struct KnownKey {
  std::string_view name;
  Form form;
};

constexpr KnownKey kLeadingKeys[] = {
    {"active_workspace", Form::String},        {"ai_enabled", Form::Boolean},
    {"ai_excluded_folders", Form::StringList}, {"ai_provider", Form::String},
    {"ai_provider_consent", Form::String},     {"ai_provider_key", Form::String},
    {"ai_provider_model", Form::String},       {"archive_disabled", Form::Boolean},
    {"archived_folders", Form::StringList},    {"attachment_compression_enabled", Form::Boolean},
    {"attachment_ocr_enabled", Form::Boolean}, {"auto_lock_seconds", Form::U32},
};

constexpr KnownKey kOrderedKeys[] = {
    {"auto_tag_enabled", Form::Boolean},
    {"bar_items_order", Form::StringList},
    {"calendar_settings", Form::StringMap},
    {"chat_history_budget", Form::U32},
    {"cli_enabled", Form::Boolean},
    {"cli_excluded_folders", Form::StringList},
    {"cli_rate_limit_disabled", Form::Boolean},
    {"color_groups", Form::ColorGroups},
    {"custom_theme", Form::String},
    {"daily_date_format", Form::String},
    {"daily_folder", Form::String},
    {"daily_template", Form::String},
    {"date_format", Form::String},
    {"deliberate_folders", Form::StringList},
    {"developer_mode", Form::Boolean},
    {"device_names", Form::StringMap},
    {"editor_content_width", Form::String},
    {"editor_default_view_mode", Form::String},
    {"editor_focus_dim_inactive", Form::Boolean},
    {"editor_focus_typewriter", Form::Boolean},
    {"editor_font_family", Form::String},
    {"editor_layout", Form::PanelLayout},
    {"editor_line_numbers", Form::Boolean},
    {"editor_line_spacing", Form::String},
    {"editor_slash_hidden", Form::StringList},
    {"editor_slash_order", Form::StringList},
    {"editor_text_size", Form::String},
    {"editor_toolbar_hidden", Form::StringList},
    {"editor_toolbar_order", Form::StringList},
    {"editor_vim_mode", Form::Boolean},
    {"favorites", Form::StringList},
    {"field_clocks", Form::IntegerMap},
    {"folder_icons", Form::StringMap},
    {"folder_notes_enabled", Form::Boolean},
    {"hidden_bar_items", Form::StringList},
    {"home_cards", Form::HomeCards},
    {"home_open_on_start", Form::Boolean},
    {"icon", Form::String},
    {"item_colors", Form::StringMap},
    {"item_order", Form::StringListMap},
    {"keymap", Form::StringListMap},
    {"label", Form::String},
    {"last_backup_at", Form::U64},
    {"mcp_connections", Form::McpConnections},
    {"mcp_write_requests", Form::McpWriteRequests},
    {"meeting_ai_prompt", Form::String},
    {"new_note_location", Form::String},
    {"new_note_location_folder", Form::String},
    {"paired_extensions", Form::PairedExtensions},
    {"periodic_notes", Form::StringMap},
    {"reminder_horizon_days", Form::U64},
    {"reminders_enabled", Form::Boolean},
    {"ribbon_items", Form::StringList},
    {"ribbon_visible", Form::Boolean},
    {"right_panel_active_tab", Form::String},
    {"right_panel_hidden_tabs", Form::StringList},
    {"right_panel_tab_order", Form::StringList},
    {"saved_views", Form::SavedViews},
};

// "name": exactly as the app writes a key.
std::string key_pattern(std::string_view name) {
  std::string pattern;
  pattern.reserve(name.size() + 3);
  pattern.append("\"").append(name).append("\":");
  return pattern;
}

// A string that is checked and dropped: validated without being copied anywhere.
bool skip_string(CompactJsonReader& reader) { return reader.peek() == '"' && reader.skip_value(); }

bool read_boolean(CompactJsonReader& reader, bool& value) {
  if (reader.consume_literal("true")) {
    value = true;
    return true;
  }
  if (reader.consume_literal("false")) {
    value = false;
    return true;
  }
  return false;
}

// [] or strings separated by commas and closed by ]; each string goes to `out` when given,
// copied out of its SecretBuffer: the only list kept is folder paths, which the export
// creates in clear.
bool read_string_list(CompactJsonReader& reader, std::vector<std::string>* out) {
  if (!reader.consume('[')) return false;
  if (reader.consume(']')) return true;
  do {
    if (out != nullptr) {
      const auto text = reader.read_string();
      if (!text) return false;
      out->emplace_back(text->view());
    } else if (!skip_string(reader)) {
      return false;
    }
  } while (reader.consume(','));
  return reader.consume(']');
}

// {} or "key":value pairs separated by commas and closed by }; `value` reads one value.
template <typename ReadValue>
bool read_map(CompactJsonReader& reader, std::size_t& entries, ReadValue read_value) {
  if (!reader.consume('{')) return false;
  if (reader.consume('}')) return true;
  do {
    if (!skip_string(reader) || !reader.consume(':') || !read_value()) return false;
    ++entries;
  } while (reader.consume(','));
  return reader.consume('}');
}

std::optional<PanelLayout> read_panel_layout(CompactJsonReader& reader) {
  PanelLayout layout;
  const auto width = [&](std::uint32_t& field) {
    const auto value = reader.read_uint(LeadingZeros::Accept);
    if (!value || *value > kMaxU32) return false;
    field = static_cast<std::uint32_t>(*value);
    return true;
  };
  if (reader.consume_literal("{\"left_collapsed\":") &&
      read_boolean(reader, layout.left_collapsed) && reader.consume_literal(",\"left_width\":") &&
      width(layout.left_width) && reader.consume_literal(",\"right_collapsed\":") &&
      read_boolean(reader, layout.right_collapsed) && reader.consume_literal(",\"right_width\":") &&
      width(layout.right_width) && reader.consume('}')) {
    return layout;
  }
  return std::nullopt;
}

// The members of a record that have been read, by their names as written in the schema.
template <std::size_t N>
class SeenMembers {
 public:
  explicit constexpr SeenMembers(const std::array<std::string_view, N>& names) : names_(names) {}
  // Marks the member `name`, compared in place, and gives the schema's own copy of it (which
  // outlives the decoded name); absent when it is not one of the names or was already seen.
  std::optional<std::string_view> mark(std::string_view name) {
    const auto found = std::find(names_.begin(), names_.end(), name);
    if (found == names_.end()) return std::nullopt;
    const auto index = static_cast<std::size_t>(found - names_.begin());
    if (seen_[index]) return std::nullopt;
    seen_[index] = true;
    return *found;
  }
  bool contains(std::string_view name) const {
    const auto found = std::find(names_.begin(), names_.end(), name);
    return found != names_.end() && seen_[static_cast<std::size_t>(found - names_.begin())];
  }

 private:
  const std::array<std::string_view, N>& names_;
  std::array<bool, N> seen_{};
};

// A compact object whose members are each one of the names in `seen`, at most once, each read
// by `read_member(name)` (false fails); "{}" is rejected. A decoded member name is compared in
// place and wiped; `read_member` gets the schema's own copy of it.
template <std::size_t N, typename ReadMember>
bool read_record(CompactJsonReader& reader, SeenMembers<N>& seen, ReadMember read_member) {
  if (!reader.consume('{') || reader.peek() == '}') return false;
  do {
    std::optional<std::string_view> member;
    if (const auto name = reader.read_string()) member = seen.mark(name->view());
    if (!member || !reader.consume(':') || !read_member(*member)) return false;
  } while (reader.consume(','));
  return reader.consume('}');
}

constexpr std::array<std::string_view, 6> kWriteRequestMembers = {
    "connection", "folder", "verb", "summary", "kind", "requested_at"};

// One "mcp_write_requests" entry: "connection", "folder", "requested_at" and "verb" required;
// "summary" optional; "kind" "read" or "write".
bool read_write_request(CompactJsonReader& reader) {
  SeenMembers seen(kWriteRequestMembers);
  const bool read = read_record(reader, seen, [&](std::string_view name) {
    if (name == "connection" || name == "folder" || name == "verb" || name == "summary")
      return skip_string(reader);
    if (name == "requested_at") return reader.read_uint(LeadingZeros::Accept).has_value();
    const auto kind = reader.read_string();  // "kind"
    return kind && (kind->view() == "read" || kind->view() == "write");
  });
  return read && seen.contains("connection") && seen.contains("folder") &&
         seen.contains("requested_at") && seen.contains("verb");
}

constexpr std::array<std::string_view, 7> kConnectionMembers = {
    "folders",     "excluded_folders", "write_folders", "disabled_verbs",
    "approved_at", "last_used_at",     "model"};

// One "mcp_connections" record: "approved_at" required; with the model "folders" (the
// default) "folders" is required and the exclude-model lists are absent; with "exclude"
// "folders" is absent.
bool read_connection(CompactJsonReader& reader) {
  SeenMembers seen(kConnectionMembers);
  bool exclude_model = false;
  const bool read = read_record(reader, seen, [&](std::string_view name) {
    if (name == "folders" || name == "excluded_folders" || name == "write_folders" ||
        name == "disabled_verbs") {
      return read_string_list(reader, nullptr);
    }
    if (name == "approved_at" || name == "last_used_at")
      return reader.read_uint(LeadingZeros::Accept).has_value();
    const auto model = reader.read_string();  // "model"
    if (!model || (model->view() != "folders" && model->view() != "exclude")) return false;
    exclude_model = model->view() == "exclude";
    return true;
  });
  if (!read || !seen.contains("approved_at")) return false;
  if (exclude_model) return !seen.contains("folders");
  return seen.contains("folders") && !seen.contains("excluded_folders") &&
         !seen.contains("write_folders") && !seen.contains("disabled_verbs");
}

// The array of paired browser extensions, read with the general reader (nesting at most 8).
bool paired_extensions_valid(const JsonValue& value) {
  if (value.type != JsonType::Array) return false;
  for (const JsonValue& element : value.elements) {
    if (element.type != JsonType::Object) return false;
    const JsonValue* extension_id = element.find("extension_id");
    const JsonValue* token_value = element.find("token_value");
    const JsonValue* revoked = element.find("revoked");
    const JsonValue* paired_at = element.find("paired_at");
    if (extension_id == nullptr || !extension_id->is_string()) return false;
    if (token_value == nullptr || !token_value->is_string()) return false;
    if (revoked == nullptr || revoked->type != JsonType::Boolean) return false;
    if (paired_at != nullptr && paired_at->type != JsonType::Number) return false;
  }
  return true;
}

class SettingsReader {
 public:
  explicit SettingsReader(std::string_view content) : content_(content) {}

  std::optional<Preferences> read() {
    if (!read_leading_keys() || !read_ordered_keys() || !read_trailing_keys()) return std::nullopt;
    return std::move(settings_);
  }

 private:
  // Phase 1: each key only where the previous one ended; a matched value needs its comma.
  bool read_leading_keys() {
    for (const KnownKey& key : kLeadingKeys) {
      const std::string pattern = key_pattern(key.name);
      if (content_.substr(position_).substr(0, pattern.size()) != pattern) continue;
      const auto end = read_value(key, position_ + pattern.size());
      if (!end || *end >= content_.size() || content_[*end] != ',') return false;
      position_ = *end + 1;
    }
    return true;
  }

  // Phase 2: each key searched forward at depth 0; the position moves to the end of its value
  // (to the comma that must follow a boolean or an integer).
  bool read_ordered_keys() {
    for (const KnownKey& key : kOrderedKeys) {
      const std::string pattern = key_pattern(key.name);
      const auto found = find_at_depth_zero(content_, pattern, position_);
      if (!found) continue;
      const auto end = read_value(key, *found + pattern.size());
      if (!end) return false;
      if (needs_comma(key.form) && (*end >= content_.size() || content_[*end] != ',')) return false;
      position_ = *end;
    }
    return true;
  }

  // Phase 3: the required anchor, then the trailing keys, each at its first occurrence after
  // the anchor's value.
  bool read_trailing_keys() {
    const std::string anchor = key_pattern(kAnchorKey);
    const std::size_t found = content_.find(anchor, position_);
    if (found == std::string_view::npos) return false;
    const std::size_t value_at = found + anchor.size();
    CompactJsonReader anchor_reader(content_.substr(value_at));
    if (!read_boolean(anchor_reader, settings_.screen_capture_protection)) return false;
    if (!anchor_reader.at_end() && anchor_reader.peek() != ',') return false;
    settings_.keys_read.push_back(kAnchorKey);

    const std::string_view rest = content_.substr(value_at);
    if (auto theme = at_first("theme", rest)) {
      if (const auto name = theme->read_string()) {
        if (name->view() == "dark") settings_.theme = Theme::Dark;
        if (name->view() == "light") settings_.theme = Theme::Light;
        if (name->view() == "amoled") settings_.theme = Theme::Amoled;
      }
    }
    const auto flag = [&](std::string_view name, bool& field) {
      if (auto reader = at_first(name, rest)) read_boolean(*reader, field);
    };
    bool spell_enabled = false;
    if (auto reader = at_first("spell_enabled", rest);
        reader && read_boolean(*reader, spell_enabled)) {
      settings_.spell_enabled = spell_enabled;
    }
    flag("show_note_timestamps", settings_.show_note_timestamps);
    flag("show_task_marker", settings_.show_task_marker);
    flag("transcription_enabled", settings_.transcription_enabled);
    for (std::string_view name : {"spell_languages", "view_order"}) {
      if (auto reader = at_first(name, rest); reader && !read_string_list(*reader, nullptr))
        return false;
    }
    for (std::string_view name : {"time_format", "timezone", "startup_open", "startup_open_note"}) {
      if (auto reader = at_first(name, rest))
        skip_string(*reader);  // an unreadable one stays unset
    }
    const std::string approvals = key_pattern("view_approvals");
    if (const auto at = find_at_depth_zero(rest, approvals, 0)) {
      CompactJsonReader reader(rest.substr(*at + approvals.size()));
      std::size_t entries = 0;
      const bool read = read_map(
          reader, entries, [&] { return reader.read_uint(LeadingZeros::Accept).has_value(); });
      settings_.view_approvals = read ? entries : 0;  // a malformed map is empty, not a failure
    }
    return true;
  }

  // A reader at the value of the first plain-byte occurrence of `name` in `rest`.
  static std::optional<CompactJsonReader> at_first(std::string_view name, std::string_view rest) {
    const std::string pattern = key_pattern(name);
    const std::size_t found = rest.find(pattern);
    if (found == std::string_view::npos) return std::nullopt;
    return CompactJsonReader(rest.substr(found + pattern.size()));
  }

  // Where `pattern` starts at a double quote outside every string, bracket and brace, searching
  // from `from`; strings are passed over with their backslash escapes.
  static std::optional<std::size_t> find_at_depth_zero(std::string_view text,
                                                       std::string_view pattern, std::size_t from) {
    long depth = 0;
    std::size_t i = from;
    while (i < text.size()) {
      const char c = text[i];
      if (c == '"') {
        if (depth == 0 && text.substr(i, pattern.size()) == pattern) return i;
        ++i;
        while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
        ++i;
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') --depth;
      ++i;
    }
    return std::nullopt;
  }

  static bool needs_comma(Form form) {
    return form == Form::Boolean || form == Form::U32 || form == Form::U64;
  }

  // Reads the value of `key` at `at`; the position just past it, or absent when malformed.
  std::optional<std::size_t> read_value(const KnownKey& key, std::size_t at) {
    const std::string_view value_text = content_.substr(at);
    CompactJsonReader reader(value_text);
    bool read = false;
    switch (key.form) {
      case Form::Boolean: {
        bool ignored = false;
        read = read_boolean(reader, ignored);
        break;
      }
      case Form::String:
        read = skip_string(reader);
        break;
      case Form::StringList:
        read = read_string_list(
            reader, key.name == "deliberate_folders" ? &settings_.deliberate_folders : nullptr);
        break;
      case Form::U32:
      case Form::U64: {
        const auto value = reader.read_uint(LeadingZeros::Accept);
        read = value && (key.form == Form::U64 || *value <= kMaxU32);
        if (read) store_integer(key.name, *value);
        break;
      }
      case Form::StringMap: {
        std::size_t entries = 0;
        read = read_map(reader, entries, [&] { return skip_string(reader); });
        break;
      }
      case Form::IntegerMap: {
        std::size_t entries = 0;
        read = read_map(reader, entries,
                        [&] { return reader.read_uint(LeadingZeros::Accept).has_value(); });
        break;
      }
      case Form::StringListMap: {
        std::size_t entries = 0;
        read = read_map(reader, entries, [&] { return read_string_list(reader, nullptr); });
        break;
      }
      case Form::PanelLayout:
        settings_.editor_layout = read_panel_layout(reader);
        read = settings_.editor_layout.has_value();
        break;
      case Form::McpWriteRequests:
        read = reader.consume('[') && (reader.consume(']') || [&] {
                 do {
                   if (!read_write_request(reader)) return false;
                 } while (reader.consume(','));
                 return reader.consume(']');
               }());
        break;
      case Form::McpConnections: {
        std::size_t entries = 0;
        read = read_map(reader, entries, [&] { return read_connection(reader); });
        break;
      }
      case Form::SavedViews: {
        auto views = read_saved_views(content_, at);
        if (!views) return std::nullopt;
        settings_.saved_views = views->views.size();
        settings_.raw_saved_views = views->raw_views.size();
        settings_.keys_read.push_back(key.name);
        return views->end;
      }
      case Form::ColorGroups: {
        auto groups = read_color_groups(content_, at);
        if (!groups) return std::nullopt;
        settings_.color_groups = groups->groups.size();
        settings_.keys_read.push_back(key.name);
        return groups->end;
      }
      case Form::HomeCards:
      case Form::PairedExtensions: {
        // The cards are never used, so any value the general reader accepts will do.
        const bool paired = key.form == Form::PairedExtensions;
        const JsonOptions options{
            .max_depth = paired ? kPairedExtensionsMaxDepth : JsonOptions{}.max_depth,
            .signed_numbers = !paired};
        auto value = read_json_value(content_, at, options);
        if (!value || (paired && !paired_extensions_valid(*value))) return std::nullopt;
        settings_.keys_read.push_back(key.name);
        return value->end;
      }
    }
    if (!read) return std::nullopt;
    settings_.keys_read.push_back(key.name);
    return at + reader.position();
  }

  void store_integer(std::string_view name, std::uint64_t value) {
    if (name == "auto_lock_seconds")
      settings_.auto_lock_seconds = static_cast<std::uint32_t>(value);
    if (name == "chat_history_budget")
      settings_.chat_history_budget = static_cast<std::uint32_t>(value);
    if (name == "last_backup_at") settings_.last_backup_at = value;
    if (name == "reminder_horizon_days") settings_.reminder_horizon_days = value;
  }

  std::string_view content_;  // between the outer braces
  std::size_t position_ = 0;
  Preferences settings_;
};

}  // namespace

std::optional<Preferences> read_preferences_text(std::string_view text) {
  if (text.size() < 2 || text.front() != '{' || text.back() != '}') return std::nullopt;
  SettingsReader reader(text.substr(1, text.size() - 2));
  return reader.read();
}

}  // namespace vorn
