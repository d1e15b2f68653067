// SPDX-License-Identifier: Apache-2.0
// The settings text of the preferences, judged by what decides whether "deliberate_folders"
// survives.

#include "protocol/prefs_schema.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorn {
namespace {

using Folders = std::vector<std::string>;

// What the reader makes of a whole settings text: the deliberate folders, or absent when the
// read fails (the walk then has none).
struct TextCase {
  // Printed when the case fails, next to the text itself, so a failure can be found in the table
  // by its description.
  const char* what;
  std::string text;
  // Absent and empty are different outcomes, and the comparison keeps them apart: std::nullopt
  // says the whole read failed, while Folders{} says the text was read and no folder came out of
  // it. A text holding only the anchor expects the second, "{}" the first.
  std::optional<Folders> folders;
};

// Reduces a read to the one setting these tests judge. A failed read becomes std::nullopt; a
// successful one gives its folder list, which may be empty.
std::optional<Folders> folders_of(std::string_view text) {
  // A copy of exactly the text's size, so that a read past its end is caught under ASan.
  auto owned = std::make_unique<char[]>(text.size());
  // The buffer has no terminating zero. In a std::string the byte after the end is a readable
  // zero, which would hide an overrun of one byte. An empty text is fine too: the zero-length
  // array is allocated and nothing is copied, which the cut test relies on at position 0.
  std::copy(text.begin(), text.end(), owned.get());
  // The length must be passed explicitly, since a view built from the pointer alone would look for
  // a zero byte beyond the buffer.
  auto settings = read_preferences_text(std::string_view(owned.get(), text.size()));
  if (!settings) return std::nullopt;
  // The vector owns its strings, so the result stays valid after the buffer is freed on return.
  return settings->deliberate_folders;
}

// The one required key, without a comma on either side, so that each case places its own. It is a
// std::string rather than a literal because the tables join it to raw literals with "+", which two
// literals do not allow.
const std::string kAnchor = R"("screen_capture_protection":false)";
// A view that reads in full and counts in saved_views. Its type matters: a "table" view without
// its name fails the whole read, whereas a view of an unknown type is only set aside.
const std::string kView =
    R"({"filters":{"kind":"all"},"id":"v1","name":"Reading","view_type":"table"})";

// Two kinds of trouble have to stay distinct here. A key that is not seen costs only its own
// setting, so the expected list is empty; a key that is seen with a bad value costs everything. A
// single space shows both: with "deliberate_folders" :["a"] the bytes "name": never match and the
// key is passed over, but with "deliberate_folders": ["a"] the key matches, the value then starts
// with a space, and the read fails.
TEST(PrefsText, DeliberateFoldersSurviveOrNot) {
  const std::vector<TextCase> cases = {
      {"the folders", R"({"deliberate_folders":["Projects/2024","Inbox"],)" + kAnchor + "}",
       Folders{"Projects/2024", "Inbox"}},
      {"empty list", R"({"deliberate_folders":[],)" + kAnchor + "}", Folders{}},
      {"absent", "{" + kAnchor + "}", Folders{}},
      {"exactly {}: the anchor is required", "{}", std::nullopt},
      {"no anchor", R"({"deliberate_folders":["a"]})", std::nullopt},
      {"one byte", "{", std::nullopt},
      {"not an object", R"(["deliberate_folders"])", std::nullopt},
      {"escapes decoded", R"({"deliberate_folders":["caf\u00e9\/x","tab\there"],)" + kAnchor + "}",
       Folders{"café/x", "tab\there"}},
      {"raw non-BMP text", R"({"deliberate_folders":["🍋 lemons"],)" + kAnchor + "}",
       Folders{"🍋 lemons"}},
      {"a surrogate escape", R"({"deliberate_folders":["\ud83d"],)" + kAnchor + "}", std::nullopt},
      {"invalid UTF-8", "{\"deliberate_folders\":[\"\xC3\x28\"]," + kAnchor + "}", std::nullopt},
      {"a number in the list", R"({"deliberate_folders":["a",1],)" + kAnchor + "}", std::nullopt},
      {"a trailing comma in the list", R"({"deliberate_folders":["a",],)" + kAnchor + "}",
       std::nullopt},
      {"not a list", R"({"deliberate_folders":"a",)" + kAnchor + "}", std::nullopt},
      // Reading order: "daily_folder" comes first and moves the position past the folders.
      {"written before daily_folder",
       R"({"deliberate_folders":["a"],"daily_folder":"Daily",)" + kAnchor + "}", Folders{}},
      {"written after daily_folder",
       R"({"daily_folder":"Daily","deliberate_folders":["a"],)" + kAnchor + "}", Folders{"a"}},
      {"unknown first key",
       R"({"aaa_new_setting":{"x":[1]},"deliberate_folders":["a"],)" + kAnchor + "}", Folders{"a"}},
      {"unknown keys between known ones",
       R"({"cli_enabled":true,"zz":[1,{"deliberate_folders":["no"]}],"deliberate_folders":["a"],"zzz":null,)" +
           kAnchor + "}",
       Folders{"a"}},
      {"space before the colon hides the key", R"({"deliberate_folders" :["a"],)" + kAnchor + "}",
       Folders{}},
      {"space after the colon fails", R"({"deliberate_folders": ["a"],)" + kAnchor + "}",
       std::nullopt},
      {"space before the anchor's colon",
       R"({"deliberate_folders":["a"],"screen_capture_protection" :false})", std::nullopt},
      {"whitespace around the object", " {\"deliberate_folders\":[\"a\"]," + kAnchor + "}",
       std::nullopt},
      {"nested in a saved view",
       R"({"saved_views":[{"deliberate_folders":["no"],"filters":{"kind":"all"},"id":"v","name":"n","view_type":"table"}],)" +
           kAnchor + "}",
       Folders{}},
      {"nested in an unknown object before it",
       R"({"aaa":{"deliberate_folders":["no"]},"deliberate_folders":["a"],)" + kAnchor + "}",
       Folders{"a"}},
      {"inside a string value",
       R"({"active_workspace":"\"deliberate_folders\":[\"no\"]",)" + kAnchor + "}", Folders{}},
      // The ordered search is not bounded by the anchor; the anchor is then behind the position.
      {"after the anchor", "{" + kAnchor + R"(,"deliberate_folders":["a"]})", std::nullopt},
      {"saved views read",
       R"({"deliberate_folders":["a"],"saved_views":[)" + kView + "]," + kAnchor + "}",
       Folders{"a"}},
      {"a saved view without a name",
       R"({"deliberate_folders":["a"],"saved_views":[{"filters":{"kind":"all"},"id":"v","view_type":"table"}],)" +
           kAnchor + "}",
       std::nullopt},
      {"a saved view of an unknown type is set aside",
       R"({"deliberate_folders":["a"],"saved_views":[{"filters":{"kind":"all"},"id":"v","view_type":"gallery"}],)" +
           kAnchor + "}",
       Folders{"a"}},
      {"a colour group with an unknown filter kind",
       R"({"color_groups":[{"color":"#f00","enabled":true,"filter":{"kind":"starred"},"id":"g","name":"G"}],"deliberate_folders":["a"],)" +
           kAnchor + "}",
       std::nullopt},
      {"a colour group without enabled",
       R"({"color_groups":[{"color":"#f00","filter":{"kind":"all"},"id":"g","name":"G"}],"deliberate_folders":["a"],)" +
           kAnchor + "}",
       std::nullopt},
      {"auto_lock_seconds 2^32",
       R"({"auto_lock_seconds":4294967296,"deliberate_folders":["a"],)" + kAnchor + "}",
       std::nullopt},
      {"auto_lock_seconds 2^32 - 1",
       R"({"auto_lock_seconds":4294967295,"deliberate_folders":["a"],)" + kAnchor + "}",
       Folders{"a"}},
      {"chat_history_budget 2^32",
       R"({"chat_history_budget":4294967296,"deliberate_folders":["a"],)" + kAnchor + "}",
       std::nullopt},
      {"last_backup_at 2^64",
       R"({"deliberate_folders":["a"],"last_backup_at":18446744073709551616,)" + kAnchor + "}",
       std::nullopt},
      {"a leading key without its comma", R"({"ai_enabled":true)" + kAnchor + "}", std::nullopt},
      {"a boolean without its comma", R"({"cli_enabled":true})", std::nullopt},
      {"a string where spell_enabled expects a boolean",
       R"({"deliberate_folders":["a"],)" + kAnchor + R"(,"spell_enabled":"yes"})", Folders{"a"}},
      {"a string where spell_languages expects a list",
       R"({"deliberate_folders":["a"],)" + kAnchor + R"(,"spell_languages":"en"})", std::nullopt},
      {"a malformed view_approvals is dropped",
       R"({"deliberate_folders":["a"],)" + kAnchor + R"(,"view_approvals":{"v":"x"}})",
       Folders{"a"}},
      {"anchor is not a boolean",
       R"({"deliberate_folders":["a"],"screen_capture_protection":"no"})", std::nullopt},
      {"anchor followed by junk",
       R"({"deliberate_folders":["a"],"screen_capture_protection":falsey})", std::nullopt},
      {"a stray closing brace hides later keys",
       R"({"aaa":1},"deliberate_folders":["a"],)" + kAnchor + "}", Folders{}},
  };
  // EXPECT rather than ASSERT lets the remaining cases run after one fails.
  for (const auto& c : cases) {
    EXPECT_EQ(folders_of(c.text), c.folders) << c.what << "\n  " << c.text;
  }
}

