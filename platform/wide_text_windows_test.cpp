// SPDX-License-Identifier: Apache-2.0
// UTF-8 and UTF-16 at the Windows API, and the verbatim form that long paths take there.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/windows/wide_text.h"

namespace vorn::windows {
namespace {

TEST(WideText, RoundTripsAndRefusesInvalidUtf8) {
  const std::string text = "na\xc3\xafve \xe2\x82\xac \xf0\x9f\x98\x80";
  const std::optional<std::wstring> wide = to_wide(text);
  ASSERT_TRUE(wide);
  EXPECT_EQ(*wide, L"na\u00efve \u20ac \U0001F600");
  EXPECT_EQ(from_wide(*wide), text);
  for (const char* bad : {"\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82"}) {
    EXPECT_FALSE(to_wide(bad)) << bad;
  }
}

// The secret form holds the same UTF-16 units as to_wide, and refuses what it refuses.
TEST(WideText, SecretFormMatchesToWide) {
  for (const char* text : {"", "plain", "na\xc3\xafve \xe2\x82\xac \xf0\x9f\x98\x80", "\xc0\x80",
                           "\xed\xa0\x80", "ok\xe2\x82"}) {
    const std::optional<std::wstring> wide = to_wide(text);
    SecretBuffer secret = SecretBuffer::from_text("left over");
    const bool converted = to_wide_secret(text, secret);
    ASSERT_EQ(converted, wide.has_value()) << text;
    if (!converted) continue;
    ASSERT_EQ(secret.size(), wide->size() * sizeof(wchar_t)) << text;
    EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(secret.data()), wide->size()), *wide)
        << text;
  }
}

TEST(WideText, LongQualifiedPathsTakeTheVerbatimForm) {
  const std::string long_name(kLongPathFrom, 'n');
  const std::wstring wide_name(kLongPathFrom, L'n');
  struct Case {
    std::string path;
    std::wstring api;
  };
  const Case cases[] = {
      // Short paths, and paths that are not fully qualified, keep the plain form.
      {"C:/out/notes", L"C:/out/notes"},
      {"notes/" + long_name, L"notes/" + wide_name},
      {"\\" + long_name, L"\\" + wide_name},
      {"C:" + long_name, L"C:" + wide_name},
      // Fully qualified: separators become '\', runs of them fold, the prefix goes in front.
      {"C:/out//" + long_name + "/", L"\\\\?\\C:\\out\\" + wide_name},
      {"d:\\out\\" + long_name, L"\\\\?\\d:\\out\\" + wide_name},
      {"//server/share/out/" + long_name, L"\\\\?\\UNC\\server\\share\\out\\" + wide_name},
      {"\\\\server\\share\\" + long_name, L"\\\\?\\UNC\\server\\share\\" + wide_name},
      // "." and "..", which only Windows' clean-up resolves, and paths already verbatim or
      // naming a device keep their form.
      {"C:/out/../" + long_name, L"C:/out/../" + wide_name},
      {"C:/out/./" + long_name, L"C:/out/./" + wide_name},
      {"\\\\?\\C:\\" + long_name, L"\\\\?\\C:\\" + wide_name},
      {"\\\\.\\pipe\\" + long_name, L"\\\\.\\pipe\\" + wide_name},
  };
  for (const Case& c : cases) {
    const std::optional<std::wstring> api = to_api_path(c.path);
    ASSERT_TRUE(api) << c.path;
    EXPECT_EQ(from_wide(*api), from_wide(c.api)) << c.path;
  }
  EXPECT_FALSE(to_api_path("C:/" + long_name + "\xff"));
}

}  // namespace
}  // namespace vorn::windows
