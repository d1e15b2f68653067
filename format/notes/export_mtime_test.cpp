// SPDX-License-Identifier: Apache-2.0
#include "format/notes/export_mtime.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "platform/forwarding_env.h"

namespace vorn {
namespace {

using test::TempDir;
using test::write_new_file;

// Tests the reading of a timestamp from a frontmatter block and the setting of a file's last-write
// time. The first test runs a table of blocks through frontmatter_timestamp and compares presence,
// seconds and nanoseconds. The other two write a real file in a temporary directory, call
// set_file_modified and read the time back through the system environment. This constant is the
// base from which most expected seconds in the table are derived by adding or subtracting the
// offset.
constexpr std::int64_t k2024_03_05_1430 = 1709649000;  // 2024-03-05T14:30:00Z

// Goes through frontmatter_timestamp rather than the parser alone, so line lookup, trimming,
// quotes and comments are covered along with the date format.
TEST(FrontmatterTimestamp, Table) {
  struct Case {
    std::string block;
    // Absent means that the block must be refused, not that the result is unchecked.
    std::optional<Instant> instant;
  };
  // Limits are tested from both sides where possible: 29 February passes in 2024 and 2000 but not
  // in 2023 or 1900, and offset +23:59 passes while +24:00 does not. Expected seconds move against
  // the sign of the offset: +01:00 takes 3600 from the base and -05:00 adds 18000.
  const std::vector<Case> cases = {
      // Accepted forms.
      {"updated: 2024-03-05T14:30:00Z\n", Instant{k2024_03_05_1430, 0}},
      {"updated:2024-03-05t14:30:00z", Instant{k2024_03_05_1430, 0}},
      {"updated: 2024-03-05T14:30:00+01:00\n", Instant{k2024_03_05_1430 - 3600, 0}},
      {"updated: 2024-03-05T14:30:00-05:00\n", Instant{k2024_03_05_1430 + 18000, 0}},
      {"updated: 2024-03-05T14:30:00+23:59\n", Instant{k2024_03_05_1430 - 86340, 0}},
      {"updated: 2024-03-05T14:30:00.123456789123Z\n", Instant{k2024_03_05_1430, 123456789}},
      {"updated: 2024-03-05T14:30:00.5Z\n", Instant{k2024_03_05_1430, 500000000}},
      {"updated: 2024-03-05T14:30:00.000000001Z\n", Instant{k2024_03_05_1430, 1}},
      {"updated: \t2024-03-05T14:30:00Z \r\n", Instant{k2024_03_05_1430, 0}},
      {"updated: 2024-02-29T12:00:00Z\n", Instant{1709208000, 0}},
      {"updated: 2000-02-29T12:00:00Z\n", Instant{951825600, 0}},
      {"updated: 1970-01-01T01:00:00+01:00\n", Instant{0, 0}},
      {"updated: 1969-12-31T23:00:00-01:00\n", Instant{0, 0}},
      {"updated: 9999-12-31T23:59:59Z\n", Instant{253402300799, 0}},
      // Quotes and comments.
      {"updated: \"2024-03-05T14:30:00Z\"\n", Instant{k2024_03_05_1430, 0}},
      {"updated: '2024-03-05T14:30:00Z'\n", Instant{k2024_03_05_1430, 0}},
      {"updated: \"2024-03-05T14:30:00Z\"   \n", Instant{k2024_03_05_1430, 0}},
      {"updated: \"2024-03-05T14:30:00Z\" # edited\n", Instant{k2024_03_05_1430, 0}},
      {"updated: '2024-03-05T14:30:00Z'#edited\n", Instant{k2024_03_05_1430, 0}},
      {"updated: 2024-03-05T14:30:00Z # edited\n", Instant{k2024_03_05_1430, 0}},
      {"updated: 2024-03-05T14:30:00Z\t# edited # twice\n", Instant{k2024_03_05_1430, 0}},
      {"updated: \"2024-03-05T14:30:00Z\" later\n", std::nullopt},
      {"updated: \"2024-03-05T14:30:00Z\n", std::nullopt},  // never closed
      {"updated: \" 2024-03-05T14:30:00Z\"\n", std::nullopt},
      {"updated: \"2024-03-05T14:30:00Z'\n", std::nullopt},
      {"updated: 2024-03-05T14:30:00Z#edited\n", std::nullopt},
      {"updated: # 2024-03-05T14:30:00Z\n", std::nullopt},
      {"updated: >\n  2024-03-05T14:30:00Z\n", std::nullopt},
      {"updated: |\n", std::nullopt},
      {"updated:\n", std::nullopt},
      // Only the first line with the key counts; the key is exact and at column 0.
      {"updated: soon\nupdated: 2024-03-05T14:30:00Z\n", std::nullopt},
      {"title: x\nupdated: 2024-03-05T14:30:00Z\n", Instant{k2024_03_05_1430, 0}},
      {"Updated: 2024-03-05T14:30:00Z\n", std::nullopt},
      {" updated: 2024-03-05T14:30:00Z\n", std::nullopt},
      {"", std::nullopt},
      // Not the accepted form.
      {"updated: 2024-03-05 14:30:00Z\n", std::nullopt},
      {"updated: 2024-03-05T14:30:00\n", std::nullopt},
      {"updated: 2024-03-05\n", std::nullopt},
      {"updated: 2024-03-05T14:30Z\n", std::nullopt},
      {"updated: 2024-3-05T14:30:00Z\n", std::nullopt},
      {"updated: 2024-03-05T14:30:00.Z\n", std::nullopt},
      {"updated: 2024-03-05T14:30:00+0100\n", std::nullopt},
      {"updated: 2024-03-05T14:30:00+01\n", std::nullopt},
      {"updated: 2024-03-05T14:30:00ZZ\n", std::nullopt},
      {"updated: 2024-03-05T14:30:00Z x\n", std::nullopt},
      {"updated: +2024-03-05T14:30:00Z\n", std::nullopt},
      // Calendar and clock limits.
      {"updated: 2023-02-29T00:00:00Z\n", std::nullopt},
      {"updated: 1900-02-29T12:00:00Z\n", std::nullopt},
      {"updated: 2024-04-31T12:00:00Z\n", std::nullopt},
      {"updated: 2024-13-01T12:00:00Z\n", std::nullopt},
      {"updated: 2024-00-10T12:00:00Z\n", std::nullopt},
      {"updated: 2024-01-00T12:00:00Z\n", std::nullopt},
      {"updated: 2024-03-05T24:00:00Z\n", std::nullopt},
      {"updated: 2024-03-05T14:60:00Z\n", std::nullopt},
      {"updated: 2024-03-05T23:59:60Z\n", std::nullopt},
      {"updated: 2024-03-05T14:30:00+24:00\n", std::nullopt},
      {"updated: 2024-03-05T14:30:00+01:60\n", std::nullopt},
      // Nothing before 1970.
      {"updated: 1969-12-31T23:59:59Z\n", std::nullopt},
      {"updated: 1970-01-01T00:59:59+01:00\n", std::nullopt},
      {"updated: 0000-01-01T00:00:00Z\n", std::nullopt},
  };
  for (const Case& c : cases) {
    // The key includes its colon, so the value may follow it directly, as in the second row.
    const std::optional<Instant> instant = frontmatter_timestamp(c.block, "updated:");
    // ASSERT ends the test at the first row whose presence is wrong. This is needed because the
    // lines below read c.instant once instant is present; differing values are only recorded and
    // the loop goes on.
    ASSERT_EQ(instant.has_value(), c.instant.has_value()) << c.block;
    if (instant) {
      EXPECT_EQ(instant->seconds, c.instant->seconds) << c.block;
      EXPECT_EQ(instant->nanoseconds, c.instant->nanoseconds) << c.block;
    }
  }
}

// Uses a fraction with nine significant digits, so a setter that dropped or rounded the
// nanoseconds would show. The exact match needs a file system that stores times to the nanosecond.
TEST(SetFileModified, SetsTheLastWriteTimeWithNanoseconds) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string file = dir.at("Note.md");
  ASSERT_TRUE(write_new_file(file, "x"));
  set_file_modified(Env::system(), file, Instant{k2024_03_05_1430, 123456789});
  auto info = Env::system().stat(file);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->modified_seconds, k2024_03_05_1430);
  EXPECT_EQ(info->modified_nanoseconds, 123456789u);
}