// Every value form of the key table: a value that reads (and is taken) and values that fail
// the whole read. Each text is one key followed by the anchor.
TEST(PrefsText, ValueForms) {
  // One value to be placed under one key. The expected result covers the whole text, because a bad
  // value of a known key is not skipped.
  struct FormCase {
    std::string_view key;
    std::string value;
    // When true, the key must also appear in keys_read, not just leave the read successful.
    bool reads;
  };
  // Begins with the comma and closes the object, so a case supplies only the two left members. The
  // case with an extra member "x" writes the object out in full, since its addition has to stand
  // before the closing brace.
  const std::string layout_tail = R"(,"right_collapsed":true,"right_width":300})";
  // Strictness differs by key. Numbers accept leading zeros (0300) but no sign or fraction.
  // "editor_layout" wants its members in fixed order; "mcp_write_requests" takes them in any order
  // but refuses repeated or unknown ones. An "mcp_connections" entry pairs "excluded_folders" with
  // the model "exclude", and "folders" with no model. "paired_extensions" allows whitespace and
  // unknown members, down to 8 levels: the list and the object use two, so "x" with six brackets
  // reaches 8 and reads, while seven make 9 and fail.
  const std::vector<FormCase> cases = {
      {"ai_enabled", "true", true},
      {"ai_enabled", "1", false},
      {"ai_enabled", "True", false},
      {"active_workspace", R"("w")", true},
      {"active_workspace", R"("\x")", false},
      {"active_workspace", "null", false},
      {"ai_excluded_folders", R"(["p","q"])", true},
      {"ai_excluded_folders", R"(["p" ,"q"])", false},
      {"auto_lock_seconds", "0300", true},
      {"auto_lock_seconds", "-1", false},
      {"auto_lock_seconds", "1.5", false},
      {"last_backup_at", "18446744073709551615", true},
      {"last_backup_at", "18446744073709551616", false},
      {"calendar_settings", R"({"week_start":"monday","x":""})", true},
      {"calendar_settings", "{}", true},
      {"calendar_settings", R"({"week_start":1})", false},
      {"calendar_settings", R"({"week_start":"monday",})", false},
      {"field_clocks", R"({"a":007,"b":0})", true},
      {"field_clocks", R"({"a":"7"})", false},
      {"item_order", R"({"Inbox":["n1","n2"],"x":[]})", true},
      {"item_order", R"({"Inbox":"n1"})", false},
      {"editor_layout", R"({"left_collapsed":false,"left_width":0280)" + layout_tail, true},
      {"editor_layout", R"({"left_width":280,"left_collapsed":false)" + layout_tail, false},
      {"editor_layout", R"({"left_collapsed":false, "left_width":280)" + layout_tail, false},
      {"editor_layout", R"({"left_collapsed":false,"left_width":4294967296)" + layout_tail, false},
      {"editor_layout",
       R"({"left_collapsed":false,"left_width":280,"right_collapsed":true,"right_width":300,"x":1})",
       false},
      {"mcp_write_requests", "[]", true},
      {"mcp_write_requests",
       R"([{"verb":"append","connection":"c","requested_at":0012,"folder":"f"},{"connection":"c","folder":"f","kind":"read","requested_at":1,"summary":"s","verb":"v"}])",
       true},
      {"mcp_write_requests", "[{}]", false},
      {"mcp_write_requests", R"([{"connection":"c","folder":"f","requested_at":1}])", false},
      {"mcp_write_requests",
       R"([{"connection":"c","folder":"f","requested_at":1,"verb":"v","x":1}])", false},
      {"mcp_write_requests",
       R"([{"connection":"c","connection":"d","folder":"f","requested_at":1,"verb":"v"}])", false},
      {"mcp_write_requests",
       R"([{"connection":"c","folder":"f","kind":"delete","requested_at":1,"verb":"v"}])", false},
      {"mcp_write_requests", R"([ {"connection":"c","folder":"f","requested_at":1,"verb":"v"}])",
       false},
      {"mcp_connections", "{}", true},
      {"mcp_connections",
       R"({"desk":{"approved_at":1,"folders":["a"]},"desk":{"approved_at":2,"folders":[]}})", true},
      {"mcp_connections",
       R"({"desk":{"approved_at":1,"disabled_verbs":["x"],"excluded_folders":["a"],"model":"exclude","write_folders":[]}})",
       true},
      {"mcp_connections", R"({"desk":{}})", false},
      {"mcp_connections", R"({"desk":{"approved_at":1}})", false},
      {"mcp_connections", R"({"desk":{"folders":["a"]}})", false},
      {"mcp_connections", R"({"desk":{"approved_at":1,"excluded_folders":[],"folders":["a"]}})",
       false},
      {"mcp_connections", R"({"desk":{"approved_at":1,"folders":["a"],"model":"exclude"}})", false},
      {"mcp_connections", R"({"desk":{"approved_at":1,"folders":["a"],"model":"all"}})", false},
      {"mcp_connections", R"({"desk":{"approved_at":1,"folders":["a"],"owner":"me"}})", false},
      {"paired_extensions", "[ ]", true},
      {"paired_extensions",
       R"( [ { "extension_id" : "e", "token_value" : "t", "revoked" : false, "paired_at" : 0012, "x" : [[]] } ] )",
       true},
      {"paired_extensions", R"([{"extension_id":"e","token_value":"t"}])", false},
      {"paired_extensions", R"([{"extension_id":"e","token_value":"t","revoked":"no"}])", false},
      {"paired_extensions",
       R"([{"extension_id":"e","token_value":"t","revoked":false,"paired_at":-1}])", false},
      {"paired_extensions",
       R"([{"extension_id":"e","token_value":"t","revoked":false,"paired_at":1.5}])", false},
      {"paired_extensions", R"(["e"])", false},
      {"paired_extensions", "{}", false},
      {"paired_extensions",
       R"([{"extension_id":"e","token_value":"t","revoked":false,"x":[[[[[[1]]]]]]}])", true},
      {"paired_extensions",
       R"([{"extension_id":"e","token_value":"t","revoked":false,"x":[[[[[[[1]]]]]]]}])", false},
      {"home_cards", R"([{"id":"c1","kind":"recent","span":2},"not a card",7])", true},
      {"home_cards", "[1,]", false},
      {"saved_views", "[]", true},
      {"saved_views", " [\n  " + kView + "\n]", true},
      {"saved_views", R"({"a":1})", false},
      {"color_groups", "[]", true},
      {"color_groups",
       R"([{"color":"#f00","enabled":true,"filter":{"kind":"hasTag","tag":"x"},"id":"g","name":"G"}])",
       true},
      {"color_groups", "[{}]", false},
  };
  for (const auto& c : cases) {
    // The tested key stands directly after "{" because leading keys match only there. Behind an
    // unknown key, a bad "auto_lock_seconds" would go unread and the text would pass. For
    // "ai_enabled" and 1 the result is {"ai_enabled":1,"screen_capture_protection":false}.
    const std::string text = "{\"" + std::string(c.key) + "\":" + c.value + "," + kAnchor + "}";
    auto settings = read_preferences_text(text);
    EXPECT_EQ(settings.has_value(), c.reads) << text;
    // The check above does not stop the test, so settings may still be absent here and must be
    // tested before it is dereferenced.
    if (settings && c.reads) {
      // A read can also succeed because the key was never seen. Finding its name in keys_read
      // proves that the value was really taken.
      EXPECT_NE(std::find(settings->keys_read.begin(), settings->keys_read.end(), c.key),
                settings->keys_read.end())
          << text;
    }
  }
}

