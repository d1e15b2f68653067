// SPDX-License-Identifier: Apache-2.0
// Saved views and colour groups: which views are read, which are set aside as raw text and
// which fail the whole list (and with it the settings).

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "protocol/saved_view.h"

namespace vorn {
namespace {

// Feeds JSON text to the saved view and colour group readers and checks whether it is read, set
// aside as raw text or refused, and with which error. Tables of small cases cover single views and
// groups, with view_with supplying the id and name that most views need. The remaining tests look
// at field values, exact source text, list-level errors and the two depth limits, for which
// not_chain builds nested filters. Results are asserted to hold a value before they are
// dereferenced, an order that new checks need to keep.
enum class Outcome { Read, Raw, Fails };

// A row with Fails must also give its error, since the loop dereferences it without a check.
struct ViewCase {
  const char* what;
  std::string view;  // one element of the saved views array
  Outcome outcome;
  std::optional<ViewReadError> error = std::nullopt;  // for Fails
};

// A bare member without braces or commas, meant to come last in an object; text joined in front of
// it must end with a comma.
const std::string kAll = R"("filters":{"kind":"all"})";

// Puts the id and name first and closes the object, so `members` must not begin or end with a
// comma. view_with(kAll) gives a view that lacks only its view type.
std::string view_with(const std::string& members) {
  return R"({"id":"v1","name":"Reading",)" + members + "}";
}

// Each row is read as the single element of an array, so the outcome of the list is the outcome of
// that view.
TEST(SavedViews, OneViewTable) {
  using enum Outcome;
  // Several rows differ only in which error is met first. {"view_type":"gallery"} is set aside
  // although it has no id or name, as the type is read before them, but a view with no name and an
  // unknown filter kind fails, as the name is read before the filter. "Table" is set aside because
  // names match by exact case. In the full row, 007 is accepted as a number and 4294967295 is the
  // largest value allowed; the failing rows try 4294967296 and -1.
  const std::vector<ViewCase> cases = {
      {"plain", view_with(R"("view_type":"table",)" + kAll), Read},
      {"every optional field",
       view_with(
           R"("view_type":"board","card_size":007,"version":4294967295,"columns":["title"],"write_fields":[],"lanes":["a","b"],"sort":{"direction":"desc","key":"updated"},"group_by":"status","image":"cover","image_aspect_ratio":"16:9","template":"t",)" +
           kAll),
       Read},
      {"unknown members ignored", view_with(R"("view_type":"list","x":{"y":[1]},)" + kAll), Read},
      {"unknown view type", view_with(R"("view_type":"gallery",)" + kAll), Raw},
      {"unknown view type without id or name", R"({"view_type":"gallery"})", Raw},
      {"unknown view type with a name missing", R"({"id":"v","view_type":"Table"})", Raw},
      {"unknown filter kind", view_with(R"("view_type":"cards","filters":{"kind":"starred"})"),
       Raw},
      {"unknown filter kind deep in the tree",
       view_with(
           R"("view_type":"cards","filters":{"kind":"and","children":[{"kind":"all"},{"kind":"not","child":{"kind":"or","children":[{"kind":"near"}]}}]})"),
       Raw},
      {"unknown operator",
       view_with(
           R"("view_type":"table","filters":{"kind":"property","key":"k","op":"~=","value":"v"})"),
       Raw},
      {"unknown sort direction",
       view_with(R"("view_type":"table","sort":{"direction":"up","key":"k"},)" + kAll), Raw},
      {"not an object", R"("view")", Fails, ViewReadError::WrongForm},
      {"empty object", "{}", Fails, ViewReadError::Missing},
      {"no view type", view_with(kAll), Fails, ViewReadError::Missing},
      {"view type not a string", view_with(R"("view_type":1,)" + kAll), Fails,
       ViewReadError::WrongForm},
      {"no name", R"({"id":"v","view_type":"table",)" + kAll + "}", Fails, ViewReadError::Missing},
      {"no name, unknown filter kind",
       R"({"id":"v","view_type":"table","filters":{"kind":"starred"}})", Fails,
       ViewReadError::Missing},
      {"no id", R"({"name":"n","view_type":"table",)" + kAll + "}", Fails, ViewReadError::Missing},
      {"id not a string", R"({"id":7,"name":"n","view_type":"table",)" + kAll + "}", Fails,
       ViewReadError::WrongForm},
      {"no filters", view_with(R"("view_type":"table")"), Fails, ViewReadError::Missing},
      {"card_size -1", view_with(R"("view_type":"table","card_size":-1,)" + kAll), Fails,
       ViewReadError::WrongForm},
      {"card_size 2^32", view_with(R"("view_type":"table","card_size":4294967296,)" + kAll), Fails,
       ViewReadError::WrongForm},
      {"card_size a string", view_with(R"("view_type":"table","card_size":"3",)" + kAll), Fails,
       ViewReadError::WrongForm},
      {"version -1", view_with(R"("view_type":"table","version":-1,)" + kAll), Fails,
       ViewReadError::WrongForm},
      {"a number among the columns", view_with(R"("view_type":"table","columns":["a",1],)" + kAll),
       Fails, ViewReadError::WrongForm},
      {"lanes not a list", view_with(R"("view_type":"table","lanes":"a",)" + kAll), Fails,
       ViewReadError::WrongForm},
      {"sort not an object", view_with(R"("view_type":"table","sort":"asc",)" + kAll), Fails,
       ViewReadError::WrongForm},
      {"sort without a direction", view_with(R"("view_type":"table","sort":{"key":"k"},)" + kAll),
       Fails, ViewReadError::Missing},
      {"sort direction a number",
       view_with(R"("view_type":"table","sort":{"direction":1,"key":"k"},)" + kAll), Fails,
       ViewReadError::WrongForm},
      {"sort without a key", view_with(R"("view_type":"table","sort":{"direction":"asc"},)" + kAll),
       Fails, ViewReadError::Missing},
      {"operator a number",
       view_with(
           R"("view_type":"table","filters":{"kind":"property","key":"k","op":1,"value":"v"})"),
       Fails, ViewReadError::WrongForm},
      {"property without a value",
       view_with(R"("view_type":"table","filters":{"kind":"property","key":"k","op":"=="})"), Fails,
       ViewReadError::Missing},
      {"and without children", view_with(R"("view_type":"table","filters":{"kind":"and"})"), Fails,
       ViewReadError::Missing},
      {"children not a list",
       view_with(R"("view_type":"table","filters":{"kind":"or","children":{}})"), Fails,
       ViewReadError::WrongForm},
      {"a child that is not an object",
       view_with(R"("view_type":"table","filters":{"kind":"or","children":[1]})"), Fails,
       ViewReadError::WrongForm},
      {"not without child", view_with(R"("view_type":"table","filters":{"kind":"not"})"), Fails,
       ViewReadError::Missing},
      {"kind not a string", view_with(R"("view_type":"table","filters":{"kind":true})"), Fails,
       ViewReadError::WrongForm},
      {"filter without kind", view_with(R"("view_type":"table","filters":{"tag":"x"})"), Fails,
       ViewReadError::Missing},
      {"hasTag without tag", view_with(R"("view_type":"table","filters":{"kind":"hasTag"})"), Fails,
       ViewReadError::Missing},
      {"group_by a number", view_with(R"("view_type":"table","group_by":1,)" + kAll), Fails,
       ViewReadError::WrongForm},
  };
  for (const auto& c : cases) {
    const std::string text = "[" + c.view + "]";
    auto views = read_saved_views(text);
    switch (c.outcome) {
      case Outcome::Read:
        ASSERT_TRUE(views) << c.what;
        EXPECT_EQ(views->views.size(), 1u) << c.what;
        EXPECT_TRUE(views->raw_views.empty()) << c.what;
        break;
      case Outcome::Raw:
        ASSERT_TRUE(views) << c.what;
        EXPECT_TRUE(views->views.empty()) << c.what;
        // Asserted rather than expected, because the next line indexes the list.
        ASSERT_EQ(views->raw_views.size(), 1u) << c.what;
        // The raw text must equal the element alone, without the brackets put around it.
        EXPECT_EQ(views->raw_views[0].text.view(), c.view) << c.what;
        break;
      case Outcome::Fails:
        ASSERT_FALSE(views) << c.what;
        EXPECT_EQ(views.error(), *c.error) << c.what;
        break;
    }
  }
}

// Checks values rather than mere acceptance, using one view with a repeated id, a sort and a
// filter three levels deep.
TEST(SavedViews, FieldsOfAReadView) {
  auto views = read_saved_views(
      R"([{"id":"v1","id":"v2","name":"Board","view_type":"board","card_size":007,"sort":{"direction":"desc","key":"due"},"filters":{"kind":"and","children":[{"kind":"inFolder","path":"Work"},{"kind":"not","child":{"kind":"property","key":"status","op":">=","value":"done"}}]}}])");
  ASSERT_TRUE(views);
  ASSERT_EQ(views->views.size(), 1u);
  const SavedView& view = views->views[0];
  EXPECT_EQ(view.id.view(), "v1");  // the first of two "id" members
  EXPECT_EQ(view.view_type, ViewType::Board);
  // Leading zeros are read as decimal, so 007 is 7.
  EXPECT_EQ(view.card_size, 7u);
  ASSERT_TRUE(view.sort);
  EXPECT_EQ(view.sort->direction, SortDirection::Descending);
  ASSERT_EQ(view.filter.kind, FilterKind::And);
  ASSERT_EQ(view.filter.children.size(), 2u);
  EXPECT_EQ(view.filter.children[0].text.view(), "Work");
  // The Not node holds its operand in `child`, not in `children`; the pointer is checked before it
  // is followed.
  ASSERT_TRUE(view.filter.children[1].child);
  EXPECT_EQ(view.filter.children[1].child->op, PropertyOp::GreaterOrEqual);
}

TEST(SavedViews, RawViewsKeepTheirIdAndExactText) {
  // In a raw string literal the escape stays as six characters of JSON, so the reader has to
  // decode it for the id and leave it untouched in the text.
  const std::string unknown_type =
      R"({ "id" : "v\u0032", "id":"later", "view_type" : "timeline" })";
  // One view that reads and three that do not, with uneven spacing between them and more settings
  // text after the array.
  const std::string text =
      "  [\n  " +
      std::string(R"({"id":"v1","name":"n","view_type":"table","filters":{"kind":"all"}})") +
      ",\n  " + unknown_type + " ,\n  " + R"({"id":5,"view_type":"x"})" + ",\n" +
      R"({"view_type":"x"})" + "\n] ,\"next\":1";
  auto views = read_saved_views(text);
  ASSERT_TRUE(views);
  EXPECT_EQ(views->views.size(), 1u);
  ASSERT_EQ(views->raw_views.size(), 3u);
  EXPECT_EQ(views->raw_views[0].id.view(), "v2");
  // Spaces inside the braces are kept; those between the element and its commas are not part of
  // it.
  EXPECT_EQ(views->raw_views[0].text.view(), unknown_type);
  EXPECT_EQ(views->raw_views[1].id.view(), "");  // "id" not a string
  EXPECT_EQ(views->raw_views[2].id.view(), "");  // no "id"
  // The end lies just after the bracket, so the space and comma that follow are left for the
  // caller.
  EXPECT_EQ(text.substr(views->end), " ,\"next\":1");
}

TEST(SavedViews, ListLevelFailures) {
  auto empty = read_saved_views(" []");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->views.empty());
  EXPECT_TRUE(empty->raw_views.empty());
  // Counted from the start of the text: one space and two brackets make 3.
  EXPECT_EQ(empty->end, 3u);
  // Valid JSON but not an array, so it is refused by its first character.
  EXPECT_EQ(read_saved_views(R"({"id":"v"})").error(), ViewReadError::WrongForm);
  EXPECT_EQ(read_saved_views("").error(), ViewReadError::WrongForm);
  // The syntax error wins although {} alone would be Missing, because the whole array is parsed
  // before any element is examined.
  EXPECT_EQ(read_saved_views("[{},]").error(), ViewReadError::Malformed);
  EXPECT_EQ(read_saved_views("[").error(), ViewReadError::Malformed);
  // An unknown view never hides a malformed one.
  EXPECT_EQ(read_saved_views(R"([{"view_type":"x"},{"view_type":"table"}])").error(),
            ViewReadError::Missing);
}

// One view whose filter is `nots` nested Not nodes around an "all" leaf; not_chain(0) is a plain
// "all" view.
std::string not_chain(std::size_t nots) {
  std::string text = R"({"id":"v","name":"n","view_type":"table","filters":)";
  for (std::size_t i = 0; i < nots; ++i) text += R"({"kind":"not","child":)";
  text += R"({"kind":"all"})";
  // Closes the Not nodes only. The leaf closes itself, and the line below closes the view and the
  // array.
  text += std::string(nots, '}');
  return "[" + text + "}]";
}

TEST(SavedViews, DepthLimitsAreNotAbsorbed) {
  // The array and the view are two levels, the filter of the view a third.
  EXPECT_TRUE(read_saved_views(not_chain(61)));
  // With 61 Not nodes the leaf sits at JSON level 3 + 61 = 64, the last one allowed; with 62 it
  // sits at 65. As a filter it would be only at depth 62, so it is the JSON limit that is met
  // here, and the list fails instead of the view being set aside.
  EXPECT_EQ(read_saved_views(not_chain(62)).error(), ViewReadError::TooDeep);

  // The filter tree's own limit, met by a tree read on its own: depth 64 reads, 65 does not.
  auto leaf = read_json_value(R"({"kind":"all"})");
  ASSERT_TRUE(leaf);
  // The depth is passed in by the caller, so the limit can be tried on a tiny tree without 64
  // levels of text.
  EXPECT_TRUE(read_filter(*leaf, 64));
  EXPECT_EQ(read_filter(*leaf, 65).error(), ViewReadError::TooDeep);
  auto wrapped = read_json_value(R"({"kind":"not","child":{"kind":"all"}})");
  ASSERT_TRUE(wrapped);
  // The Not node is at 63 and its child at 64, so both are within the limit.
  EXPECT_TRUE(read_filter(*wrapped, 63));
  // The Not node itself passes at 64; the error comes from its child at 65 and is handed up.
  EXPECT_EQ(read_filter(*wrapped, 64).error(), ViewReadError::TooDeep);
}

// The unknown kind and operator rows mirror those of the views, but here they fail the list, as a
// group has no raw form.
TEST(ColorGroups, Table) {
  struct Case {
    const char* what;
    std::string text;
    std::optional<ViewReadError> error;  // absent: reads
  };
  // A single object without brackets. The rows wrap it as they need, and the "not a list" row
  // passes it bare.
  const std::string group =
      R"({"id":"g","name":"Urgent","color":"#f00","enabled":true,"filter":{"kind":"hasTag","tag":"urgent"}})";
  const std::vector<Case> cases = {
      {"empty", "[]", std::nullopt},
      {"two groups, pretty", "[\n  " + group + ",\n  " + group + "\n]", std::nullopt},
      {"unknown filter kind",
       R"([{"id":"g","name":"n","color":"c","enabled":true,"filter":{"kind":"starred"}}])",
       ViewReadError::Unrecognised},
      {"unknown operator",
       R"([{"id":"g","name":"n","color":"c","enabled":true,"filter":{"kind":"property","key":"k","op":"~","value":"v"}}])",
       ViewReadError::Unrecognised},
      {"no enabled", R"([{"id":"g","name":"n","color":"c","filter":{"kind":"all"}}])",
       ViewReadError::Missing},
      {"enabled a string",
       R"([{"id":"g","name":"n","color":"c","enabled":"yes","filter":{"kind":"all"}}])",
       ViewReadError::WrongForm},
      {"no color", R"([{"id":"g","name":"n","enabled":true,"filter":{"kind":"all"}}])",
       ViewReadError::Missing},
      {"no filter", R"([{"id":"g","name":"n","color":"c","enabled":true}])",
       ViewReadError::Missing},
      {"an element not an object", "[" + group + ",1]", ViewReadError::WrongForm},
      {"not a list", group, ViewReadError::WrongForm},
      {"syntax", "[" + group + ",]", ViewReadError::Malformed},
  };
  for (const auto& c : cases) {
    auto groups = read_color_groups(c.text);
    if (!c.error) {
      EXPECT_TRUE(groups) << c.what;
    } else {
      ASSERT_FALSE(groups) << c.what;
      EXPECT_EQ(groups.error(), *c.error) << c.what;
    }
  }
  // The table checks only success or failure, so the fields of one group that reads are checked
  // here.
  auto read = read_color_groups("[" + group + "]");
  ASSERT_TRUE(read);
  ASSERT_EQ(read->groups.size(), 1u);
  EXPECT_EQ(read->groups[0].name.view(), "Urgent");
  EXPECT_TRUE(read->groups[0].enabled);
  EXPECT_EQ(read->groups[0].filter.text.view(), "urgent");
}

}  // namespace
}  // namespace vorn
