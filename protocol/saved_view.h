// SPDX-License-Identifier: Apache-2.0
#pragma once
// Saved views and colour groups of the settings, read with the general JSON value reader.
// A saved view is a named table, card, list or board view of the notes matching a filter
// tree; a colour group colours the notes matching a filter. The export uses neither, but
// their readers decide whether the settings can be read at all: a malformed view or group
// fails the whole settings read, while a well-formed view that uses a view type, filter kind,
// operator or sort direction this reader does not know is kept aside as its exact source
// text with its identifier. Every string here is decrypted settings text (SecretBuffer).
//
// Bounds: JSON nesting at most 64 levels (the outermost array is level 1), a filter tree at
// most 64 levels below its view or group (the view's own filter is depth 0).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/secret_buffer.h"
#include "protocol/json_value.h"

namespace vorn {

// Why a field, a filter, a view or a group could not be read. The first failing check
// decides; only Unrecognised is ever absorbed (a saved view set aside as raw text).
enum class ViewReadError {
  Malformed,     // the JSON itself does not read (syntax)
  Missing,       // a required key is absent
  WrongForm,     // a value of the wrong JSON type or out of range, or an element of the wrong type
  Unrecognised,  // a "view_type", "kind", "op" or "direction" string outside its list
  TooDeep,       // JSON nesting or the filter tree beyond its limit
};

enum class FilterKind { All, And, Or, Not, HasTag, Search, InFolder, Property };
enum class PropertyOp { Equal, NotEqual, Greater, Less, GreaterOrEqual, LessOrEqual, Contains };

struct Filter {
  FilterKind kind = FilterKind::All;
  std::vector<Filter> children;   // And, Or
  std::unique_ptr<Filter> child;  // Not
  SecretBuffer text;              // HasTag: the tag, Search: the query, InFolder: the path,
                                  // Property: the key
  PropertyOp op = PropertyOp::Equal;
  SecretBuffer value;  // Property
};

inline constexpr std::size_t kMaxFilterDepth = 64;

enum class ViewType { Table, Cards, List, Board };
enum class SortDirection { Ascending, Descending };

struct ViewSort {
  SortDirection direction = SortDirection::Ascending;
  SecretBuffer key;
};

struct SavedView {
  ViewType view_type = ViewType::Table;
  std::optional<std::uint32_t> card_size;
  std::optional<std::uint32_t> version;
  std::vector<SecretBuffer> columns;
  std::vector<SecretBuffer> write_fields;
  std::vector<SecretBuffer> lanes;
  std::optional<ViewSort> sort;
  SecretBuffer id;
  SecretBuffer name;
  Filter filter;
  std::optional<SecretBuffer> group_by;
  std::optional<SecretBuffer> image;
  std::optional<SecretBuffer> image_aspect_ratio;
  std::optional<SecretBuffer> template_name;  // "template"
};

// A well-formed view this reader does not recognise, kept as its exact source bytes.
struct RawSavedView {
  SecretBuffer id;    // the first "id" member when it is a string, else empty
  SecretBuffer text;  // the element from its first to its last byte
};

struct SavedViews {
  std::vector<SavedView> views;
  std::vector<RawSavedView> raw_views;
  std::size_t end = 0;  // just past the array's closing bracket
};

struct ColorGroup {
  SecretBuffer id;
  SecretBuffer name;
  SecretBuffer color;
  bool enabled = false;
  Filter filter;
};

struct ColorGroups {
  std::vector<ColorGroup> groups;
  std::size_t end = 0;  // just past the array's closing bracket
};

// The saved views array starting at `offset` in `text` (whitespace before it is skipped).
std::expected<SavedViews, ViewReadError> read_saved_views(std::string_view text,
                                                          std::size_t offset = 0);

// One filter node at `depth` (0 for the filter of a view or group itself).
std::expected<Filter, ViewReadError> read_filter(const JsonValue& value, std::size_t depth);

// The colour groups array starting at `offset` in `text`. Any failure, Unrecognised
// included, fails the whole list.
std::expected<ColorGroups, ViewReadError> read_color_groups(std::string_view text,
                                                            std::size_t offset = 0);

}  // namespace vorn