// The same two leading keys are read once in place and once behind an unknown key. In the second
// text nothing matches at the first position, and the later forward search does not look for
// leading keys, so they are passed over without failing the read.
TEST(PrefsText, LeadingKeysOnlyWhereTheTextStarts) {
  const std::string leading = R"("ai_enabled":true,"auto_lock_seconds":60,)";
  auto in_place = read_preferences_text("{" + leading + R"("last_backup_at":007,)" + kAnchor + "}");
  // ASSERT is needed because the following lines dereference the optional; EXPECT would carry on
  // with an absent value.
  ASSERT_TRUE(in_place);
  // Comparing an optional with a plain value checks presence as well: an absent one is simply
  // unequal.
  EXPECT_EQ(in_place->auto_lock_seconds, 60u);
  EXPECT_EQ(in_place->last_backup_at, 7u);  // leading zeros accepted
  // The whole list is compared, so a missing, extra, repeated or reordered key fails the test.
  EXPECT_EQ(in_place->keys_read,
            (std::vector<std::string_view>{"ai_enabled", "auto_lock_seconds", "last_backup_at",
                                           "screen_capture_protection"}));

  // An unknown first key ends phase 1: the leading keys keep their defaults, ordered ones are
  // found.
  auto shifted = read_preferences_text(R"({"a_new_key":1,)" + leading + R"("last_backup_at":7,)" +
                                       kAnchor + "}");
  ASSERT_TRUE(shifted);
  // Tests for absence, not for zero: a stored 0 would be a present value and fail here.
  EXPECT_FALSE(shifted->auto_lock_seconds);
  EXPECT_EQ(shifted->last_backup_at, 7u);
  EXPECT_EQ(shifted->keys_read,
            (std::vector<std::string_view>{"last_backup_at", "screen_capture_protection"}));
}

