// On Windows an IoError carries the raw error code: its kind must classify (io_failure_kind)
// exactly as the table of raw codes does, for every code.

#include <gtest/gtest.h>
#include <windows.h>

#include "format/export_types.h"
#include "platform/env.h"
#include "platform/path.h"

namespace vorn {
namespace {

TEST(WindowsIoClassification, KindAgreesWithTheRawCodeTableForEveryCode) {
  for (std::uint32_t code = 1; code < 16000; ++code) {
    EXPECT_EQ(io_failure_kind(IoError::from_windows_code(code)),
              io_failure_kind_of_windows_code(code))
        << code;
  }
}

TEST(WindowsIoClassification, ThroughTheRealApi) {
  Env& env = Env::system();
  const std::string missing = path::join(env.temp_dir(), "vorn-no-such-dir\\x\\y.md");
  auto created = env.create_exclusive(missing, 0600);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().code, ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(io_failure_kind(created.error()), IoFailureKind::NotFound);

  auto listed = env.list_dir(path::join(env.temp_dir(), "vorn-no-such-dir"));
  ASSERT_FALSE(listed);
  EXPECT_EQ(io_failure_kind(listed.error()), IoFailureKind::NotFound);
}

}  // namespace
}  // namespace vorn
