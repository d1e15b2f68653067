// SPDX-License-Identifier: Apache-2.0
// On Windows an IoError carries the raw error code: the codes below, and only they, classify
// (io_failure_kind) as a missing path, a refused access or a full disk.

#include <gtest/gtest.h>
#include <windows.h>

#include <map>

#include "format/export_types.h"
#include "platform/env.h"
#include "platform/path.h"

namespace vorn {
namespace {

TEST(WindowsIoClassification, ExactlyTheseCodesHaveAKindOfTheirOwn) {
  const std::map<std::uint32_t, IoFailureKind> kinds = {
      {ERROR_FILE_NOT_FOUND, IoFailureKind::NotFound},
      {ERROR_PATH_NOT_FOUND, IoFailureKind::NotFound},
      {ERROR_INVALID_DRIVE, IoFailureKind::NotFound},
      {ERROR_BAD_NETPATH, IoFailureKind::NotFound},
      {ERROR_BAD_NET_NAME, IoFailureKind::NotFound},
      {ERROR_ACCESS_DENIED, IoFailureKind::PermissionDenied},
      {10013, IoFailureKind::PermissionDenied},  // WSAEACCES
      {ERROR_HANDLE_DISK_FULL, IoFailureKind::NoSpace},
      {ERROR_DISK_FULL, IoFailureKind::NoSpace},
  };
  // Starts at 1 because 0 is ERROR_SUCCESS. The bound lies beyond the Winsock codes, so 10013 is
  // reached; a map entry of 16000 or more would never be compared.
  for (std::uint32_t code = 1; code < 16000; ++code) {
    const auto listed = kinds.find(code);
    // A code absent from the map must give Other: 2 (ERROR_FILE_NOT_FOUND) expects NotFound, 1
    // expects Other.
    EXPECT_EQ(io_failure_kind(IoError::from_windows_code(code)),
              listed == kinds.end() ? IoFailureKind::Other : listed->second)
        << code;
  }
  // The largest 32-bit code, far outside the sweep, must fall to Other too.
  EXPECT_EQ(io_failure_kind(IoError::from_windows_code(0xFFFFFFFFu)), IoFailureKind::Other);
}

TEST(WindowsIoClassification, ThroughTheRealApi) {
  Env& env = Env::system();
  // Two parent levels are absent, not just the file, which is why Windows answers
  // ERROR_PATH_NOT_FOUND rather than ERROR_FILE_NOT_FOUND.
  const std::string missing = path::join(env.temp_dir(), "vorn-no-such-dir\\x\\y.md");
  auto created = env.create_exclusive(missing, 0600);
  // Ends the test on an unexpected success, since error() may be read only from a failed result.
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().code, ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(io_failure_kind(created.error()), IoFailureKind::NotFound);

  auto listed = env.list_dir(path::join(env.temp_dir(), "vorn-no-such-dir"));
  ASSERT_FALSE(listed);
  // Only the kind is compared here, so either not-found code passes.
  EXPECT_EQ(io_failure_kind(listed.error()), IoFailureKind::NotFound);
}

}  // namespace
}  // namespace vorn
