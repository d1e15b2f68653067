// SPDX-License-Identifier: Apache-2.0
#include "decrypt/failure_cause.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace vorn {
namespace {

// The path of a cause line comes from a vault's names: what a terminal would act on is shown
// as an escape, and a path without such characters keeps its bytes.
TEST(CauseLine, PathsAreShownSafely) {
  struct Case {
    std::string path, shown;
  };
  const Case cases[] = {
      {"/out/Plan.md", "/out/Plan.md"},
      {"/out/caf\xC3\xA9.md", "/out/caf\xC3\xA9.md"},
      {"/out/\x1b]2;pwned\x07.md", "/out/\\u{1b}]2;pwned\\u{7}.md"},
      {"/out/\x1b[2J", "/out/\\u{1b}[2J"},
      {"/out/a\xC2\x9B"
       "31mb",
       "/out/a\\u{9b}31mb"},
      {"/out/a\x7f"
       "b",
       "/out/a\\u{7f}b"},
      {"/out/line\nbreak", "/out/line\\u{a}break"},
      {"/out/\xE2\x80\xAEgnp.exe", "/out/\\u{202e}gnp.exe"},
      {"/out/\xFF", "/out/\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    const IoCause cause{IoOperation::Writing, c.path, IoError::from_errno(ENOSPC)};
    EXPECT_EQ(cause_line(cause), "cause: writing " + c.shown + ": " + cause.error.message())
        << c.path;
  }
}

// A write past the file-size limit (SIGXFSZ ignored) names its reason.
TEST(CauseLine, FileSizeLimit) {
  const IoCause cause{IoOperation::Writing, "/out/big.bin", IoError::from_errno(EFBIG)};
  EXPECT_EQ(cause_line(cause), "cause: writing /out/big.bin: File too large");
}

// A cause line follows a failure's line unless that line already names the same path, as
// displayed, and the same reason.
TEST(CauseLine, NotRepeatedAfterALineThatSaysIt) {
  const IoCause denied{IoOperation::Creating, "/out/deeper", IoError::from_errno(EACCES)};
  const IoCause odd{IoOperation::Creating, "/out/\x1b[2J", IoError::from_errno(EACCES)};
  const IoCause none{};
  struct Case {
    std::string line;
    IoCause cause;
    bool follows;
  };
  const Case cases[] = {
      {"could not create /out/deeper: Permission denied", denied, false},
      {"export failed: an IO error occurred", denied, true},
      {"could not create temp dir: Permission denied", denied, true},           // no path
      {"could not create /out/deeper: No space left on device", denied, true},  // other reason
      {"could not create /out/other: Permission denied", denied, true},         // other path
      {"could not create /out/\\u{1b}[2J: Permission denied", odd, false},      // as displayed
      {"could not create /out/\x1b[2J: Permission denied", odd, true},  // raw: not what is shown
      {"export failed: destination is invalid", none, false},           // no system call failed
  };
  for (const Case& c : cases) {
    const std::string printed = cause_line_after(c.line, c.cause);
    EXPECT_EQ(printed, c.follows ? cause_line(c.cause) : "") << c.line;
  }
}

}  // namespace
}  // namespace vorn