TEST(PrefsText, TrailingKeysAfterTheAnchor) {
  // The anchor comes first because trailing keys are looked up only after it. The text mixes
  // well-formed values with a "transcription_enabled" that is a string, to show that this one does
  // not fail the read.
  auto settings = read_preferences_text(
      R"({"screen_capture_protection":true,"show_task_marker":false,"spell_enabled":true,"theme":"amoled","timezone":"UTC","transcription_enabled":"no","view_approvals":{"v1":1,"v2":0002}})");
  ASSERT_TRUE(settings);
  EXPECT_TRUE(settings->screen_capture_protection);
  EXPECT_EQ(settings->theme, Theme::Amoled);
  // Compared with true on purpose: testing the optional alone would also accept a stored false.
  EXPECT_EQ(settings->spell_enabled, true);
  EXPECT_FALSE(settings->show_task_marker);
  EXPECT_TRUE(settings->show_note_timestamps);   // absent: true
  EXPECT_TRUE(settings->transcription_enabled);  // not a boolean: unset, so true
  // Entries are counted, not their values added up: 1 and 0002 give 2, not 3.
  EXPECT_EQ(settings->view_approvals, 2u);

  // Plain-byte lookups find a trailing key nested in any value after the anchor; the first
  // occurrence decides.
  auto nested = read_preferences_text(
      R"({"screen_capture_protection":false,"something":{"theme":"light"},"theme":"dark","zz":{"theme":"amoled"}})");
  ASSERT_TRUE(nested);
  // "theme" occurs three times. The first, inside "something", says "light" and wins over the
  // "dark" at the top level that follows it.
  EXPECT_EQ(nested->theme, Theme::Light);
  auto unknown_theme =
      read_preferences_text(R"({"screen_capture_protection":false,"theme":"sepia"})");
  ASSERT_TRUE(unknown_theme);
  // An unknown theme name leaves the setting absent, and the rest of the settings survive.
  EXPECT_FALSE(unknown_theme->theme);
  // view_approvals is searched at depth 0 only.
  auto nested_approvals = read_preferences_text(
      R"({"screen_capture_protection":false,"x":{"view_approvals":{"v":1}}})");
  ASSERT_TRUE(nested_approvals);
  // 0 is also the default, so it is the ASSERT above that tells an unseen key from a failed read.
  EXPECT_EQ(nested_approvals->view_approvals, 0u);
}

