// SPDX-License-Identifier: Apache-2.0
#include "decrypt/container_stage.h"

namespace vorn {

// The views point at string literals, so they stay valid for the whole run and need no owner. With
// no default in the switch, a compiler that checks enum switches can point out a kind added
// without a text.
std::string_view container_error_message(ContainerErrorKind kind) {
  switch (kind) {
    case ContainerErrorKind::TooShort:
      return "backup container too short to parse a header";
    case ContainerErrorKind::MagicMismatch:
      return "backup container magic mismatch (expected VOB1)";
    case ContainerErrorKind::VersionMismatch:
      return "backup container protocol_version mismatch (expected 0x01)";
    case ContainerErrorKind::ReservedNotZero:
      return "backup container reserved byte must be 0x00";
    case ContainerErrorKind::MemberCountCeiling:
      return "backup container member_count exceeds the reference ceiling";
    case ContainerErrorKind::MemberTableCeiling:
      return "backup container member table exceeds the reference ceiling";
    case ContainerErrorKind::PathInvalid:
      return "backup container member path is invalid";
    case ContainerErrorKind::PathNotAllowlisted:
      return "backup container member path is not allowlisted";
    case ContainerErrorKind::DuplicatePath:
      return "backup container has a duplicate member path";
    case ContainerErrorKind::NotCanonicalOrder:
      return "backup container member table is not in canonical order";
    case ContainerErrorKind::LengthOverFamilyCap:
      return "backup container member length exceeds its family cap";
    case ContainerErrorKind::LengthsInconsistent:
      return "backup container length fields are inconsistent";
    // One changed bit in a member is enough: the container tests flip the lowest bit of the last
    // byte and expect this text.
    case ContainerErrorKind::HashMismatch:
      return "backup container member hash mismatch (file is damaged)";
    case ContainerErrorKind::Cancelled:
      return "backup container operation cancelled";
    case ContainerErrorKind::ChangedWhileRead:
      return "the backup changed while it was being read";
    // Leaves the switch for the shared return, which also covers a value outside the named kinds,
    // so every path returns a text. The run prints the path and the system's reason separately, on
    // its "cause:" line.
    case ContainerErrorKind::IoFailure:
      break;
  }
  return "backup container io failure";
}

}  // namespace vorn
