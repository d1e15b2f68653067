// SPDX-License-Identifier: Apache-2.0
// Time to read one settings text of the largest size (64 KiB) in shapes built to be slow or
// deep, and to open and read the generated blob that holds every known key. Prints the mean
// of several runs per shape.
//
//   build/bench/prefs_bench [runs]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/hex.h"
#include "protocol/prefs.h"

namespace {

using namespace vorn;

// Appends whole units while the text, tail included, still fits the limit, so the result ends less
// than one unit short of it: an 8-byte unit leaves at most 7 bytes unused. unit must not be empty,
// or the loop would never end.
std::string repeat_to_limit(const std::string& head, const std::string& unit,
                            const std::string& tail) {
  std::string text = head;
  while (text.size() + unit.size() + tail.size() <= kMaxPrefsTextSize) text += unit;
  return text + tail;
}

// A run that fails to read does not stop the loop, so refused texts are timed too; "read" is
// printed only if every run succeeded. runs must be at least 1 because it is the divisor.
template <typename Read>
void time_runs(const char* name, std::size_t bytes, int runs, Read read) {
  int read_ok = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) read_ok += read() ? 1 : 0;
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Whole microseconds, rounded down: 1,990 us over 20 runs shows as 99.
  const auto mean_us =
      std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() / runs;
  std::printf("%-28s %6zu bytes  %-6s %8lld us\n", name, bytes, read_ok == runs ? "read" : "failed",
              static_cast<long long>(mean_us));
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  // A complete member placed after the filler, so that a reader has to get past the filler to
  // reach it.
  const std::string anchor = R"("screen_capture_protection":false)";
  // The shapes made of bare brackets or quotes are not valid JSON. In the lists, the tail carries
  // a last element without a comma so that the array closes properly. The backslash unit is two
  // characters, one complete escape, so the quote in the tail still ends the string.
  const std::vector<std::pair<const char*, std::string>> shapes = {
      {"saved views 64 KiB deep", repeat_to_limit(R"({"saved_views":)", "[", "}")},
      {"unknown value 64 KiB deep", repeat_to_limit(R"({"zz":)", "[", "," + anchor + "}")},
      {"~3,600 unknown saved views", repeat_to_limit(R"({"saved_views":[)", R"({"view_type":"x"},)",
                                                     R"({"view_type":"x"}],)" + anchor + "}")},
      {"~32,000 home cards", repeat_to_limit(R"({"home_cards":[)", "0,", "0]," + anchor + "}")},
      {"~8,000 unknown members", repeat_to_limit("{", R"("a":"b",)", anchor + "}")},
      {"quotes only", repeat_to_limit("{", "\"", "}")},
      {"one string of backslashes", repeat_to_limit(R"({"zz":")", "\\\\", R"(",)" + anchor + "}")},
      {"~16,000 deliberate folders",
       repeat_to_limit(R"({"deliberate_folders":[)", R"("f",)", R"("f"],)" + anchor + "}")},
      {"~3,000 near-miss keys", repeat_to_limit("{", R"("deliberate_folder":0,)", anchor + "}")},
  };
  for (const auto& [name, text] : shapes) {
    time_runs(name, text.size(), runs, [&] { return read_preferences_text(text).has_value(); });
  }

  // If the file cannot be opened the blob is empty, which shows as 0 bytes in the printed row.
  std::ifstream file(std::string(VORN_SOURCE_DIR) + "/protocol/testdata/prefs/every_key.prefs",
                     std::ios::binary);
  const std::vector<std::uint8_t> blob{std::istreambuf_iterator<char>(file), {}};
  const SecretBuffer key(
      test::unhex("5eed000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d"));
  // The 32 hex digits give 16 bytes, exactly the size of vault_id; the copy below does not check
  // that.
  const auto id = test::unhex("01934455667788990a0b0c0d0e0f1011");
  std::array<std::uint8_t, 16> vault_id{};
  std::copy(id.begin(), id.end(), vault_id.begin());
  // Unlike the rows above, this one includes opening the blob with the key and vault id as well as
  // reading its text.
  time_runs("every known key (blob)", blob.size(), runs,
            [&] { return read_preferences(blob, key, vault_id).has_value(); });
  return 0;
}
