// SPDX-License-Identifier: Apache-2.0
#include "format/notes/export_mtime.h"

#include "format/notes/frontmatter.h"
#include "platform/utf8.h"

namespace vorn {
namespace {

// Turns a date-time text into seconds and nanoseconds since 1970 and applies such an instant to a
// file. frontmatter_timestamp gets the key's line from frontmatter_line, strips quotes or a
// comment, and hands the remainder to parse_rfc3339_instant. The parser moves a Reader through the
// text field by field and checks each range before days_from_civil does the date arithmetic. A
// mismatch at any step ends in an absent value, which set_file_modified accepts and ignores.
bool is_leap_year(std::int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// month must be 1 to 12, because it indexes kDays; the parser tests that first.
int days_in_month(std::int64_t year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return (month == 2 && is_leap_year(year)) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the date, proleptic Gregorian (H. Hinnant's days_from_civil).
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  // The year is counted from March, so January and February belong to the year before and the leap
  // day comes last. For 2024-03-05, y stays 2024, era is 5, yoe 24, doy 4 and doe 8770, which
  // gives day 19787.
  y -= m <= 2 ? 1 : 0;
  // Division truncates toward zero, so a negative y is shifted first: January of year 0000 has y =
  // -1 and must land in era -1 with yoe 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// A cursor over the value that reads fixed-width decimal fields and literal characters.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Moves the cursor and writes out only when all count characters are digits. pos_ never passes
  // the end, so the subtraction cannot wrap.
  bool digits(std::size_t count, int& out) {
    if (text_.size() - pos_ < count) return false;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = text_[pos_ + i];
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    pos_ += count;
    out = value;
    return true;
  }
  bool literal(char c) {
    return accept([c](char x) { return x == c; });
  }
  // Consumes one character if pred holds for it; at the end of the text pred is not called and the
  // result is false.
  template <class Pred>
  bool accept(Pred pred) {
    if (pos_ < text_.size() && pred(text_[pos_])) return ++pos_, true;
    return false;
  }
  std::optional<char> peek() const {
    return pos_ < text_.size() ? std::optional<char>(text_[pos_]) : std::nullopt;
  }
  bool at_end() const { return pos_ == text_.size(); }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<Instant> parse_rfc3339_instant(std::string_view text) {
  Reader r(text);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!(r.digits(4, year) && r.literal('-') && r.digits(2, month) && r.literal('-') &&
        r.digits(2, day))) {
    return std::nullopt;
  }
  // The month is tested before days_in_month runs, so the table index stays in range.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return std::nullopt;
  if (!r.accept([](char c) { return c == 'T' || c == 't'; })) return std::nullopt;
  if (!(r.digits(2, hour) && r.literal(':') && r.digits(2, minute) && r.literal(':') &&
        r.digits(2, second))) {
    return std::nullopt;
  }
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;

  std::uint32_t nanoseconds = 0;
  if (r.literal('.')) {
    std::size_t count = 0;
    // Digits after the ninth are consumed but not added, which keeps the value at 999,999,999 or
    // less and within 32 bits.
    for (; r.peek() && is_digit(*r.peek()); ++count) {
      const char c = *r.peek();
      r.accept(is_digit);
      if (count < 9) nanoseconds = nanoseconds * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (count == 0) return std::nullopt;
    // Scales a short fraction to nanoseconds: ".5" has count 1, so 5 is multiplied by ten eight
    // times and gives 500000000.
    for (std::size_t i = count; i < 9; ++i) nanoseconds *= 10;
  }

  std::int64_t offset_seconds = 0;
  if (!r.accept([](char c) { return c == 'Z' || c == 'z'; })) {
    // The sign is peeked at first because accept reports only whether it matched, not which
    // character it was.
    const std::optional<char> sign = r.peek();
    if (!r.accept([](char c) { return c == '+' || c == '-'; })) return std::nullopt;
    int offset_hour = 0, offset_minute = 0;
    if (!(r.digits(2, offset_hour) && r.literal(':') && r.digits(2, offset_minute))) {
      return std::nullopt;
    }
    if (offset_hour > 23 || offset_minute > 59) return std::nullopt;
    offset_seconds = (offset_hour * 3600 + offset_minute * 60) * (*sign == '-' ? -1 : 1);
  }
  if (!r.at_end()) return std::nullopt;

  // The offset is subtracted because a positive one means local time is ahead of UTC: 14:30 at
  // +01:00 is 13:30Z.
  const std::int64_t seconds = days_from_civil(year, month, day) * 86400 + hour * 3600 +
                               minute * 60 + second - offset_seconds;
  // Tested after the offset, so 1969-12-31T23:00:00-01:00 is kept as 0, while
  // 1970-01-01T00:59:59+01:00 comes to -1 and is absent.
  if (seconds < 0) return std::nullopt;
  return Instant{seconds, nanoseconds};
}

std::optional<Instant> frontmatter_timestamp(std::string_view block, std::string_view key) {
  const std::optional<std::string_view> rest = frontmatter_line(block, key);
  if (!rest) return std::nullopt;
  std::string_view value = trim_white_space(*rest);
  if (value.empty() || value[0] == '>' || value[0] == '|') return std::nullopt;

  if (value[0] == '"' || value[0] == '\'') {
    // The search starts at 1 to skip the opening quote and looks for the same character, so a
    // value opened with one kind of quote is not closed by the other.
    const std::size_t close = value.find(value[0], 1);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view after = trim_white_space(value.substr(close + 1));
    if (!after.empty() && after[0] != '#') return std::nullopt;
    return parse_rfc3339_instant(value.substr(1, close - 1));
  }

  // Starts at 1 because a comment needs a blank before its "#". A value that begins with "#" is
  // left as it is and fails in the parser.
  for (std::size_t i = 1; i < value.size(); ++i) {
    if (value[i] == '#' && (value[i - 1] == ' ' || value[i - 1] == '\t')) {
      value = trim_white_space(value.substr(0, i - 1));
      break;
    }
  }
  if (value.empty()) return std::nullopt;
  return parse_rfc3339_instant(value);
}

void set_file_modified(Env& env, const std::string& path, std::optional<Instant> instant) {
  if (!instant) return;
  if (auto set = env.set_modified_time(path, instant->seconds, instant->nanoseconds); !set) {
    // Not an error: the file keeps the time of its writing. Diagnostic vocabulary (no sink
    // is installed): target "vorn_format::notes::export_mtime", warning, "export mtime set
    // from frontmatter updated: failed (non-fatal; export already succeeded)", stage
    // "export_mtime", io_failure_kind = io_failure_kind(set.error()).
  }
}

}  // namespace vorn