// Three views are written: two copies of kView and, between them, one of type "timeline" that has
// neither name nor filters. The unknown type sends that one to raw_saved_views instead of failing
// the read, so the two counters, 2 and 1, add up to the length of the array.
TEST(PrefsText, SavedViewsAndColourGroupsAreCounted) {
  // The keys stand in byte order. The forward search never turns back, so a different order could
  // hide one of them and leave its count at zero.
  const std::string text =
      R"({"color_groups":[{"color":"#f00","enabled":false,"filter":{"kind":"all"},"id":"g","name":"G"}],"deliberate_folders":["a"],"saved_views":[)" +
      kView + R"(,{"id":"v2","view_type":"timeline"},)" + kView + "]," + kAnchor + "}";
  auto settings = read_preferences_text(text);
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->color_groups, 1u);
  EXPECT_EQ(settings->saved_views, 2u);
  EXPECT_EQ(settings->raw_saved_views, 1u);
  EXPECT_EQ(settings->deliberate_folders, Folders{"a"});
}

// A text cut at any byte is read without reading past its end. A cut text, or one closed
// again with "}", either fails or has no folders but those of the full text (a cut right
// after an inner "}" still ends like an object).
TEST(PrefsText, CutAtEveryPosition) {
  // Holds keys of all three reading phases, for example "ai_enabled", "last_backup_at" and
  // "theme", along with nested objects and lists. The escaped quote in "w\"x" lets one cut fall
  // between the backslash and the character it escapes.
  const std::string full =
      R"({"active_workspace":"w\"x","ai_enabled":true,"auto_lock_seconds":0300,"color_groups":[{"color":"#f00","enabled":true,"filter":{"kind":"not","child":{"kind":"hasTag","tag":"t"}},"id":"g","name":"G"}],"deliberate_folders":["Projects/2024","Inbox"],"editor_layout":{"left_collapsed":false,"left_width":280,"right_collapsed":true,"right_width":300},"last_backup_at":7,"mcp_connections":{"d":{"approved_at":1,"folders":["a"]}},"mcp_write_requests":[{"connection":"c","folder":"f","requested_at":1,"verb":"v"}],"paired_extensions":[{"extension_id":"e","revoked":false,"token_value":"t"}],"saved_views":[)" +
      kView +
      R"(],"screen_capture_protection":false,"spell_languages":["en"],"theme":"dark","view_approvals":{"v1":1}})";
  const auto whole = folders_of(full);
  // Stops the test if the uncut text does not read as expected, since every cut is compared with
  // this result and it is dereferenced in the loop.
  ASSERT_EQ(whole, (Folders{"Projects/2024", "Inbox"}));
  // Starts with the empty text and ends one byte short of the full one, which has been checked
  // already.
  for (std::size_t cut = 0; cut < full.size(); ++cut) {
    const std::string_view prefix(full.data(), cut);
    // The added "}" takes cuts further into the reader, as a text that does not end like an object
    // can be refused for that alone. Cut right after "screen_capture_protection":false and closed
    // again, the text is complete and gives both folders; cut before the anchor, it lacks the
    // required key and fails.
    for (const auto& text : {std::string(prefix), std::string(prefix) + "}"}) {
      const auto folders = folders_of(text);
      // Failing is an accepted outcome for a cut text, so absence is not checked.
      if (folders) {
        // What must not appear is a partial list, such as "Projects/2024" without "Inbox", or a
        // shortened folder name.
        EXPECT_TRUE(folders->empty() || *folders == *whole) << text;
      }
    }
  }
}

