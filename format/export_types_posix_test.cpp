// SPDX-License-Identifier: Apache-2.0
#include "format/export_types.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace vorn {
namespace {

// Classification and wrapping are checked on the same rows: from_io calls io_failure_kind itself,
// so a changed mapping must show up both in the direct call and in the io field of the error it
// builds.
TEST(ExportTypesTest, IoFailureKindByErrorKind) {
  struct Case {
    IoError error;
    IoFailureKind kind;
  };
  // Errors built from an errno and from an IoErrorKind must land in the same kind: ENOENT and
  // NotFound both give NotFound. A spent quota (EDQUOT) and WriteZero count as NoSpace along with
  // ENOSPC. EEXIST stays Other, since IoFailureKind has no value for it.
  const Case cases[] = {
      {IoError::from_errno(ENOENT), IoFailureKind::NotFound},
      {IoError::of_kind(IoErrorKind::NotFound), IoFailureKind::NotFound},
      {IoError::from_errno(EACCES), IoFailureKind::PermissionDenied},
      {IoError::from_errno(EPERM), IoFailureKind::PermissionDenied},
      {IoError::from_errno(ENOSPC), IoFailureKind::NoSpace},
      {IoError::from_errno(EDQUOT), IoFailureKind::NoSpace},
      {IoError::of_kind(IoErrorKind::WriteZero), IoFailureKind::NoSpace},
      {IoError::from_errno(EEXIST), IoFailureKind::Other},
      {IoError::from_errno(EIO), IoFailureKind::Other},
      {IoError::from_errno(ENOTDIR), IoFailureKind::Other},
      {IoError::of_kind(IoErrorKind::Unsupported), IoFailureKind::Other},
      {IoError::of_kind(IoErrorKind::UnexpectedEof), IoFailureKind::Other},
      {IoError::of_kind(IoErrorKind::Interrupted), IoFailureKind::Other},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(io_failure_kind(c.error), c.kind) << c.error.message();
    // The path is only stored in the cause, so no file needs to exist there.
    const ExportError error = ExportError::from_io(IoOperation::Writing, "/out/a.md", c.error);
    EXPECT_EQ(error.kind, ExportErrorKind::Io);
    EXPECT_EQ(error.io, c.kind);
    EXPECT_EQ(error.cause.operation, IoOperation::Writing);
    EXPECT_EQ(error.cause.path, "/out/a.md");
    EXPECT_EQ(error.cause.error.code, c.error.code);
  }
}

TEST(ExportTypesTest, EveryErrorKindHasItsText) {
  struct Case {
    ExportError error;
    const char* text;
  };
  // Io has one row for each IoFailureKind because its text must not vary with the io field; what
  // failed, and where, is carried by the cause, which these rows leave at its default.
  const Case cases[] = {
      {ExportError::of(ExportErrorKind::NotUnlocked), "vault is not unlocked"},
      {ExportError::of(ExportErrorKind::Busy), "another operation is in progress"},
      {ExportError::of(ExportErrorKind::NoVault), "no vault found at that path"},
      {ExportError::of(ExportErrorKind::InvalidDestination), "destination is invalid"},
      {ExportError::of(ExportErrorKind::DestinationNotAllowed), "destination is inside the vault"},
      {ExportError::of(ExportErrorKind::DestinationAlreadyExists), "destination already exists"},
      {ExportError::of(ExportErrorKind::CannotDecrypt), "a note could not be decrypted"},
      {ExportError::of(ExportErrorKind::InvalidPlaintextEncoding),
       "a note's plaintext is not valid UTF-8"},
      {ExportError::of(ExportErrorKind::InvalidVaultMeta), "vault metadata is invalid"},
      {ExportError::of(ExportErrorKind::AttachmentMissing), "a referenced attachment is missing"},
      {ExportError::of(ExportErrorKind::AttachmentCorrupt),
       "a referenced attachment could not be decrypted"},
      {ExportError::of(ExportErrorKind::Cancelled), "export cancelled"},
      {ExportError{ExportErrorKind::Io, IoFailureKind::PermissionDenied}, "an IO error occurred"},
      {ExportError{ExportErrorKind::Io, IoFailureKind::NotFound}, "an IO error occurred"},
      {ExportError{ExportErrorKind::Io, IoFailureKind::NoSpace}, "an IO error occurred"},
      {ExportError{ExportErrorKind::Io, IoFailureKind::Other}, "an IO error occurred"},
      {ExportError::of(ExportErrorKind::Internal), "an internal error occurred"},
  };
  for (const auto& c : cases) {
    // The text is compared by its characters, as a string_view, not by pointer. A scoped enum has
    // no stream output of its own, so a failing row prints its position in ExportErrorKind: 2 for
    // NoVault, and 14 for all four Io rows.
    EXPECT_EQ(export_error_text(c.error), c.text) << static_cast<int>(c.error.kind);
  }
}

}  // namespace
}  // namespace vorn
