// SPDX-License-Identifier: Apache-2.0
#include "protocol/saved_view.h"

#include <array>
#include <utility>

namespace vorn {
namespace {

// Turns parsed JSON into saved views, colour groups and filter trees, and reports the first check
// that fails. read_saved_views and read_color_groups both parse the whole array through read_array
// before looking at an element, then convert the elements in order, with read_filter recursing
// through the filter trees. Errors travel up unchanged, because read_saved_views acts on the exact
// code: Unrecognised sets a view aside as raw text, and any other error fails the list. The order
// in which fields are read is therefore part of the behaviour, as it decides which of several
// errors in one element is seen.
constexpr std::uint64_t kMaxU32 = 0xFFFFFFFF;

// Keeps the depth error apart and folds the other JSON errors into Malformed.
ViewReadError from_json_error(JsonError error) {
  return error == JsonError::TooDeep ? ViewReadError::TooDeep : ViewReadError::Malformed;
}

// Exact, case-sensitive match, so "Table" does not find "table". The tables are short enough for a
// linear scan.
template <typename T, std::size_t N>
std::optional<T> lookup(const std::array<std::pair<std::string_view, T>, N>& table,
                        std::string_view name) {
  for (const auto& [text, value] : table) {
    if (text == name) return value;
  }
  return std::nullopt;
}

// The array sizes in these tables are written out, so a new entry needs its count raised to
// compile.
constexpr std::array<std::pair<std::string_view, ViewType>, 4> kViewTypes{
    {{"table", ViewType::Table},
     {"cards", ViewType::Cards},
     {"list", ViewType::List},
     {"board", ViewType::Board}}};
constexpr std::array<std::pair<std::string_view, SortDirection>, 2> kDirections{
    {{"asc", SortDirection::Ascending}, {"desc", SortDirection::Descending}}};
constexpr std::array<std::pair<std::string_view, PropertyOp>, 7> kOperators{
    {{"==", PropertyOp::Equal},
     {"!=", PropertyOp::NotEqual},
     {">", PropertyOp::Greater},
     {"<", PropertyOp::Less},
     {">=", PropertyOp::GreaterOrEqual},
     {"<=", PropertyOp::LessOrEqual},
     {"contains", PropertyOp::Contains}}};
// A kind added here also needs a case in read_filter; without one, the node would be accepted with
// only its kind set and its members unchecked.
constexpr std::array<std::pair<std::string_view, FilterKind>, 8> kFilterKinds{
    {{"all", FilterKind::All},
     {"and", FilterKind::And},
     {"or", FilterKind::Or},
     {"not", FilterKind::Not},
     {"hasTag", FilterKind::HasTag},
     {"search", FilterKind::Search},
     {"inFolder", FilterKind::InFolder},
     {"property", FilterKind::Property}}};

// A required member that must be a string.
std::expected<SecretBuffer, ViewReadError> required_string(const JsonValue& object,
                                                           std::string_view key) {
  const JsonValue* member = object.find(key);
  if (member == nullptr) return std::unexpected(ViewReadError::Missing);
  if (!member->is_string()) return std::unexpected(ViewReadError::WrongForm);
  // Hands back a clone, so the result does not depend on the parsed tree, which is gone once the
  // list has been read. An empty string counts as present.
  return member->string.clone();
}

// An optional member that must be a string when present.
std::expected<std::optional<SecretBuffer>, ViewReadError> optional_string(const JsonValue& object,
                                                                          std::string_view key) {
  const JsonValue* member = object.find(key);
  if (member == nullptr) return std::optional<SecretBuffer>();
  if (!member->is_string()) return std::unexpected(ViewReadError::WrongForm);
  return std::optional<SecretBuffer>(member->string.clone());
}

// A required member whose string must be one of `table`.
template <typename T, std::size_t N>
std::expected<T, ViewReadError> required_choice(
    const JsonValue& object, std::string_view key,
    const std::array<std::pair<std::string_view, T>, N>& table) {
  // The three checks keep apart what is fatal and what is not. A missing or non-string value, such
  // as "view_type":1, fails the list, while a string outside the table, such as "gallery", lets
  // the view be set aside.
  const JsonValue* member = object.find(key);
  if (member == nullptr) return std::unexpected(ViewReadError::Missing);
  if (!member->is_string()) return std::unexpected(ViewReadError::WrongForm);
  const auto choice = lookup(table, member->string.view());
  if (!choice) return std::unexpected(ViewReadError::Unrecognised);
  return *choice;
}

// An optional member that must be a number from 0 to 2^32 - 1 when present.
std::expected<void, ViewReadError> optional_u32(const JsonValue& object, std::string_view key,
                                                std::optional<std::uint32_t>& field) {
  const JsonValue* member = object.find(key);
  if (member == nullptr) return {};
  // 4294967295 is accepted; 4294967296, -1 and "3" are all WrongForm. The bound also means that
  // the narrowing cast below loses nothing.
  const auto number = member->unsigned_at_most(kMaxU32);
  if (!number) return std::unexpected(ViewReadError::WrongForm);
  field = static_cast<std::uint32_t>(*number);
  return {};
}

// An absent member and an empty array give the same empty list. One element that is not a string
// fails the whole member: ["a",1] is WrongForm, not a list of one.
std::expected<std::vector<SecretBuffer>, ViewReadError> optional_strings(const JsonValue& object,
                                                                         std::string_view key) {
  std::vector<SecretBuffer> out;
  const JsonValue* member = object.find(key);
  if (member == nullptr) return out;
  if (member->type != JsonType::Array) return std::unexpected(ViewReadError::WrongForm);
  for (const JsonValue& element : member->elements) {
    if (!element.is_string()) return std::unexpected(ViewReadError::WrongForm);
    out.push_back(element.string.clone());
  }
  return out;
}

std::expected<ViewSort, ViewReadError> read_sort(const JsonValue& value) {
  if (value.type != JsonType::Object) return std::unexpected(ViewReadError::WrongForm);
  ViewSort sort;
  // Read before the key, so a sort with an unknown direction and no key is Unrecognised, not
  // Missing.
  auto direction = required_choice(value, "direction", kDirections);
  if (!direction) return std::unexpected(direction.error());
  sort.direction = *direction;
  auto key = required_string(value, "key");
  if (!key) return std::unexpected(key.error());
  sort.key = std::move(*key);
  return sort;
}

// Assigns the value of `result` to `field`, or hands its failure on.
#define VORN_TRY_ASSIGN(field, result)                             \
  do {                                                             \
    auto vorn_result = (result);                                   \
    if (!vorn_result) return std::unexpected(vorn_result.error()); \
    (field) = std::move(*vorn_result);                             \
  } while (false)

// The order of the reads decides between setting a view aside and failing the list. The view type
// comes first, so {"view_type":"gallery"} is Unrecognised although it has no id or name. The
// filter comes after both, so a view with no name and an unknown filter kind is Missing, which is
// fatal.
std::expected<SavedView, ViewReadError> read_saved_view(const JsonValue& element) {
  if (element.type != JsonType::Object) return std::unexpected(ViewReadError::WrongForm);
  SavedView view;
  VORN_TRY_ASSIGN(view.view_type, required_choice(element, "view_type", kViewTypes));
  if (auto read = optional_u32(element, "card_size", view.card_size); !read)
    return std::unexpected(read.error());
  if (auto read = optional_u32(element, "version", view.version); !read)
    return std::unexpected(read.error());
  VORN_TRY_ASSIGN(view.columns, optional_strings(element, "columns"));
  VORN_TRY_ASSIGN(view.write_fields, optional_strings(element, "write_fields"));
  VORN_TRY_ASSIGN(view.lanes, optional_strings(element, "lanes"));
  // The macro can stand as the body of an if without braces because its do-while is a single
  // statement. An absent sort leaves the field empty.
  if (const JsonValue* sort = element.find("sort")) VORN_TRY_ASSIGN(view.sort, read_sort(*sort));
  VORN_TRY_ASSIGN(view.id, required_string(element, "id"));
  VORN_TRY_ASSIGN(view.name, required_string(element, "name"));
  const JsonValue* filter = element.find("filters");
  if (filter == nullptr) return std::unexpected(ViewReadError::Missing);
  // The fields below are not looked at once this fails: a view with an unknown filter kind and a
  // numeric "group_by" is set aside, not refused.
  VORN_TRY_ASSIGN(view.filter, read_filter(*filter, 0));
  VORN_TRY_ASSIGN(view.group_by, optional_string(element, "group_by"));
  VORN_TRY_ASSIGN(view.image, optional_string(element, "image"));
  VORN_TRY_ASSIGN(view.image_aspect_ratio, optional_string(element, "image_aspect_ratio"));
  VORN_TRY_ASSIGN(view.template_name, optional_string(element, "template"));
  return view;
}

// element.begin and element.end must count from the start of `text`, so pass the very text the
// element was parsed from, not a slice of it.
RawSavedView raw_saved_view(std::string_view text, const JsonValue& element) {
  RawSavedView raw;
  // Read leniently, because a view can be set aside before its id has been checked. The id is the
  // decoded string, while the text keeps its escapes as written.
  if (const JsonValue* id = element.find("id"); id != nullptr && id->is_string())
    raw.id = id->string.clone();
  raw.text = SecretBuffer::from_text(text.substr(element.begin, element.end - element.begin));
  return raw;
}

std::expected<ColorGroup, ViewReadError> read_color_group(const JsonValue& element) {
  if (element.type != JsonType::Object) return std::unexpected(ViewReadError::WrongForm);
  ColorGroup group;
  VORN_TRY_ASSIGN(group.id, required_string(element, "id"));
  VORN_TRY_ASSIGN(group.name, required_string(element, "name"));
  VORN_TRY_ASSIGN(group.color, required_string(element, "color"));
  const JsonValue* enabled = element.find("enabled");
  if (enabled == nullptr) return std::unexpected(ViewReadError::Missing);
  // Only a JSON true or false will do; "yes" is WrongForm.
  if (enabled->type != JsonType::Boolean) return std::unexpected(ViewReadError::WrongForm);
  group.enabled = enabled->boolean;
  const JsonValue* filter = element.find("filter");
  if (filter == nullptr) return std::unexpected(ViewReadError::Missing);
  VORN_TRY_ASSIGN(group.filter, read_filter(*filter, 0));
  return group;
}

// The array at `offset` (after whitespace), or WrongForm when the value there is not one.
std::expected<JsonValue, ViewReadError> read_array(std::string_view text, std::size_t offset) {
  // The bounds test comes first, so an offset at or past the end reads nothing and falls through
  // to WrongForm below.
  while (offset < text.size() && (text[offset] == ' ' || text[offset] == '\t' ||
                                  text[offset] == '\n' || text[offset] == '\r')) {
    ++offset;
  }
  // Settled by the first character, before any parsing: {"id":"v"} and empty text are WrongForm,
  // while "[" gets past this and is Malformed.
  if (offset >= text.size() || text[offset] != '[')
    return std::unexpected(ViewReadError::WrongForm);
  // Parses one value only, so the array may be followed by more of the settings text.
  auto array = read_json_value(text, offset);
  if (!array) return std::unexpected(from_json_error(array.error()));
  return std::move(*array);
}

}  // namespace

// Reads the node's kind, then just the members that kind needs; other members are ignored and
// unused fields keep their defaults.
std::expected<Filter, ViewReadError> read_filter(const JsonValue& value, std::size_t depth) {
  // Tested before the value is looked at, which bounds the recursion here whatever the tree holds.
  // Depth 64 passes and 65 fails.
  if (depth > kMaxFilterDepth) return std::unexpected(ViewReadError::TooDeep);
  if (value.type != JsonType::Object) return std::unexpected(ViewReadError::WrongForm);
  Filter filter;
  const JsonValue* kind = value.find("kind");
  if (kind == nullptr) return std::unexpected(ViewReadError::Missing);
  if (!kind->is_string()) return std::unexpected(ViewReadError::WrongForm);
  const auto known = lookup(kFilterKinds, kind->string.view());
  if (!known) return std::unexpected(ViewReadError::Unrecognised);
  filter.kind = *known;
  switch (filter.kind) {
    case FilterKind::All:
      break;
    case FilterKind::And:
    case FilterKind::Or: {
      const JsonValue* children = value.find("children");
      if (children == nullptr) return std::unexpected(ViewReadError::Missing);
      if (children->type != JsonType::Array) return std::unexpected(ViewReadError::WrongForm);
      // An empty list is accepted, giving an And or Or node with no children.
      for (const JsonValue& element : children->elements) {
        auto child = read_filter(element, depth + 1);
        // The child's error is passed on as it is, so an unknown kind deep in a tree still reaches
        // read_saved_views as Unrecognised.
        if (!child) return std::unexpected(child.error());
        filter.children.push_back(std::move(*child));
      }
      break;
    }
    case FilterKind::Not: {
      const JsonValue* child = value.find("child");
      if (child == nullptr) return std::unexpected(ViewReadError::Missing);
      // No type check is needed first: the recursive call refuses a child that is not an object.
      auto inner = read_filter(*child, depth + 1);
      if (!inner) return std::unexpected(inner.error());
      // Held by pointer because a Filter cannot contain another Filter by value.
      filter.child = std::make_unique<Filter>(std::move(*inner));
      break;
    }
    case FilterKind::HasTag:
      VORN_TRY_ASSIGN(filter.text, required_string(value, "tag"));
      break;
    case FilterKind::Search:
      VORN_TRY_ASSIGN(filter.text, required_string(value, "query"));
      break;
    case FilterKind::InFolder:
      VORN_TRY_ASSIGN(filter.text, required_string(value, "path"));
      break;
    case FilterKind::Property:
      VORN_TRY_ASSIGN(filter.text, required_string(value, "key"));
      // Read before the value, so an unknown operator is reported even when "value" is missing.
      VORN_TRY_ASSIGN(filter.op, required_choice(value, "op", kOperators));
      VORN_TRY_ASSIGN(filter.value, required_string(value, "value"));
      break;
  }
  return filter;
}

std::expected<SavedViews, ViewReadError> read_saved_views(std::string_view text,
                                                          std::size_t offset) {
  auto array = read_array(text, offset);
  if (!array) return std::unexpected(array.error());
  SavedViews out;
  // Views read and views set aside go to separate lists, each in source order; their order
  // relative to one another is not kept.
  for (const JsonValue& element : array->elements) {
    auto view = read_saved_view(element);
    if (view) {
      out.views.push_back(std::move(*view));
    } else if (view.error() == ViewReadError::Unrecognised) {
      out.raw_views.push_back(raw_saved_view(text, element));
    } else {
      // Drops everything gathered so far, so a raw view earlier in the list does not hide a broken
      // one after it.
      return std::unexpected(view.error());
    }
  }
  // An offset into `text` as a whole, not from `offset`, so a caller can go on reading from it
  // directly.
  out.end = array->end;
  return out;
}

std::expected<ColorGroups, ViewReadError> read_color_groups(std::string_view text,
                                                            std::size_t offset) {
  auto array = read_array(text, offset);
  if (!array) return std::unexpected(array.error());
  ColorGroups out;
  for (const JsonValue& element : array->elements) {
    auto group = read_color_group(element);
    // There is no raw form for a group, so Unrecognised ends the list here like any other error.
    if (!group) return std::unexpected(group.error());
    out.groups.push_back(std::move(*group));
  }
  out.end = array->end;
  return out;
}

#undef VORN_TRY_ASSIGN

}  // namespace vorn