// Covers an absent instant, an environment that reports failure and a path that does not exist.
// The times read before and after must be equal.
TEST(SetFileModified, AbsentInstantAndFailuresLeaveTheFileAlone) {
  // Stands in for the system environment: it counts the calls to set_modified_time and can be
  // switched to fail. Other operations go to the real environment through ForwardingEnv.
  class RecordingEnv : public ForwardingEnv {
   public:
    RecordingEnv() : ForwardingEnv(Env::system()) {}
    IoResult<void> set_modified_time(const std::string& p, std::int64_t s,
                                     std::uint32_t ns) override {
      // Counted before the failure branch, so a refused attempt is counted as well.
      ++calls;
      if (fail) return std::unexpected(IoError::of_kind(IoErrorKind::PermissionDenied));
      return ForwardingEnv::set_modified_time(p, s, ns);
    }
    int calls = 0;
    bool fail = false;
  } env;
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string file = dir.at("Note.md");
  ASSERT_TRUE(write_new_file(file, "x"));
  // Taken before any call under test, as the reference for the comparison at the end.
  const auto before = Env::system().stat(file);
  ASSERT_TRUE(before.has_value());

  // A count of 0 shows that an absent instant returns before the environment is asked, which the
  // unchanged file time alone could not prove.
  set_file_modified(env, file, std::nullopt);
  EXPECT_EQ(env.calls, 0);
  env.fail = true;
  // The instant is 1970-01-01, far from the time of a file just written, so a time set by mistake
  // would be visible below. The count of 1 shows that the setter did try, and tried once.
  set_file_modified(env, file, Instant{0, 0});
  EXPECT_EQ(env.calls, 1);
  set_file_modified(Env::system(), dir.at("missing.md"), Instant{0, 0});  // returns normally

  // Reads the same file again through the system environment, so the result does not depend on
  // what RecordingEnv reports.
  const auto after = Env::system().stat(file);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->modified_seconds, before->modified_seconds);
  EXPECT_EQ(after->modified_nanoseconds, before->modified_nanoseconds);
}

}  // namespace
}  // namespace vorn
