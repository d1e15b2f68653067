// SPDX-License-Identifier: Apache-2.0
#include "format/export_types.h"

namespace vorn {

// Collapses the detailed error kind into the few categories callers can tell apart. Only
// error.kind is read, so any kind without its own case, including one added later, silently
// becomes Other.
IoFailureKind io_failure_kind(const IoError& error) {
  switch (error.kind) {
    case IoErrorKind::NotFound:
      return IoFailureKind::NotFound;
    case IoErrorKind::PermissionDenied:
      return IoFailureKind::PermissionDenied;
    // Shares the return below with WriteZero: a write that makes no progress is reported as
    // NoSpace, just like full storage.
    case IoErrorKind::StorageFull:
    case IoErrorKind::WriteZero:
      return IoFailureKind::NoSpace;
    default:
      return IoFailureKind::Other;
  }
}

// Every return is a string literal, so the view stays valid after the error object is gone. The
// switch has no default, which lets compilers that check enum switches warn when a new kind lacks
// a text.
std::string_view export_error_text(const ExportError& error) {
  switch (error.kind) {
    case ExportErrorKind::NotUnlocked:
      return "vault is not unlocked";
    case ExportErrorKind::Busy:
      return "another operation is in progress";
    case ExportErrorKind::NoVault:
      return "no vault found at that path";
    case ExportErrorKind::InvalidDestination:
      return "destination is invalid";
    case ExportErrorKind::DestinationNotAllowed:
      return "destination is inside the vault";
    case ExportErrorKind::DestinationAlreadyExists:
      return "destination already exists";
    case ExportErrorKind::CannotDecrypt:
      return "a note could not be decrypted";
    case ExportErrorKind::InvalidPlaintextEncoding:
      return "a note's plaintext is not valid UTF-8";
    case ExportErrorKind::InvalidVaultMeta:
      return "vault metadata is invalid";
    case ExportErrorKind::AttachmentMissing:
      return "a referenced attachment is missing";
    case ExportErrorKind::AttachmentCorrupt:
      return "a referenced attachment could not be decrypted";
    case ExportErrorKind::Cancelled:
      return "export cancelled";
    case ExportErrorKind::StagingLost:
      return "the staging directory was moved or deleted during the export; nothing was exported";
    case ExportErrorKind::StagingChanged:
      return "files in the staging directory were deleted during the export; nothing was exported";
    // The text is the same for every IO failure; the underlying cause is not included.
    case ExportErrorKind::Io:
      return "an IO error occurred";
    case ExportErrorKind::Internal:
      return "an internal error occurred";
  }
  // Reached only when kind matches no case, such as an out-of-range value cast to the enum;
  // without this return, control would run off the end, which is undefined behavior.
  return "an internal error occurred";
}

}  // namespace vorn