// Texts of the largest size built to be slow or deep: each is read (or refused) without
// deep recursion or unbounded work.
TEST(PrefsText, HostileTextsOfTheLargestSize) {
  // Repeats unit between head and tail for as long as the whole still fits the limit. With the 15
  // bytes of {"saved_views": as head and "}" as tail, 65520 brackets fit and the text is exactly
  // 65536 bytes long; longer units may leave a gap smaller than one unit. The unit must not be
  // empty, or the loop would never end.
  const auto fill = [](const std::string& head, const std::string& unit, const std::string& tail) {
    std::string text = head;
    while (text.size() + unit.size() + tail.size() <= kMaxPrefsTextSize) text += unit;
    // The loop condition has already reserved room for the tail, so adding it here keeps the text
    // within the limit.
    return text + tail;
  };
  struct Case {
    const char* what;
    std::string text;
    bool reads;
  };
  // Brackets opened under an unknown key may stay unclosed and the text still reads: the value is
  // not parsed, and the anchor is found as plain bytes at whatever depth. List cases put a last
  // element without a comma in the tail, because a trailing comma would fail the read. The
  // backslash unit is a whole escaped pair, so the closing quote is never escaped by accident. The
  // near-miss key lacks only the final "s" of "deliberate_folders", which makes each comparison
  // run almost to the end of the name.
  const std::vector<Case> cases = {
      {"saved views nested as deep as the text allows", fill(R"({"saved_views":)", "[", "}"),
       false},
      {"home cards nested as deep as the text allows", fill(R"({"home_cards":)", "[", "}"), false},
      {"an unknown value nested deep",
       fill(R"({"zz":)", "[", R"(,"screen_capture_protection":true})"), true},
      {"a wide saved view array",
       fill(R"({"saved_views":[)", R"({"view_type":"x"},)",
            R"({"view_type":"x"}],)" + kAnchor + "}"),
       true},
      {"a wide home cards array", fill(R"({"home_cards":[)", "0,", "0]," + kAnchor + "}"), true},
      {"many small members", fill("{", R"("a":"b",)", kAnchor + "}"), true},
      {"quotes only", fill("{", "\"", "}"), false},
      {"backslashes in one string", fill(R"({"zz":")", "\\\\", R"(",)" + kAnchor + "}"), true},
      {"a long folder list",
       fill(R"({"deliberate_folders":[)", R"("f",)", R"("f"],)" + kAnchor + "}"), true},
      {"near-miss keys", fill("{", R"("deliberate_folder":0,)", kAnchor + "}"), true},
  };
  for (const auto& c : cases) {
    // Makes sure that a refusal comes from the content of the text and not from its size.
    ASSERT_LE(c.text.size(), kMaxPrefsTextSize) << c.what;
    // Only success or failure is compared. Runaway recursion or unbounded work would show up as a
    // crash or a hang, not as a failed expectation.
    EXPECT_EQ(read_preferences_text(c.text).has_value(), c.reads) << c.what;
  }
}

}  // namespace
}  // namespace vorn
